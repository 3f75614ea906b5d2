// Logs of every format the project reads and writes (candump, Vector ASC and BLF, PEAK TRC, ASAM MDF4
// bus logging): which format a file holds, found from its content, a source of its frames and a writer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "candump_log.hpp"
#include "line_reader.hpp"

namespace canlib::logs {

enum class LogFormat : std::uint8_t { candump, asc, blf, trc, mf4 };

// "candump", "asc", "blf", "trc", "mf4".
std::string_view format_name(LogFormat format) noexcept;
std::optional<LogFormat> format_named(std::string_view name) noexcept;
// From a file name's extension: .log/.candump, .asc, .blf, .trc, .mf4 (any case).
std::optional<LogFormat> format_of_extension(std::string_view path) noexcept;

// What the first bytes of a file say: a format, or else what the content looks like ("a gzip
// archive", "MDF version 3 (only version 4 is read)", "binary data").
struct Detection {
    std::optional<LogFormat> format;
    std::string looks_like;
};
Detection detect_format(std::string_view head);

// Where a log's time stamps count from.
enum class TimeBase : std::uint8_t {
    absolute,  // seconds since 1970 (UTC): the file gives its start date and time
    relative,  // seconds since the start of the recording: the file gives no date
};

// One frame of a log and where it was found. The interface is a view that stays valid until the
// next call of next(); channels in the file are named can0, can1, ... (channel 1 is can0).
struct LogRecord {
    LogLine line;
    std::uint64_t position = 0;  // text formats: the line number; binary formats: the byte offset
};

// Input a reader could not take: its position as in LogRecord, and why.
struct LogProblem {
    std::uint64_t position = 0;
    std::string reason;
    std::size_t column = 0;  // text formats: the 1-based column where known, else 0
};

class FrameSource {
public:
    enum class Step : std::uint8_t { frame, problem, end };

    virtual ~FrameSource() = default;

    // The next frame or the next problem (reading goes on after one); `end` at the end of the
    // input or after a read error (see io_error()).
    virtual Step next(LogRecord& record, LogProblem& problem) = 0;
    virtual std::uint64_t bytes_consumed() const noexcept = 0;
    // The candump reader hands out its line reader, so that the line paths keep their speed.
    virtual LineReader* candump_lines() noexcept { return nullptr; }

    LogFormat format() const noexcept { return format_; }
    const std::string& name() const noexcept { return name_; }
    bool positions_are_lines() const noexcept { return format_ != LogFormat::blf && format_ != LogFormat::mf4; }
    TimeBase time_base() const noexcept { return time_base_; }
    // How the time stamps were found, for people: "absolute: the start in the header ... plus offsets".
    const std::string& time_note() const noexcept { return time_note_; }
    std::uint64_t total_size() const noexcept { return total_size_; }
    const std::optional<IoError>& io_error() const noexcept { return io_error_; }

    // "race.asc:12: error: REASON", "race.log:12:7: error: REASON" or "race.blf: byte 4096: error: REASON".
    std::string describe(const LogProblem& problem) const;
    // "12" or "byte 4096".
    std::string position_text(std::uint64_t position) const;

protected:
    FrameSource(LogFormat format, std::string name) : format_(format), name_(std::move(name)) {}
    void set_time_base(TimeBase base, std::string note)
    {
        time_base_ = base;
        time_note_ = std::move(note);
    }

    LogFormat format_;
    std::string name_;
    TimeBase time_base_ = TimeBase::relative;
    std::string time_note_;
    std::uint64_t total_size_ = 0;
    std::optional<IoError> io_error_;
};

struct OpenedLog {
    std::unique_ptr<FrameSource> source;
    std::optional<IoError> io_error;  // the file could not be opened or read
    std::string format_error;         // "race.bin: not a CAN log: it looks like a gzip archive"

    bool ok() const noexcept { return source != nullptr; }
    std::string error_message() const;
};

// Opens a log of any format ("-": standard input), the format found from the first bytes.
OpenedLog open_log(const std::string& path);
// The same over an open descriptor, which the source does not close; `name` is for messages.
OpenedLog open_log(int descriptor, const std::string& name);

// Writes frames in one format. Frames a format cannot carry are refused (write gives false) so
// that the caller counts and reports them.
class LogWriter {
public:
    virtual ~LogWriter() = default;

    // `time` is absolute or relative as the writer was made for; `direction` is 'R', 'T' or 0.
    virtual bool write(const TimeStamp& time, std::string_view interface, char direction, const Frame& frame) = 0;
    // Completes the file (BLF: the last container and the header's counts). Call once at the end.
    virtual void finish() = 0;

    // Writes what is buffered to the descriptor; false after a write error (see error()).
    bool flush();
    // Puts every frame written so far into the file, readable as it stands (BLF: closes the open
    // container); a recorder calls it when the bus is idle.
    virtual bool checkpoint() { return flush(); }
    bool failed() const noexcept { return error_.has_value(); }
    const IoError& error() const noexcept { return *error_; }
    std::uint64_t bytes_written() const noexcept { return written_ + buffer_.size(); }

protected:
    LogWriter(int descriptor, std::string name, TimeBase base)
        : descriptor_(descriptor), name_(std::move(name)), base_(base)
    {
    }
    void put(std::string_view text) { buffer_.append(text); }
    void put_bytes(const void* data, std::size_t size) { buffer_.append(static_cast<const char*>(data), size); }
    // Writes `data` at `offset` from the start of the file when the descriptor can seek.
    bool rewrite_at(std::uint64_t offset, const void* data, std::size_t size);

    int descriptor_;
    std::string name_;
    TimeBase base_;
    std::string buffer_;
    std::uint64_t written_ = 0;
    std::optional<IoError> error_;
};

// A writer of `format` onto an open descriptor, which it does not close. MF4 is read only: null.
std::unique_ptr<LogWriter> make_writer(LogFormat format, int descriptor, const std::string& name, TimeBase base);

// The channel number a file gives for an interface name: the name's trailing number plus one
// ("can0" is channel 1), 1 when it has none.
unsigned channel_of_interface(std::string_view interface) noexcept;

}  // namespace canlib::logs
