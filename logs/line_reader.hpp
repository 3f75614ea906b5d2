// Reads a log file or standard input line by line through one buffer, with line numbers, so that a
// parser can look at each line without a copy or an allocation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace canlib::logs {

// A failed operation on a file: what was done, on which file, and the system's reason.
struct IoError {
    std::string operation;  // "open", "read"
    std::string path;       // "-" for standard input
    int error_number = 0;

    // "open sample.log: No such file or directory"
    std::string message() const;
};

struct Line {
    std::string_view text;         // without the line end; valid until the next call of next()
    std::uint64_t number = 0;      // 1-based
    std::uint64_t offset = 0;      // of the line's first byte, counted from where the reader started
    bool has_line_end = true;      // false for a last line that the input ends without '\n'
    bool truncated = false;        // longer than the reader's limit: only its start is in text
};

class LineReader {
public:
    // Lines longer than this are cut and reported as truncated.
    static constexpr std::size_t kMaxLineLength = 64 * 1024;

    // Reads standard input when path is "-". Check failed() afterwards.
    explicit LineReader(const std::string& path);
    // Reads from an open descriptor, which the reader does not close; `name` is for messages.
    LineReader(int descriptor, std::string name);
    // Reads from an open descriptor whose first bytes a format probe already took: `already_read`
    // comes first. With `owns_descriptor` the reader closes it.
    LineReader(int descriptor, std::string name, std::string_view already_read, bool owns_descriptor);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, or false at the end of the input, after a read error (see error()) or once
    // the cancel flag is set (see cancelled()).
    bool next(Line& line);

    // Checked before every read, so that even a line without end (/dev/zero) can be stopped.
    void set_cancel_flag(const std::atomic<bool>* cancel) noexcept { cancel_ = cancel; }
    bool cancelled() const noexcept { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }

    // True when the next line is already in the buffer, so next() will not wait for the input: a
    // reader of a pipe uses this to flush its own output before it blocks.
    bool has_buffered_line() const noexcept;

    bool failed() const noexcept { return !error_.operation.empty(); }
    const IoError& error() const noexcept { return error_; }
    const std::string& name() const noexcept { return name_; }
    // Bytes taken from the input so far, and its size when it is a regular file (else 0): progress.
    std::uint64_t bytes_consumed() const noexcept { return consumed_; }
    std::uint64_t total_size() const noexcept { return total_size_; }

private:
    bool fill();

    std::string name_;
    int descriptor_ = -1;
    bool owns_descriptor_ = false;
    bool at_end_of_input_ = false;
    bool skipping_long_line_ = false;
    IoError error_;
    const std::atomic<bool>* cancel_ = nullptr;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // unread data is buffer_[begin_, end_)
    std::size_t end_ = 0;
    std::uint64_t line_number_ = 0;
    std::uint64_t consumed_ = 0;
    std::uint64_t total_size_ = 0;
};

}  // namespace canlib::logs
