// Line parser for candump's log and screen formats, and the writer of candump's log form.
#include "candump_log.hpp"

#include <cstring>
#include <ctime>

#include "plain_log_line.hpp"

namespace canlib::logs {

namespace {

// Three hex digits can spell values up to FFF, but a standard identifier has 11 bits, so
// parse_identifier needs this bound: 7FF passes and 800 is refused.
constexpr std::uint32_t kStandardIdMax = 0x7FF;
constexpr std::uint32_t kErrorFlag = 0x20000000U;  // CAN_ERR_FLAG as candump prints it
// format_log_line cuts longer names to this length, which bounds the space it needs in the
// caller's buffer.
constexpr std::size_t kMaxInterfaceName = 15;      // IFNAMSIZ - 1
// Nine digits are what a nanosecond count can hold; parse_fraction refuses more and format_time
// never writes more.
constexpr std::size_t kMaxFractionDigits = 9;

constexpr bool is_fd_length(std::size_t length)
{
    // Above 8 bytes CAN FD has only these steps, so 12 is accepted while 9, 10 and 11 are not.
    return length <= 8 || length == 12 || length == 16 || length == 20 || length == 24 || length == 32 ||
           length == 48 || length == 64;
}

int hex_value(char c) noexcept
{
    // The cast matters because char may be signed: a byte above 0x7F would otherwise index the
    // table with a negative number. Callers take a negative result to mean "not a hex digit".
    return kHexDigitValues[static_cast<unsigned char>(c)];
}

bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t';
}

// A cursor over the line that remembers where it is, for the column of an error.
class Cursor {
public:
    // Only a view is stored, so the line's characters must outlive the cursor and every view that
    // token() and rest() hand out.
    explicit Cursor(std::string_view text) : text_(text) {}

