// The line parser against lines as can-utils' candump and cansend write them, and every class of
// malformed line with the column it is reported at.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "candump_log.hpp"
#include "plain_log_line.hpp"

namespace {

using canlib::logs::Frame;
using canlib::logs::FrameType;
using canlib::logs::LineForm;
using canlib::logs::LineKind;
using canlib::logs::ParseError;
using canlib::logs::parse_frame;
using canlib::logs::parse_line;

// Copies just the `length` bytes in use, so bytes behind the payload never take part in a
// comparison. `length` must not exceed the size of `data`, or the end iterator runs past it. For a
// remote frame `length` is the requested length and no payload came with the line, so the result
// means nothing there.
std::vector<std::uint8_t> payload_of(const Frame& frame)
{
    return {frame.data.begin(), frame.data.begin() + frame.length};
}

// One accepted line with the fields it must give. Forms that carry a time stamp are listed too,
// but the stamp itself is checked in KeepsTimeStampsAndExtras.
struct GoodLine {
    const char* text;
    LineForm form;
    // Empty where the line names no interface, as in "123#R3".
    const char* interface;
    // The identifier without flag bits: "20000080" is expected as 0x80, its error flag showing in
    // `type` instead.
    std::uint32_t id;
    // Follows the number of digits written, not the value: "123" is standard, while "00000123" is
    // extended with the same id 0x123.
    bool extended;
    FrameType type;
    std::vector<std::uint8_t> payload;
    std::uint8_t length;  // for remote frames, where the payload is empty
};

// Lines as candump 2020.11 and cansend write them on vcan (screen, -L, -x, -a, -tA, -e).
const std::vector<GoodLine> kGoodLines = {
    {"(1436509052.249713) vcan0 776#DC0500003CF6FFFF", LineForm::log, "vcan0", 0x776, false, FrameType::data,
     {0xDC, 0x05, 0x00, 0x00, 0x3C, 0xF6, 0xFF, 0xFF}, 8},
    {"776#DC0500003CF6FFFF", LineForm::log, "", 0x776, false, FrameType::data,
     {0xDC, 0x05, 0x00, 0x00, 0x3C, 0xF6, 0xFF, 0xFF}, 8},
    {"(1797916966.489246) vcan0 00000123#1122", LineForm::log, "vcan0", 0x123, true, FrameType::data, {0x11, 0x22}, 2},
    {"(1797916966.517294) vcan0 123#R", LineForm::log, "vcan0", 0x123, false, FrameType::remote, {}, 0},
    {"123#R3", LineForm::log, "", 0x123, false, FrameType::remote, {}, 3},
    {"(1797916966.551677) vcan0 20000080#0000000000000000", LineForm::log, "vcan0", 0x80, true, FrameType::error,
     {0, 0, 0, 0, 0, 0, 0, 0}, 8},
    {"(1797916966.582418) vcan0 123##5112233", LineForm::log, "vcan0", 0x123, false, FrameType::fd,
     {0x11, 0x22, 0x33}, 3},
    {"12345678#", LineForm::log, "", 0x12345678, true, FrameType::data, {}, 0},
    {"1F3#11.22.33", LineForm::log, "", 0x1F3, false, FrameType::data, {0x11, 0x22, 0x33}, 3},
    {"(1.000001) can1 009#01 R", LineForm::log, "can1", 0x009, false, FrameType::data, {0x01}, 1},
    {"vcan0 776#dc05\r", LineForm::log, "vcan0", 0x776, false, FrameType::data, {0xDC, 0x05}, 2},
    {"  vcan0  009   [1]  01", LineForm::screen, "vcan0", 0x009, false, FrameType::data, {0x01}, 1},
    {"  vcan0  776   [8]  DC 05 00 00 3C F6 FF FF", LineForm::screen, "vcan0", 0x776, false, FrameType::data,
     {0xDC, 0x05, 0x00, 0x00, 0x3C, 0xF6, 0xFF, 0xFF}, 8},
    {"  vcan0  00000123   [2]  11 22", LineForm::screen, "vcan0", 0x123, true, FrameType::data, {0x11, 0x22}, 2},
    {"  vcan0  12345678   [0] ", LineForm::screen, "vcan0", 0x12345678, true, FrameType::data, {}, 0},
    {"  vcan0       123   [3]  remote request", LineForm::screen, "vcan0", 0x123, false, FrameType::remote, {}, 3},
    {"  vcan0  20000080   [8]  00 00 00 00 00 00 00 00   ERRORFRAME", LineForm::screen, "vcan0", 0x80, true,
     FrameType::error, {0, 0, 0, 0, 0, 0, 0, 0}, 8},
    {"  vcan0       123  [12]  11 22 33 44 55 66 77 88 99 AA BB CC", LineForm::screen, "vcan0", 0x123, false,
     FrameType::fd, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC}, 12},
    {" (1797916951.889736)  vcan0  TX - -  776   [8]  DC 05 00 00 3C F6 FF FF   '....<...'", LineForm::screen,
     "vcan0", 0x776, false, FrameType::data, {0xDC, 0x05, 0x00, 0x00, 0x3C, 0xF6, 0xFF, 0xFF}, 8},
    {" (2026-12-22 05:22:46.429492)  vcan0  009   [1]  01", LineForm::screen, "vcan0", 0x009, false,
     FrameType::data, {0x01}, 1},
};

