// Parses one line of a CAN log (candump log files, candump -L, cansend's ID#DATA, candump's screen
// format) into a frame, without allocating, and writes frames back in candump's log form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace canlib::logs {

// Largest payload of any frame a log line can hold (CAN FD).
inline constexpr std::size_t kMaxPayload = 64;
// The 29 bits of an extended identifier.
inline constexpr std::uint32_t kExtendedIdMask = 0x1FFFFFFFU;

enum class FrameType : std::uint8_t {
    data,    // classic data frame
    remote,  // remote transmission request (ID#R)
    error,   // error frame: id holds the error class bits (candump prints them with bit 29 set)
    fd,      // CAN FD frame (ID##F...)
};

struct Frame {
    std::uint32_t id = 0;      // without flag bits: 11 bits standard, 29 bits extended
    bool extended = false;     // 29-bit identifier (written with 8 hex digits)
    FrameType type = FrameType::data;
    std::uint8_t fd_flags = 0;   // CAN FD: the flags nibble after ## (1 = bit rate switch, 2 = error state)
    std::uint8_t length = 0;     // payload bytes; for a remote frame the requested length
    std::uint8_t dlc_code = 0;   // classic frames of 8 bytes: a DLC of 9 to 15 given as _X, else 0
    std::array<std::uint8_t, kMaxPayload> data{};
};

// Seconds and a decimal fraction as the log wrote them, so that they can be written back unchanged.
struct TimeStamp {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    std::uint8_t fraction_digits = 0;  // digits after the point in the log (candump writes 6)
};

enum class LineKind : std::uint8_t {
    frame,       // a frame was read
    blank,       // nothing but white space
    annotation,  // a line candump -e adds under an error frame (it starts with a tab)
};

enum class LineForm : std::uint8_t {
    log,     // "(1436509052.249713) vcan0 776#DC05..." (candump -l and -L), also without time or interface
    screen,  // "  vcan0  776   [8]  DC 05 ..." (candump's default output, with -t, -x, -a, -e)
};

struct LogLine {
    LineKind kind = LineKind::blank;
    LineForm form = LineForm::log;
    bool has_time = false;
    TimeStamp time;
    std::string_view interface;  // a view into the parsed text; empty when the line names none
    char direction = 0;          // 'R' (received) or 'T' (transmitted) when the line says, else 0
    Frame frame;
};

enum class ParseError : std::uint8_t {
    none,
    bad_time_stamp,
    bad_interface,
    bad_identifier,
    missing_hash,
    odd_hex_digits,
    bad_hex_digit,
    payload_too_long,
    bad_length,
    bad_fd_flags,
    unsupported_can_xl,
    stray_characters,
    relative_time_stamp,  // candump's -td or -tz stamps on screen lines: no absolute time to give
};

// A short reason for people, such as "odd number of hex digits in the payload".
std::string_view describe(ParseError error) noexcept;

struct ParseResult {
    ParseError error = ParseError::none;
    std::size_t column = 0;  // 1-based column where the problem was found (0 when fine)
    LogLine line;

    bool ok() const noexcept { return error == ParseError::none; }
};

// Parses one line (without its line end; a trailing carriage return is allowed). The views in the
// result point into `text`.
ParseResult parse_line(std::string_view text) noexcept;

// Parses cansend's frame notation alone: "776#DC05", "12345678#", "123#R", "123##1AABB".
ParseResult parse_frame(std::string_view text) noexcept;

// Room for the longest line format_log_line writes.
inline constexpr std::size_t kMaxLogLine = 256;

// Writes "776#DC0500003CF6FFFF" (cansend's and candump's notation) and returns its length; `out`
// needs room for kMaxLogLine characters.
std::size_t format_frame(const Frame& frame, char* out) noexcept;

// Writes "(1436509052.249713) vcan0 776#DC05..." without a line end, as candump -l does, and returns
// its length. The interface is cut to 15 characters (the kernel's limit), so the line always fits.
std::size_t format_log_line(const TimeStamp& time, std::string_view interface, const Frame& frame,
                            char* out) noexcept;

// Writes "1436509052.249713": the seconds and as many fraction digits as the time stamp has.
std::size_t format_time(const TimeStamp& time, char* out) noexcept;

}  // namespace canlib::logs
