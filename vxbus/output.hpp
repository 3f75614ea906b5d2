// Buffered output to a file descriptor through {fmt}: one write(2) per 64 KiB, not one per line.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace vxbus {

class Output {
public:
    // An Output of kInMemory never writes: its buffer grows until taken (a chunk decoded apart).
    static constexpr int kInMemory = -1;

    explicit Output(int descriptor = 1) : descriptor_(descriptor) {}
    ~Output() { flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    template <typename... Args>
    void print(fmt::format_string<Args...> format, Args&&... args)
    {
        vprint(format, fmt::make_format_args(args...));
    }
    // print's formatting, compiled once in output.cpp: {fmt}'s formatting code, instantiated in
    // every file that called fmt::format_to here, was a quarter of vxbus's compile time.
    void vprint(fmt::string_view format, fmt::format_args args);
    void write(std::string_view text)
    {
        buffer_.append(text.data(), text.data() + text.size());
        flush_when_full();
    }
    void write(char c)
    {
        buffer_.push_back(c);
    }
    // Writes everything buffered; false once a write has failed (the reader went away, disk full).
    bool flush();
    bool failed() const noexcept { return error_ != 0; }
    // After a failed flush: how many bytes of an unfinished last line reached the descriptor before
    // the failure (a full disk takes part of a write), so that a file can be cut back to whole lines.
    std::size_t torn_bytes() const noexcept { return torn_bytes_; }
    int error() const noexcept { return error_; }
    fmt::memory_buffer& buffer() noexcept { return buffer_; }
    void flush_when_full()
    {
        if (buffer_.size() >= kFlushSize && descriptor_ != kInMemory) {
            flush();
        }
    }

private:
    static constexpr std::size_t kFlushSize = 64 * 1024;
    int descriptor_;
    int error_ = 0;
    std::size_t torn_bytes_ = 0;
    fmt::memory_buffer buffer_;
};

}  // namespace vxbus