// Walks the table through the public entry point, so log lines and screen lines alike go through
// parse_line. The trace names the line at fault, and a line that does not parse ends the test,
// because the fields of a failed result are not worth comparing.
TEST(ParseLine, ReadsEveryFormOfCandumpAndCansend)
{
    for (const GoodLine& good : kGoodLines) {
        SCOPED_TRACE(good.text);
        const auto result = parse_line(good.text);
        ASSERT_TRUE(result.ok()) << describe(result.error) << " at column " << result.column;
        EXPECT_EQ(result.line.kind, LineKind::frame);
        EXPECT_EQ(result.line.form, good.form);
        EXPECT_EQ(result.line.interface, good.interface);
        EXPECT_EQ(result.line.frame.id, good.id);
        EXPECT_EQ(result.line.frame.extended, good.extended);
        EXPECT_EQ(result.line.frame.type, good.type);
        EXPECT_EQ(result.line.frame.length, good.length);
        // A remote frame can have a length without a payload: "123#R3" has length 3 and an empty
        // `payload` in the table, so payload_of would return three bytes where none are expected.
        if (good.type != FrameType::remote) {
            EXPECT_EQ(payload_of(result.line.frame), good.payload);
        }
    }
}

// Covers what the table above leaves out: time stamps, direction, FD flags and the raw DLC.
TEST(ParseLine, KeepsTimeStampsAndExtras)
{
    auto result = parse_line("(1436509052.249713) vcan0 776#DC05");
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.line.has_time);
    EXPECT_EQ(result.line.time.seconds, 1436509052);
    EXPECT_EQ(result.line.time.nanoseconds, 249713000U);
    // The count of digits is kept beside the nanoseconds so that a stamp can be written back at
    // its own width; 249713 with 6 digits is 249713000 ns.
    EXPECT_EQ(result.line.time.fraction_digits, 6);

    result = parse_line("(0.5) vcan0 776#DC05 T");
    ASSERT_TRUE(result.ok());
    // The fraction is scaled by its digit count: the single digit 5 stands for 5 * 100000000 ns,
    // not for 5 ns.
    EXPECT_EQ(result.line.time.nanoseconds, 500000000U);
    EXPECT_EQ(result.line.direction, 'T');

    result = parse_line("123##3AABB");
    ASSERT_TRUE(result.ok());
    // The one digit after "##" is the flags value; the payload starts behind it, here with AA.
    EXPECT_EQ(result.line.frame.fd_flags, 3);

    // On a screen line the FD flags are letters: B counts 1 and E counts 2, giving 3. The
    // two-digit length [02] is what makes this an FD frame, since a classic frame of two bytes is
    // written [2].
    result = parse_line(" (1797916951.000000)  vcan0  RX B E  123  [02]  AA BB");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.line.frame.type, FrameType::fd);
    EXPECT_EQ(result.line.frame.fd_flags, 3);
    EXPECT_EQ(result.line.direction, 'R');

    result = parse_line("123#1122334455667788_C");
    ASSERT_TRUE(result.ok());
    // The digit after "_" is a raw DLC above 8. It goes with a full payload of eight bytes; the
    // table of malformed lines has "123#11223344_C" refused for its four.
    EXPECT_EQ(result.line.frame.dlc_code, 0xC);
}