    bool at_end() const noexcept { return position_ >= text_.size(); }
    // The '\0' at the end lets a caller compare the result with a character without testing
    // at_end() first.
    char peek() const noexcept { return at_end() ? '\0' : text_[position_]; }
    std::size_t position() const noexcept { return position_; }
    // There is no bounds check here. token() calls substr, which throws once the position is past
    // the end, so advance only over characters already seen.
    void advance(std::size_t count = 1) noexcept { position_ += count; }
    std::size_t skip_blanks() noexcept
    {
        const std::size_t start = position_;
        while (!at_end() && is_blank(text_[position_])) {
            ++position_;
        }
        return position_ - start;
    }
    // The characters up to the next blank or the end.
    std::string_view token() const noexcept
    {
        std::size_t end = position_;
        while (end < text_.size() && !is_blank(text_[end])) {
            ++end;
        }
        return text_.substr(position_, end - position_);
    }
    std::string_view rest() const noexcept { return at_end() ? std::string_view{} : text_.substr(position_); }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// Builds a fresh result, so nothing of a half-read frame reaches the caller. Positions count from
// 0 and columns from 1: an error at the first character has position 0 and column 1.
ParseResult failure(ParseError error, std::size_t position)
{
    ParseResult result;
    result.error = error;
    result.column = position + 1;
    return result;
}

// Digits only; false on anything else or on overflow past 18 digits.
bool parse_decimal(std::string_view digits, std::int64_t& value) noexcept
{
    // Eighteen nines still fit in a signed 64-bit integer, so this length test replaces an
    // overflow check in the loop.
    if (digits.empty() || digits.size() > 18) {
        return false;
    }
    // The output is written before the digits are known to be good. For "2015-07-10 08:17:32" the
    // call fails at the first '-' and leaves 2015 behind, so callers must not use the value after
    // a false return.
    value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return true;
}

bool parse_fraction(std::string_view digits, TimeStamp& time) noexcept
{
    if (digits.empty() || digits.size() > kMaxFractionDigits) {
        return false;
    }
    std::uint32_t nanoseconds = 0;
    for (std::size_t i = 0; i < kMaxFractionDigits; ++i) {
        // Missing places are filled with zeros on the right, which scales the fraction to
        // nanoseconds: "249713" becomes 249713000 and "5" becomes 500000000. The largest result,
        // 999999999, fits in 32 bits.
        const char c = i < digits.size() ? digits[i] : '0';
        if (c < '0' || c > '9') {
            return false;
        }
        nanoseconds = nanoseconds * 10U + static_cast<std::uint32_t>(c - '0');
    }
    time.nanoseconds = nanoseconds;
    // Keeps the precision of the input, so that format_time writes back as many digits as were
    // read.
    time.fraction_digits = static_cast<std::uint8_t>(digits.size());
    return true;
}

// "YYYY-MM-DD HH:MM:SS" of candump -tA, in local time as candump writes it.
bool parse_dated_seconds(std::string_view text, std::int64_t& seconds) noexcept
{
    // The length is tested first, which makes the fixed indexes here and the substr calls below
    // valid. Only the separators are checked at this point; parse_decimal rejects anything but
    // digits between them.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':') {
        return false;
    }
    std::int64_t parts[6];
    const std::size_t starts[6] = {0, 5, 8, 11, 14, 17};
    const std::size_t lengths[6] = {4, 2, 2, 2, 2, 2};
    for (int i = 0; i < 6; ++i) {
        if (!parse_decimal(text.substr(starts[i], lengths[i]), parts[i])) {
            return false;
        }
    }
    // No part can be negative because parse_decimal accepts no sign, so hours, minutes and seconds
    // need only an upper bound. Second 60 admits a leap second, which mktime carries into the next
    // minute.
    if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31 || parts[3] > 23 || parts[4] > 59 ||
        parts[5] > 60) {
        return false;
    }
    std::tm calendar{};
    // std::tm counts years from 1900 and months from 0, so July 2015 is stored as 115 and 6.
    calendar.tm_year = static_cast<int>(parts[0] - 1900);
    calendar.tm_mon = static_cast<int>(parts[1] - 1);
    calendar.tm_mday = static_cast<int>(parts[2]);
    calendar.tm_hour = static_cast<int>(parts[3]);
    calendar.tm_min = static_cast<int>(parts[4]);
    calendar.tm_sec = static_cast<int>(parts[5]);
    // A negative value makes mktime work out whether daylight saving time applied on that date.
    // The zero from the initializer would claim standard time and shift summer stamps where clocks
    // change.
    calendar.tm_isdst = -1;
    const std::time_t converted = std::mktime(&calendar);
    if (converted < 0) {
        return false;  // before 1970: no CAN log was recorded then, and -1 is mktime's failure
    }
    seconds = static_cast<std::int64_t>(converted);
    return true;
}

// Fewer whole-second digits than candump's absolute stamps (-ta writes at least ten): the time
// since the first frame (-tz) or since the previous one (-td), which candump writes on screen only.
constexpr std::size_t kAbsoluteSecondsDigits = 10;

// "(1436509052.249713)" or "(2015-07-10 08:17:32.249713)"; the cursor stands on '('. `relative`
// tells whether the seconds are written as candump writes relative stamps.
bool parse_time(Cursor& cursor, std::string_view text, TimeStamp& time, bool& relative) noexcept
{
    const std::size_t open = cursor.position();
    // The closing parenthesis is searched for in the whole line because the dated form contains a
    // blank, at which token() would stop. `text` must be the line the cursor was built on, since
    // both share positions.
    const std::size_t close = text.find(')', open);
    if (close == std::string_view::npos) {
        return false;
    }
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    const std::size_t point = inside.rfind('.');
    // Without a point, `point` is npos and substr takes everything, so a stamp of whole seconds is
    // accepted and keeps the default fraction. "12." is refused, because parse_fraction does not
    // take an empty string.
    const std::string_view whole = inside.substr(0, point);
    if (point != std::string_view::npos && !parse_fraction(inside.substr(point + 1), time)) {
        return false;
    }
    // The plain number is tried first. A dated stamp fails there, and parse_dated_seconds then
    // overwrites whatever parse_decimal left in time.seconds.
    if (parse_decimal(whole, time.seconds)) {
        // Only the count of digits decides: "1436509052" has ten and is absolute, while "0" or
        // "003" is relative.
        relative = whole.size() < kAbsoluteSecondsDigits;
    } else if (parse_dated_seconds(whole, time.seconds)) {
        relative = false;
    } else {
        return false;
    }
    // Steps past ')' only on success; after a failure the cursor still stands on '('.
    cursor.advance(close - open + 1);
    return true;
}

