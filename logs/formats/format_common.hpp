// What the format readers and writers share inside the log library: civil dates, time stamps from
// nanoseconds, channel names, DLC codes, little-endian fields, buffered binary input, the factories.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "log_format.hpp"

namespace canlib::logs::formats {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct CivilTime {
    std::int64_t year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
    unsigned weekday = 4;  // 0 Sunday
};
CivilTime civil_from_ns(std::int64_t ns) noexcept;

// Time stamps in these files are bounded to the years 1900 to 2255, so that nanoseconds fit.
inline constexpr std::int64_t kMinTimeNs = -2'208'988'800LL * 1'000'000'000LL;
inline constexpr std::int64_t kMaxTimeNs = 9'000'000'000LL * 1'000'000'000LL;
inline constexpr unsigned kMaxYear = 2250;

TimeStamp time_of_ns(std::int64_t ns, std::uint8_t fraction_digits) noexcept;
// Saturates at the bounds above.
std::int64_t ns_of(const TimeStamp& time) noexcept;
std::int64_t add_ns(std::int64_t a, std::int64_t b) noexcept;

// Seconds and a decimal fraction ("12.345678", also "-0.5") to nanoseconds; false when it is not a
// number or beyond the bounds. `scale_digits` shifts the point: 3 reads milliseconds.
bool parse_decimal_ns(std::string_view text, int scale_digits, std::int64_t& ns) noexcept;
bool parse_unsigned(std::string_view text, int base, std::uint64_t& value) noexcept;

// "2026-12-22 12:02:58.123 UTC".
std::string format_civil(std::int64_t ns);

// Channel 1 of a file is "can0"; the text lives here for the record's view, built again only when
// the channel changes.
class ChannelName {
public:
    std::string_view of(std::uint64_t channel)
    {
        if (channel != number_ || text_.empty()) {
            number_ = channel;
            text_ = "can" + std::to_string(channel > 0 ? channel - 1 : 0);
        }
        return text_;
    }

private:
    std::uint64_t number_ = 0;
    std::string text_;
};

// A record's line made ready for the next frame, without clearing its payload (only `length` bytes
// of it count).
inline void reset_line(LogLine& line) noexcept
{
    line.kind = LineKind::frame;
    line.form = LineForm::log;
    line.has_time = false;
    line.time = TimeStamp{};
    line.interface = {};
    line.direction = 0;
    Frame& frame = line.frame;
    frame.id = 0;
    frame.extended = false;
    frame.type = FrameType::data;
    frame.fd_flags = 0;
    frame.length = 0;
    frame.dlc_code = 0;
}

std::uint8_t length_of_dlc(unsigned dlc, bool fd) noexcept;
// 0 to 8, 12, 16, 20, 24, 32, 48 or 64: the lengths a CAN FD frame can have.
constexpr bool is_fd_length(unsigned length) noexcept
{
    return length <= 8 || length == 12 || length == 16 || length == 20 || length == 24 || length == 32 ||
           length == 48 || length == 64;
}
std::uint8_t dlc_of_length(unsigned length) noexcept;
// The frame's DLC as the files write it: classic frames keep a DLC of 9 to 15.
std::uint8_t dlc_of_frame(const Frame& frame) noexcept;

template <typename Value>
Value read_le(const std::uint8_t* bytes) noexcept
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(Value); ++i) {
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    if constexpr (sizeof(Value) == 8) {
        Value out;
        std::memcpy(&out, &value, sizeof out);
        return out;
    } else {
        return static_cast<Value>(value);
    }
}

template <typename Value>
void append_le(std::string& out, Value value)
{
    // Integers by value, so that a big-endian machine writes the same bytes.
    std::uint64_t bits = 0;
    if constexpr (std::is_floating_point_v<Value>) {
        static_assert(sizeof(Value) == 8);
        std::memcpy(&bits, &value, sizeof value);
    } else {
        bits = static_cast<std::uint64_t>(value);
    }
    for (std::size_t i = 0; i < sizeof(Value); ++i) {
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFFU));
    }
}

// Sequential binary input over a descriptor with a first part a probe already took.
class ByteInput {
public:
    ByteInput(int descriptor, bool owns, std::string already_read, std::string name);
    ~ByteInput();
    ByteInput(const ByteInput&) = delete;
    ByteInput& operator=(const ByteInput&) = delete;

    // Up to `size` bytes into out; fewer only at the end of the input or after an error.
    std::size_t read(std::uint8_t* out, std::size_t size);
    std::uint64_t offset() const noexcept { return offset_; }
    const std::optional<IoError>& error() const noexcept { return error_; }
    int descriptor() const noexcept { return descriptor_; }

private:
    int descriptor_;
    bool owns_;
    std::string pending_;
    std::size_t pending_at_ = 0;
    std::string name_;
    std::uint64_t offset_ = 0;
    std::optional<IoError> error_;
};

struct Opening {
    int descriptor;
    bool owns;
    std::string head;  // the first bytes, already read from the descriptor
    std::string name;
    std::uint64_t total_size;
};

std::unique_ptr<FrameSource> open_candump(Opening&& opening);
std::unique_ptr<FrameSource> open_asc(Opening&& opening);
std::unique_ptr<FrameSource> open_trc(Opening&& opening);
std::unique_ptr<FrameSource> open_blf(Opening&& opening);
// MF4 needs random access: a regular file. Gives the reason when it cannot read the file.
std::unique_ptr<FrameSource> open_mf4(Opening&& opening, std::string& error);

std::unique_ptr<LogWriter> make_candump_writer(int descriptor, const std::string& name, TimeBase base);
std::unique_ptr<LogWriter> make_asc_writer(int descriptor, const std::string& name, TimeBase base);
std::unique_ptr<LogWriter> make_trc_writer(int descriptor, const std::string& name, TimeBase base);
std::unique_ptr<LogWriter> make_blf_writer(int descriptor, const std::string& name, TimeBase base);

// Gives the base class's protected constructor and set_time_base to the readers.
class SourceBase : public FrameSource {
protected:
    SourceBase(LogFormat format, std::string name, std::uint64_t total_size) : FrameSource(format, std::move(name))
    {
        total_size_ = total_size;
    }
    using FrameSource::set_time_base;
};

class WriterBase : public LogWriter {
public:
    WriterBase(int descriptor, const std::string& name, TimeBase base) : LogWriter(descriptor, name, base) {}
};

}  // namespace canlib::logs::formats