// Recorded logs take a one-pass path; the same lines with doubled blanks take the general parser.
// Both must read them alike.
TEST(ParseLine, CommonLogLinesReadAlikeOnBothPaths)
{
    for (const char* text : {"(1436509052.249713) vcan0 776#DC0500003CF6FFFF", "(0.1) can0 009#", "(7.000000001) a 7FF#00",
                             "(1797916966.489246) vcan0 00000123#1122", "(1.5) vcan0 1FFFFFFF#0102030405060708\r"}) {
        SCOPED_TRACE(text);
        std::string spaced(text);
        // Doubling the first blank, the one after the time stamp, keeps the meaning but leaves the
        // plain form, which sends the line to the general parser.
        spaced.replace(spaced.find(' '), 1, "  ");
        const auto fast = parse_line(text);
        const auto general = parse_line(spaced);
        ASSERT_TRUE(fast.ok());
        ASSERT_TRUE(general.ok());
        EXPECT_TRUE(fast.line.has_time);
        EXPECT_TRUE(general.line.has_time);
        EXPECT_EQ(fast.line.time.seconds, general.line.time.seconds);
        EXPECT_EQ(fast.line.time.nanoseconds, general.line.time.nanoseconds);
        EXPECT_EQ(fast.line.time.fraction_digits, general.line.time.fraction_digits);
        EXPECT_EQ(fast.line.interface, general.line.interface);
        EXPECT_EQ(fast.line.frame.id, general.line.frame.id);
        EXPECT_EQ(fast.line.frame.extended, general.line.frame.extended);
        EXPECT_EQ(fast.line.frame.type, general.line.frame.type);
        EXPECT_EQ(payload_of(fast.line.frame), payload_of(general.line.frame));
    }
}