bool valid_interface(std::string_view name) noexcept
{
    return is_log_interface_name(name);
}

// 3 hex digits: standard; 8: extended, or an error frame when bit 29 is set.
ParseError parse_identifier(std::string_view digits, Frame& frame) noexcept
{
    // The number of digits, not the value, selects the format: "07F" is a standard identifier and
    // "0000007F" an extended one. Eight digits also fill 32 bits exactly, so the shift below loses
    // nothing.
    if (digits.size() != 3 && digits.size() != 8) {
        return ParseError::bad_identifier;
    }
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int nibble = hex_value(c);
        if (nibble < 0) {
            return ParseError::bad_identifier;
        }
        value = (value << 4U) | static_cast<std::uint32_t>(nibble);
    }
    if (digits.size() == 3) {
        if (value > kStandardIdMax) {
            return ParseError::bad_identifier;
        }
        frame.id = value;
        frame.extended = false;
        return ParseError::none;
    }
    if (value > (kErrorFlag | kExtendedIdMask)) {
        return ParseError::bad_identifier;  // the top flag bits never appear in a log
    }
    if ((value & kErrorFlag) != 0) {
        // The flag moves from the identifier into the type, and format_frame puts it back when
        // writing. For other identifiers the type is left alone, so that the caller can later
        // choose remote or FD.
        frame.type = FrameType::error;
        frame.id = value & kExtendedIdMask;
    } else {
        frame.id = value;
    }
    frame.extended = true;
    return ParseError::none;
}

// Hex byte pairs, optionally separated by dots as cansend allows; stops at the end of the text.
// Returns the error and sets `error_at` to the offending offset in `text`.
ParseError parse_payload(std::string_view text, std::size_t limit, Frame& frame, std::size_t& error_at) noexcept
{
    std::size_t count = 0;
    std::size_t i = 0;
    // Empty text is valid and gives length 0. For "DC.05" the loop stores DC at i = 0, skips the
    // dot at 2 and stores 05 at 3, ending with length 2.
    while (i < text.size()) {
        if (text[i] == '.') {
            ++i;
            continue;
        }
        if (hex_value(text[i]) < 0) {
            error_at = i;
            return ParseError::bad_hex_digit;
        }
        // A dot may stand between bytes but not inside one: "1.2" is reported as an odd digit at
        // the '1'.
        if (i + 1 >= text.size() || text[i + 1] == '.') {
            error_at = i;
            return ParseError::odd_hex_digits;
        }
        const int low = hex_value(text[i + 1]);
        if (low < 0) {
            error_at = i + 1;
            return ParseError::bad_hex_digit;
        }
        // Tested before the store, so frame.data is never written beyond `limit`, which must not
        // exceed the array. With a limit of 8, the ninth pair is the one reported.
        if (count == limit) {
            error_at = i;
            return ParseError::payload_too_long;
        }
        frame.data[count++] = static_cast<std::uint8_t>((hex_value(text[i]) << 4) | low);
        i += 2;
    }
    // The length is set only when the whole text was good; after an error, frame.data may already
    // hold the leading bytes.
    frame.length = static_cast<std::uint8_t>(count);
    return ParseError::none;
}

