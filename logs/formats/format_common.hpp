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
// In line, as the text readers call them for every field.
inline bool parse_unsigned(std::string_view text, int base, std::uint64_t& value) noexcept
{
    while (text.size() > 1 && text.front() == '0') {
        text.remove_prefix(1);
    }
    // Up to 19 decimal or 15 hexadecimal digits cannot overflow, so no digit needs a check.
    if (text.empty() || text.size() > (base == 16 ? 15U : 19U)) {
        return false;
    }
    std::uint64_t result = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        result = base == 16 ? (result << 4) | digit : result * 10 + digit;
    }
    value = result;
    return true;
}

inline bool parse_decimal_ns(std::string_view text, int scale_digits, std::int64_t& ns) noexcept
{
    static constexpr std::uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10'000, 100'000, 1'000'000, 10'000'000,
                                                     100'000'000, 1'000'000'000};
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const char* at = text.data();
    const char* const end = at + text.size();
    // The whole units: decimal digits, at most 19 after leading zeros.
    std::uint64_t units = 0;
    std::size_t digits = 0;
    const char* const whole_begin = at;
    for (; at != end && *at != '.'; ++at) {
        const char c = *at;
        if (c < '0' || c > '9') {
            return false;
        }
        if (digits > 0 || c != '0') {
            if (++digits > 19) {
                return false;
            }
            units = units * 10 + static_cast<unsigned>(c - '0');
        }
    }
    const bool has_whole = at != whole_begin;
    const bool has_point = at != end;
    if (!has_whole && (!has_point || at + 1 == end)) {
        return false;  // nothing, or nothing but the point
    }
    if (units > 14'000'000'000'000ULL) {
        return false;
    }
    // units are 10^-scale_digits seconds; the fraction continues them, its digits past the
    // nanosecond counting for nothing.
    const int unit_digits = 9 - scale_digits;  // decimal digits of a unit's nanoseconds
    const std::uint64_t unit_ns = kPowersOfTen[unit_digits];
    if (units > static_cast<std::uint64_t>(kMaxTimeNs) / unit_ns) {
        return false;
    }
    std::uint64_t total = units * unit_ns;
    if (has_point) {
        int place = unit_digits;
        for (++at; at != end; ++at) {
            const char c = *at;
            if (c < '0' || c > '9') {
                return false;
            }
            if (--place >= 0) {
                total += kPowersOfTen[place] * static_cast<unsigned>(c - '0');
            }
        }
    }
    if (total > static_cast<std::uint64_t>(kMaxTimeNs)) {
        return false;
    }
    ns = negative ? -static_cast<std::int64_t>(total) : static_cast<std::int64_t>(total);
    return true;
}

// "2026-12-22 12:02:58.123 UTC".
std::string format_civil(std::int64_t ns);

// Channel 1 of a file is "can0"; the text lives here for the record's view. The first channels'
// names are each built once (files alternate between their buses frame by frame); others are built
// again only when the channel changes.
class ChannelName {
public:
    std::string_view of(std::uint64_t channel)
    {
        if (channel < kKept) {
            std::string& text = kept_[channel];
            if (text.empty()) {
                text = name_of(channel);
            }
            return text;
        }
        if (channel != number_ || text_.empty()) {
            number_ = channel;
            text_ = name_of(channel);
        }
        return text_;
    }

private:
    static constexpr std::size_t kKept = 17;
    static std::string name_of(std::uint64_t channel) { return "can" + std::to_string(channel > 0 ? channel - 1 : 0); }

    std::string kept_[kKept];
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

// A text format's source: its lines, a line too long to hold reported at its place, a read error kept.
class TextSource : public SourceBase {
public:
    std::uint64_t bytes_consumed() const noexcept override { return lines_.bytes_consumed(); }

protected:
    TextSource(LogFormat format, Opening& opening)
        : SourceBase(format, opening.name, opening.total_size),
          lines_(opening.descriptor, opening.name, opening.head, opening.owns)
    {
    }

    enum class LineStep { line, too_long, end };
    // The next line; too_long with `problem` set; end at the end of the file or a read error.
    LineStep next_line(Line& line, LogProblem& problem)
    {
        if (!lines_.next(line)) {
            if (lines_.failed()) {
                io_error_ = lines_.error();
            }
            return LineStep::end;
        }
        if (line.truncated) {
            problem = {line.number, "line longer than " + std::to_string(LineReader::kMaxLineLength) + " characters"};
            return LineStep::too_long;
        }
        return LineStep::line;
    }

    LineReader lines_;
};

class WriterBase : public LogWriter {
public:
    WriterBase(int descriptor, const std::string& name, TimeBase base) : LogWriter(descriptor, name, base) {}
};

}  // namespace canlib::logs::formats