// The one-pass scan reads the payload and the digits of the time stamp several characters at a
// time: every payload length and digit count against the general parser, and a character that is
// no digit at every place of them refused (the general parser then reports the line).
TEST(ParseLine, PlainScanReadsEveryLengthAsTheGeneralParserAndRefusesEveryStrayCharacter)
{
    // Digits of both cases, 22 characters in all, so that the scan's handling of lower and upper
    // case is exercised.
    const std::string hex = "0123456789abcdefABCDEF";
    // Seconds of 1, 10, 8 and 18 digits and fractions of 1, 6, 8 and 9, to meet block reads that
    // are filled exactly, partly or more than once. 18 and 9 digits are the longest taken; one
    // more of either is refused at the end of this test.
    const std::vector<std::pair<std::string, std::string>> stamps = {
        {"1", "5"}, {"1766000000", "000100"}, {"12345678", "12345678"}, {"123456789012345678", "123456789"}};
    for (std::size_t bytes = 0; bytes <= 8; ++bytes) {
        std::string payload;
        for (std::size_t i = 0; i < 2 * bytes; ++i) {
            // Steps of 7 through 22 characters repeat none within the 16 digits of a full payload,
            // and `bytes` shifts the start. For two bytes the indexes are 2, 9, 16 and 1, giving
            // "29A1".
            payload += hex[(i * 7 + bytes) % hex.size()];
        }
        for (const auto& [seconds, fraction] : stamps) {
            const std::string text = "(" + seconds + "." + fraction + ") vcan0 1A3#" + payload;
            SCOPED_TRACE(text);
            canlib::logs::PlainLogLine plain;
            ASSERT_TRUE(canlib::logs::scan_plain_log_line(text, plain));
            std::string spaced = text;
            spaced.replace(spaced.find(' '), 1, "  ");  // not the plain form: the general parser
            const auto general = parse_line(spaced);
            ASSERT_TRUE(general.ok());
            EXPECT_EQ(plain.seconds, general.line.time.seconds);
            EXPECT_EQ(plain.nanoseconds, general.line.time.nanoseconds);
            EXPECT_EQ(plain.fraction_digits, general.line.time.fraction_digits);
            EXPECT_EQ(plain.id, general.line.frame.id);
            ASSERT_EQ(plain.length, general.line.frame.length);
            // Runs over the whole array, not only the payload: the scan must leave the bytes
            // behind the payload at zero.
            for (std::size_t i = 0; i < sizeof plain.data; ++i) {
                EXPECT_EQ(plain.data[i], i < bytes ? general.line.frame.data[i] : 0) << "byte " << i;
            }
        }
        const std::string line = "(1766000000.000100) vcan0 1A3#" + payload;
        // Index of the first payload digit, 30 for this line. With an empty payload it equals the
        // line's size, so only the time stamp is tampered with.
        const std::size_t payload_at = line.size() - payload.size();
        for (std::size_t at = 1; at < line.size(); ++at) {
            // Indexes 1 to 10 hold the seconds, 11 the point, 12 to 17 the fraction and 18 the
            // closing parenthesis, which is tampered with as well. A change to the prefix of
            // `line` must be matched here.
            const bool in_digits = at < 19 && at != 11;
            // Interface, identifier and blanks are left alone, since a stray character there can
            // still make a valid line, such as another interface name.
            if (!in_digits && at < payload_at) {
                continue;
            }
            // The neighbours of the digit ranges: '/' and ':' around 0-9, '@' and 'G' around A-F,
            // '`' and 'g' around a-f. The last two are '0' and 'A' with the top bit set, which a
            // scan that masks that bit would take for digits.
            for (const char stray : {'G', 'g', '/', ':', '@', '`', ' ', '\xB0', '\xC1'}) {
                std::string broken = line;
                broken[at] = stray;
                SCOPED_TRACE(broken);
                canlib::logs::PlainLogLine plain;
                EXPECT_FALSE(canlib::logs::scan_plain_log_line(broken, plain));
                // The general parser has to refuse the line too, otherwise a refusal by the scan
                // would merely hide that it is accepted after all.
                EXPECT_FALSE(parse_line(broken).ok());
            }
        }
    }
    canlib::logs::PlainLogLine plain;
    // One step beyond each limit: 19 digits of seconds, 10 of fraction, 9 payload bytes, an odd
    // digit count and a second carriage return. The 19-digit number would still fit 64 bits; it is
    // refused all the same.
    for (const char* refused : {"(1234567890123456789.0) vcan0 123#11", "(1.1234567890) vcan0 123#11",
                                "(1.0) vcan0 123#112233445566778899", "(1.0) vcan0 123#112", "(1.0) vcan0 123#11\r\r"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(canlib::logs::scan_plain_log_line(refused, plain));
        EXPECT_FALSE(parse_line(refused).ok());
    }
}

// These lines are no errors, so a caller must look at `kind` before it uses `frame`; ok() alone
// does not promise one.
TEST(ParseLine, BlankAndAnnotationLinesAreNoFrames)
{
    EXPECT_EQ(parse_line("").line.kind, LineKind::blank);
    EXPECT_EQ(parse_line("   \r").line.kind, LineKind::blank);
    // candump -e explains an error frame on the following lines, each starting with a tab.
    const auto annotation = parse_line("\tbus-error");
    EXPECT_TRUE(annotation.ok());
    EXPECT_EQ(annotation.line.kind, LineKind::annotation);
}

// candump -tA writes local time; each field is taken up to its last value and refused beyond it.
TEST(ParseLine, DatedTimeStampsTakeEachFieldUpToItsLastValue)
{
    // Second 60 is accepted for leap seconds, 61 is not.
    for (const char* stamp : {"2026-12-31 23:59:60", "2026-01-01 00:00:00"}) {
        SCOPED_TRACE(stamp);
        // Only acceptance is checked, because the seconds that a local time stands for depend on
        // the machine's time zone.
        EXPECT_TRUE(parse_line(std::string("(") + stamp + ".5) vcan0 009#01").ok());
    }
    // Each stamp has a single field out of range, so no other field can be the cause of the
    // refusal.
    for (const char* stamp : {"2026-13-01 00:00:00", "2026-12-32 00:00:00", "2026-12-00 00:00:00",
                              "2026-12-31 24:00:00", "2026-12-31 23:60:00", "2026-12-31 23:59:61"}) {
        SCOPED_TRACE(stamp);
        EXPECT_EQ(parse_line(std::string("(") + stamp + ".5) vcan0 009#01").error, ParseError::bad_time_stamp);
    }
}

struct BadLine {
    const char* text;
    ParseError error;
    // Counted from 1, and it may lie one past the end: "776DC05" has 7 characters and lacks its
    // '#' at column 8.
    std::size_t column;
};

// The column depends on the class of error. A bad identifier or time stamp is reported where it
// begins, so "7G6" gives 13 and not the 14 of its G, while a bad hex digit is reported at the
// digit itself. On screen lines a payload shorter than announced points at the '[' of the length,
// and a longer one at the first byte too many.
TEST(ParseLine, ReportsEachMalformedClassWithItsColumn)
{
    // The relative stamps are all on screen lines, with seconds of three or nine digits. Log lines
    // with seconds as short as "(1.0)" get past their stamp, and the rows below rely on that to
    // reach the error they are about.
    const std::vector<BadLine> bad = {
        {"(14365a9052.249713) vcan0 776#DC05", ParseError::bad_time_stamp, 1},
        {"(1436509052.249713 vcan0 776#DC05", ParseError::bad_time_stamp, 1},
        {"(1436509052.2497131234) vcan0 776#DC05", ParseError::bad_time_stamp, 1},
        {"(1999999999999999999999.0) vcan0 776#DC05", ParseError::bad_time_stamp, 1},  // beyond 64 bits
        {"(1969-06-01 00:00:00.0) vcan0 776#DC05", ParseError::bad_time_stamp, 1},
        // Dated stamps with a month, day or hour that no calendar has.
        {"(2026-00-10 08:17:32.249713) vcan0 776#DC05", ParseError::bad_time_stamp, 1},
        {" (2026-13-10 08:17:32.249713)  vcan0  776   [1]  DC", ParseError::bad_time_stamp, 2},
        {"(2026-07-00 08:17:32.249713) vcan0 776#DC05", ParseError::bad_time_stamp, 1},
        {"(2026-07-10 24:17:32.249713) vcan0 776#DC05", ParseError::bad_time_stamp, 1},
        // candump -td and -tz: time since the previous or the first frame, never an absolute time.
        {" (000.000000)  vcan0  776   [2]  DC 05", ParseError::relative_time_stamp, 2},
        {" (001.250133)  vcan0  TX - -  776   [2]  DC 05", ParseError::relative_time_stamp, 2},
        {" (123456789.000001)  vcan0  776   [2]  DC 05", ParseError::relative_time_stamp, 2},
        {"(1436509052.249713)vcan0 776#DC05", ParseError::bad_time_stamp, 20},
        {"(1.0) vcan0 7G6#DC05", ParseError::bad_identifier, 13},
        {"(1.0) vcan0 800#DC05", ParseError::bad_identifier, 13},
        {"(1.0) vcan0 0776#DC05", ParseError::bad_identifier, 13},
        {"(1.0) vcan0 80000123#DC05", ParseError::bad_identifier, 13},
        {"(1.0) vcan0 776#DC050", ParseError::odd_hex_digits, 21},
        {"(1.0) vcan0 776#DC0X", ParseError::bad_hex_digit, 20},
        {"(1.0) vcan0 776#DC0500003CF6FFFF00", ParseError::payload_too_long, 33},
        {"(1.0) vcan0 776DC05", ParseError::missing_hash, 20},
        {"(1436509052.249713) vcan0", ParseError::missing_hash, 26},  // the one-pass path stops at the end
        {"776DC05", ParseError::missing_hash, 8},
        {"(1.0) vcan0 776#DC05 junk", ParseError::stray_characters, 22},
        {"(1.0) vcan0 776#DC05\x01\x02", ParseError::bad_hex_digit, 21},
        {"(1.0) vcan0 123#R9", ParseError::stray_characters, 18},
        {"(1.0) vcan0 123##", ParseError::bad_fd_flags, 18},
        {"(1.0) vcan0 123##0112233445566778899", ParseError::bad_length, 19},
        {"(1.0) vcan0 123###", ParseError::unsupported_can_xl, 18},
        {"(1.0) vc/an0 776#DC05", ParseError::bad_interface, 7},
        {"(1.0) vcan0123456789ab 776#DC05", ParseError::bad_interface, 7},
        {"123#11223344_C", ParseError::bad_length, 13},
        {"  vcan0  776   [8]  DC 05 00", ParseError::bad_length, 16},
        {"  vcan0  776   [2]  DC 05 00", ParseError::payload_too_long, 27},
        {"  vcan0  776   [3]  DC 05 0", ParseError::odd_hex_digits, 27},
        {"  vcan0  776   [9]  DC", ParseError::bad_length, 16},
        {"  vcan0  776   [2]  DC 05 nonsense", ParseError::stray_characters, 27},
        {"  vcan0  7760  [2]  DC 05", ParseError::bad_identifier, 10},
    };
    for (const BadLine& line : bad) {
        SCOPED_TRACE(line.text);
        const auto result = parse_line(line.text);
        EXPECT_EQ(result.error, line.error) << describe(result.error);
        EXPECT_EQ(result.column, line.column);
    }
}

// The comparison is by exact text, so each line is written as the formatter writes it: upper-case
// digits, no dots between bytes, and no length after R when it is 0.
TEST(FormatFrame, WritesCandumpNotationThatParsesBack)
{
    for (const char* text : {"776#DC0500003CF6FFFF", "009#", "00000123#1122", "20000080#0000000000000000", "123#R",
                             "123#R3", "123##5112233", "123#1122334455667788_C", "123#1122334455667788_9",
                             "123#1122334455667788_F", "1FFFFFFF#00",
                             "20001123#1122334455667788_C",
                             // Found by fuzzing: the raw DLC of an error frame was dropped.
                             "33445123#1122334455667788_C"}) {
        SCOPED_TRACE(text);
        const auto parsed = parse_frame(text);
        ASSERT_TRUE(parsed.ok()) << describe(parsed.error);
        char out[canlib::logs::kMaxLogLine];
        // format_frame returns the number of characters written, which bounds the string, so the
        // test needs no terminating zero in `out`.
        EXPECT_EQ(std::string(out, canlib::logs::format_frame(parsed.line.frame, out)), text);
    }
    // parse_frame takes a frame alone and refuses text behind it.
    EXPECT_EQ(parse_frame("776#DC05 x").error, ParseError::stray_characters);
}

TEST(FormatLogLine, MatchesCandumpLogFiles)
{
    const std::string line = "(1797916966.429492) vcan0 009#01";
    const auto parsed = parse_line(line);
    ASSERT_TRUE(parsed.ok());
    char out[canlib::logs::kMaxLogLine];
    // The interface is passed separately, as neither the time stamp nor the frame holds it. The
    // stamp comes back as .429492 because its six fraction digits were kept by the parser.
    EXPECT_EQ(std::string(out, canlib::logs::format_log_line(parsed.line.time, "vcan0", parsed.line.frame, out)), line);
    canlib::logs::TimeStamp early;
    early.seconds = 7;
    // 1000 ns at six digits is 1 microsecond, so the fraction needs its leading zeros: "000001",
    // not "1".
    early.nanoseconds = 1000;
    early.fraction_digits = 6;
    EXPECT_EQ(std::string(out, canlib::logs::format_time(early, out)), "7.000001");
}

}  // namespace