// cansend's notation; `base` is the column of the token's first character within the line.
ParseResult parse_frame_token(std::string_view token, std::size_t base) noexcept
{
    // The line kind is not set here. parse_frame and parse_any_line do that once the token has
    // been accepted.
    ParseResult result;
    Frame& frame = result.line.frame;
    const std::size_t hash = token.find('#');
    if (hash == std::string_view::npos) {
        // Points just behind the token, where the '#' was still expected.
        return failure(ParseError::missing_hash, base + token.size());
    }
    const ParseError id_error = parse_identifier(token.substr(0, hash), frame);
    if (id_error != ParseError::none) {
        return failure(id_error, base);
    }
    std::size_t at = hash + 1;
    // In "123##1AABB" the first '#' is at 3, the second at 4 and the flags digit at 5, so the
    // payload starts at 6 and has two bytes.
    if (at < token.size() && token[at] == '#') {
        // CAN FD: "##" flags nibble, then up to 64 bytes.
        ++at;
        if (at < token.size() && token[at] == '#') {
            return failure(ParseError::unsupported_can_xl, base + at);
        }
        if (frame.type == FrameType::error) {
            return failure(ParseError::bad_identifier, base);
        }
        // A token that ends after "##" takes the same -1 path as a character that is not hex.
        const int flags = at < token.size() ? hex_value(token[at]) : -1;
        if (flags < 0) {
            return failure(ParseError::bad_fd_flags, base + at);
        }
        frame.type = FrameType::fd;
        frame.fd_flags = static_cast<std::uint8_t>(flags);
        ++at;
        std::size_t error_at = 0;
        const ParseError payload_error = parse_payload(token.substr(at), kMaxPayload, frame, error_at);
        if (payload_error != ParseError::none) {
            return failure(payload_error, base + at + error_at);
        }
        // parse_payload checks only the maximum, so nine bytes get this far and are refused here
        // because no CAN FD length code stands for nine.
        if (!is_fd_length(frame.length)) {
            return failure(ParseError::bad_length, base + at);
        }
        return result;
    }
    if (at < token.size() && (token[at] == 'R' || token[at] == 'r')) {
        if (frame.type == FrameType::error) {
            return failure(ParseError::bad_identifier, base);
        }
        frame.type = FrameType::remote;
        ++at;
        // At most one digit is taken as the requested length: "123#R4" gives 4 and "123#R" gives
        // 0. In "123#R9" the 9 is not consumed and is reported as stray below.
        if (at < token.size() && token[at] >= '0' && token[at] <= '8') {
            frame.length = static_cast<std::uint8_t>(token[at] - '0');
            ++at;
        }
        if (at < token.size()) {
            return failure(ParseError::stray_characters, base + at);
        }
        return result;
    }
    std::string_view payload = token.substr(at);
    // The suffix has to be cut off first, because parse_payload would report '_' as a bad hex
    // digit.
    const std::size_t underscore = payload.find('_');
    if (underscore != std::string_view::npos) {
        payload = payload.substr(0, underscore);
    }
    std::size_t error_at = 0;
    const ParseError payload_error = parse_payload(payload, 8, frame, error_at);
    if (payload_error != ParseError::none) {
        return failure(payload_error, base + at + error_at);
    }
    if (underscore != std::string_view::npos) {
        // "_X": the raw DLC 9 to 15 of an 8-byte classic frame.
        const std::size_t code_at = at + underscore + 1;
        const int code = code_at < token.size() ? hex_value(token[code_at]) : -1;
        // All three conditions belong together: eight data bytes, a code from 9 to 15 and nothing
        // after it. "123#1122334455667788_E" has its code at 21 and ends at 22, giving length 8
        // and dlc_code 14. The reported column is that of the '_'.
        if (frame.length != 8 || code < 9 || code_at + 1 != token.size()) {
            return failure(ParseError::bad_length, base + code_at - 1);
        }
        frame.dlc_code = static_cast<std::uint8_t>(code);
    }
    return result;
}

// What follows the interface in candump's screen format: "[RX|TX B|- E|-] ID  [LEN]  BYTES...".
ParseResult parse_screen_rest(Cursor& cursor) noexcept
{
    ParseResult result;
    char direction = 0;
    bool bit_rate_switch = false;
    bool error_state = false;
    // The direction, bit rate switch and error state columns come as a group: once RX or TX is
    // present, the other two must follow. Without the group, direction stays 0.
    if (cursor.token() == "RX" || cursor.token() == "TX") {
        direction = cursor.token()[0] == 'R' ? 'R' : 'T';
        cursor.advance(2);
        cursor.skip_blanks();
        const std::string_view brs = cursor.token();
        if (brs != "B" && brs != "-") {
            return failure(ParseError::stray_characters, cursor.position());
        }
        bit_rate_switch = brs == "B";
        cursor.advance(1);
        cursor.skip_blanks();
        const std::string_view esi = cursor.token();
        if (esi != "E" && esi != "-") {
            return failure(ParseError::stray_characters, cursor.position());
        }
        error_state = esi == "E";
        cursor.advance(1);
        cursor.skip_blanks();
    }
    Frame& frame = result.line.frame;
    const std::string_view id_text = cursor.token();
    const ParseError id_error = parse_identifier(id_text, frame);
    if (id_error != ParseError::none) {
        return failure(id_error, cursor.position());
    }
    cursor.advance(id_text.size());
    cursor.skip_blanks();
    // "[8]" for classic frames, "[08]" (always two digits) for CAN FD.
    const std::string_view length_text = cursor.token();
    if (length_text.size() < 3 || length_text.size() > 4 || length_text.front() != '[' || length_text.back() != ']') {
        return failure(ParseError::bad_length, cursor.position());
    }
    std::int64_t declared = 0;
    if (!parse_decimal(length_text.substr(1, length_text.size() - 2), declared)) {
        return failure(ParseError::bad_length, cursor.position());
    }
    // The width of the bracket tells the frame types apart, not the number in it: "[8]" is classic
    // and "[08]" is CAN FD, though both declare eight bytes.
    const bool fd = length_text.size() == 4;
    if ((fd && !is_fd_length(static_cast<std::size_t>(declared))) || (!fd && declared > 8)) {
        return failure(ParseError::bad_length, cursor.position());
    }
    // Remembered because the cursor moves on, while later checks still have to point at the
    // length.
    const std::size_t length_at = cursor.position();
    cursor.advance(length_text.size());
    cursor.skip_blanks();
    if (fd) {
        if (frame.type == FrameType::error) {
            return failure(ParseError::bad_identifier, length_at);
        }
        frame.type = FrameType::fd;
        // Bit 0 is the bit rate switch and bit 1 the error state, so "B E" gives 3. For a classic
        // frame both columns are checked above but not stored.
        frame.fd_flags = static_cast<std::uint8_t>((bit_rate_switch ? 1U : 0U) | (error_state ? 2U : 0U));
    }
    // The phrase contains a blank, so it is compared with the rest of the line instead of a token.
    // Such a frame keeps the declared length and has no data bytes.
    if (cursor.rest().substr(0, 14) == "remote request") {
        if (fd || frame.type == FrameType::error) {
            return failure(ParseError::stray_characters, cursor.position());
        }
        frame.type = FrameType::remote;
        frame.length = static_cast<std::uint8_t>(declared);
        cursor.advance(14);
        cursor.skip_blanks();
    } else {
        std::size_t count = 0;
        while (!cursor.at_end()) {
            const std::string_view byte = cursor.token();
            // The first token that is not exactly two hex digits ends the payload without an
            // error, since ERRORFRAME or the quoted ASCII column may follow.
            if (byte.size() != 2 || hex_value(byte[0]) < 0 || hex_value(byte[1]) < 0) {
                break;
            }
            if (count == static_cast<std::size_t>(declared)) {
                return failure(ParseError::payload_too_long, cursor.position());
            }
            frame.data[count++] = static_cast<std::uint8_t>((hex_value(byte[0]) << 4) | hex_value(byte[1]));
            cursor.advance(2);
            cursor.skip_blanks();
        }
        // Too few bytes were read. A lone hex digit at the stopping point explains this best as
        // half a byte; otherwise the declared length is reported.
        if (count != static_cast<std::size_t>(declared)) {
            const std::string_view next = cursor.token();
            if (next.size() == 1 && hex_value(next[0]) >= 0) {
                return failure(ParseError::odd_hex_digits, cursor.position());
            }
            return failure(ParseError::bad_length, length_at);
        }
        frame.length = static_cast<std::uint8_t>(count);
    }
    if (cursor.token() == "ERRORFRAME") {
        if (frame.type != FrameType::error) {
            return failure(ParseError::stray_characters, cursor.position());
        }
        cursor.advance(10);
        cursor.skip_blanks();
    }
    // candump -a: the payload as ASCII between single quotes.
    const std::string_view rest = cursor.rest();
    // The size test keeps a single quote from serving as both the opening and the closing one.
    // What lies between is not checked, because payload text may contain blanks and quotes itself.
    if (!rest.empty() && !(rest.size() >= 2 && rest.front() == '\'' && rest.back() == '\'')) {
        return failure(ParseError::stray_characters, cursor.position());
    }
    result.line.direction = direction;
    return result;
}

// The common line, "(1436509052.249713) vcan0 776#DC05...", read in one pass (plain_log_line.hpp).
// False on anything else, and the general parser (which explains errors) takes the line.
bool parse_plain_log_line(std::string_view text, ParseResult& result) noexcept
{
    PlainLogLine plain;
    if (!scan_plain_log_line(text, plain)) {
        return false;
    }
    Frame& frame = result.line.frame;
    frame.id = plain.id;
    frame.extended = plain.extended;
    frame.length = plain.length;
    // Copies the scanner's whole fixed-size buffer whatever the payload length; frame.length tells
    // how many bytes count. frame.data must be at least as large as that buffer.
    std::memcpy(frame.data.data(), plain.data, sizeof plain.data);
    result.line.kind = LineKind::frame;
    result.line.form = LineForm::log;
    result.line.has_time = true;
    result.line.time.seconds = plain.seconds;
    result.line.time.nanoseconds = plain.nanoseconds;
    result.line.time.fraction_digits = plain.fraction_digits;
    result.line.interface = plain.interface;
    return true;
}

}  // namespace

std::string_view describe(ParseError error) noexcept
{
    // There is no default label, so a compiler can warn when a new ParseError has no text here.
    // The return after the switch serves values outside the listed ones.
    switch (error) {
    case ParseError::none: return "no error";
    case ParseError::bad_time_stamp: return "bad time stamp (expected \"(seconds.fraction)\")";
    case ParseError::bad_interface: return "bad interface name";
    case ParseError::bad_identifier: return "bad identifier (3 hex digits up to 7FF, or 8 hex digits)";
    case ParseError::missing_hash: return "no '#' between identifier and payload";
    case ParseError::odd_hex_digits: return "odd number of hex digits in the payload";
    case ParseError::bad_hex_digit: return "not a hex digit in the payload";
    case ParseError::payload_too_long: return "payload longer than the frame allows (8 bytes, 64 for CAN FD)";
    case ParseError::bad_length: return "bad payload length";
    case ParseError::bad_fd_flags: return "CAN FD flags missing after '##'";
    case ParseError::unsupported_can_xl: return "CAN XL frames are not supported";
    case ParseError::stray_characters: return "stray characters after the frame";
    case ParseError::relative_time_stamp:
        return "relative time stamp (candump -td or -tz); record with candump -ta, -tA or -L for absolute ones";
    }
    return "unknown error";
}

ParseResult parse_frame(std::string_view text) noexcept
{
    while (!text.empty() && (text.back() == '\r' || is_blank(text.back()))) {
        text.remove_suffix(1);
    }
    std::size_t start = 0;
    while (start < text.size() && is_blank(text[start])) {
        ++start;
    }
    const std::string_view token = text.substr(start);
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (is_blank(token[i])) {
            const ParseResult parsed = parse_frame_token(token.substr(0, i), start);
            // An error inside the frame takes precedence over the text behind it. "123#11 22"
            // holds a good frame, so the blank at position 6 is reported, as column 7.
            return parsed.ok() ? failure(ParseError::stray_characters, start + i) : parsed;
        }
    }
    ParseResult result = parse_frame_token(token, start);
    if (result.ok()) {
        // Only the kind is set: a bare frame has no time stamp, interface or line form to record.
        // Empty input never gets here, as it fails with missing_hash.
        result.line.kind = LineKind::frame;
    }
    return result;
}

namespace {

// Every form of line parse_line knows, with the column of what is wrong.
ParseResult parse_any_line(std::string_view text) noexcept
{
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    Cursor cursor(text);
    // Must be noted before skip_blanks moves past the tab. The end test still comes first, so a
    // line of nothing but blanks and tabs returns a default result, not an annotation.
    const bool starts_with_tab = !text.empty() && text.front() == '\t';
    cursor.skip_blanks();
    if (cursor.at_end()) {
        return ParseResult{};
    }
    if (starts_with_tab) {
        ParseResult annotation;
        annotation.line.kind = LineKind::annotation;
        return annotation;
    }

    TimeStamp time;
    bool has_time = false;
    bool relative_time = false;
    std::size_t time_at = 0;
    if (cursor.peek() == '(') {
        const std::size_t at = cursor.position();
        time_at = at;
        if (!parse_time(cursor, text, time, relative_time)) {
            return failure(ParseError::bad_time_stamp, at);
        }
        has_time = true;
        if (!cursor.at_end() && !is_blank(cursor.peek())) {
            return failure(ParseError::bad_time_stamp, cursor.position());
        }
        cursor.skip_blanks();
    }

    ParseResult result;
    std::string_view interface;
    std::string_view first = cursor.token();
    // Reached only when a time stamp stands alone on the line, since a blank line has already
    // returned.
    if (first.empty()) {
        return failure(ParseError::missing_hash, cursor.position());
    }
    // A '#' in the first token means the line has no interface. That token is then parsed as the
    // frame below, and `interface` stays empty.
    if (first.find('#') == std::string_view::npos) {
        // An interface name first, then either cansend's notation or the screen format.
        const std::size_t interface_at = cursor.position();
        cursor.advance(first.size());
        cursor.skip_blanks();
        const std::string_view second = cursor.token();
        if (second.find('#') != std::string_view::npos) {
            if (!valid_interface(first)) {
                return failure(ParseError::bad_interface, interface_at);
            }
            interface = first;
        } else {
            const std::string_view rest = cursor.rest();
            if (rest.find('[') == std::string_view::npos) {
                // No screen-format length: a log line whose '#' is missing.
                const std::string_view broken = second.empty() ? first : second;
                const std::size_t broken_at = second.empty() ? interface_at : cursor.position();
                return failure(ParseError::missing_hash, broken_at + broken.size());
            }
            if (!valid_interface(first)) {
                return failure(ParseError::bad_interface, interface_at);
            }
            // Checked only in this branch: a line in log form keeps a short stamp such as
            // "(0.000000)" as it was read.
            if (has_time && relative_time) {
                // Taken as absolute it would put the frames in 1970 and break every time series.
                return failure(ParseError::relative_time_stamp, time_at);
            }
            result = parse_screen_rest(cursor);
            if (!result.ok()) {
                return result;
            }
            result.line.kind = LineKind::frame;
            result.line.form = LineForm::screen;
            result.line.has_time = has_time;
            result.line.time = time;
            result.line.interface = first;
            return result;
        }
    }

    // The cursor stands on the token with the '#' in either case: the second one if an interface
    // was read, otherwise still the first.
    const std::string_view frame_text = cursor.token();
    const std::size_t frame_at = cursor.position();
    result = parse_frame_token(frame_text, frame_at);
    if (!result.ok()) {
        return result;
    }
    cursor.advance(frame_text.size());
    cursor.skip_blanks();
    // candump -x in log form adds "R" or "T" for the direction.
    const std::string_view extra = cursor.token();
    if (extra == "R" || extra == "T") {
        result.line.direction = extra[0];
        cursor.advance(1);
        cursor.skip_blanks();
    }
    if (!cursor.at_end()) {
        return failure(ParseError::stray_characters, cursor.position());
    }
    result.line.kind = LineKind::frame;
    result.line.form = LineForm::log;
    result.line.has_time = has_time;
    result.line.time = time;
    result.line.interface = interface;
    return result;
}
}  // namespace

ParseResult parse_line(std::string_view text) noexcept
{
    // One result built in place for the common line (no copy of it on the way out).
    ParseResult result;
    // The scanner for the common form goes first, and any line it declines, good or bad, is read
    // again from the start by parse_any_line. The scanner must therefore accept only lines that
    // parse_any_line would read the same way.
    if (!parse_plain_log_line(text, result)) {
        result = parse_any_line(text);
    }
    return result;
}

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::size_t write_hex(std::uint32_t value, int digits, char* out) noexcept
{
    // Fills from the right so that leading zeros appear: 0x7B with three digits becomes "07B".
    // Bits beyond the requested digits are dropped, and no terminator is written.
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = kHexDigits[value & 0xFU];
        value >>= 4U;
    }
    return static_cast<std::size_t>(digits);
}

std::size_t write_unsigned(std::uint64_t value, char* out) noexcept
{
    // The largest 64-bit value has 20 decimal digits, so this cannot overflow.
    char reversed[20];
    std::size_t count = 0;
    // The body runs at least once, so that zero is written as "0" and not as nothing.
    do {
        reversed[count++] = static_cast<char>('0' + value % 10U);
        value /= 10U;
    } while (value != 0);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = reversed[count - 1 - i];
    }
    return count;
}

}  // namespace

// Returns the number of characters and adds no terminator; `out` must have room. The longest form
// is CAN FD with an extended identifier: 8 digits, "##", one flags digit and 128 payload digits
// for 64 bytes, 139 in all.
std::size_t format_frame(const Frame& frame, char* out) noexcept
{
    std::size_t at = 0;
    if (frame.type == FrameType::error) {
        at += write_hex(frame.id | kErrorFlag, 8, out);
    } else {
        at += write_hex(frame.id, frame.extended ? 8 : 3, out);
    }
    out[at++] = '#';
    if (frame.type == FrameType::remote) {
        out[at++] = 'R';
        if (frame.length != 0) {
            // Limited to 8 because parse_frame_token reads back only a single digit from 0 to 8.
            out[at++] = static_cast<char>('0' + (frame.length > 8 ? 8 : frame.length));
        }
        return at;
    }
    // A frame filled in by a caller may carry any length, so it is limited before the loop reads
    // frame.data.
    const std::size_t length = frame.length > kMaxPayload ? kMaxPayload : frame.length;
    if (frame.type == FrameType::fd) {
        out[at++] = '#';
        out[at++] = kHexDigits[frame.fd_flags & 0xFU];
    }
    for (std::size_t i = 0; i < length; ++i) {
        out[at++] = kHexDigits[frame.data[i] >> 4U];
        out[at++] = kHexDigits[frame.data[i] & 0xFU];
    }
    // Mirrors the parser, which accepts the suffix only after eight bytes and with a code from 9
    // to 15. Any other dlc_code is left out, so the output can be read back.
    if (frame.type != FrameType::remote && frame.type != FrameType::fd && frame.length == 8 && frame.dlc_code >= 9 &&
        frame.dlc_code <= 15) {
        out[at++] = '_';
        out[at++] = kHexDigits[frame.dlc_code];
    }
    return at;
}

std::size_t format_time(const TimeStamp& time, char* out) noexcept
{
    std::size_t at = 0;
    std::int64_t seconds = time.seconds;
    if (seconds < 0) {
        out[at++] = '-';
        seconds = -seconds;
    }
    at += write_unsigned(static_cast<std::uint64_t>(seconds), out + at);
    const std::size_t digits = time.fraction_digits > kMaxFractionDigits ? kMaxFractionDigits : time.fraction_digits;
    if (digits > 0) {
        out[at++] = '.';
        std::uint32_t fraction = time.nanoseconds % 1000000000U;
        // All nine digits are produced first and only the leading ones are copied: 249713000 with
        // six digits gives "249713". The rest is cut off, not rounded.
        char all[kMaxFractionDigits];
        for (std::size_t i = kMaxFractionDigits; i > 0; --i) {
            all[i - 1] = static_cast<char>('0' + fraction % 10U);
            fraction /= 10U;
        }
        std::memcpy(out + at, all, digits);
        at += digits;
    }
    return at;
}

// Writes no terminator. With payloads of up to 64 bytes the line needs at most 188 characters: 30
// for the time, 4 for parentheses and blanks, 15 for the name and 139 for the frame.
std::size_t format_log_line(const TimeStamp& time, std::string_view interface, const Frame& frame, char* out) noexcept
{
    std::size_t at = 0;
    out[at++] = '(';
    at += format_time(time, out + at);
    out[at++] = ')';
    out[at++] = ' ';
    const std::size_t name_length = interface.size() > kMaxInterfaceName ? kMaxInterfaceName : interface.size();
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    // The line then has two blanks in a row, which parse_any_line skips.
    if (name_length != 0) {
        std::memcpy(out + at, interface.data(), name_length);
        at += name_length;
    }
    out[at++] = ' ';
    at += format_frame(frame, out + at);
    return at;
}

}  // namespace canlib::logs
