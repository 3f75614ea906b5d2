// The request-head checks: CR LF line ends only, no NUL or other control bytes, no folded or
// nameless header lines, one unambiguous body length.
#include "request_framing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace canlib::web {

namespace {

HeadScan refused(int status, std::string reason)
{
    return HeadScan{HeadScan::Kind::refused, 0, status, std::move(reason)};
}

// The length test comes first because std::equal reads b only through its start, so a shorter b
// would be read past its end. The casts are needed because std::tolower is undefined for negative
// char values.
bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A byte that has no place in a request line or header: controls other than tab, and DEL.
bool is_forbidden_byte(char c)
{
    // Where char is signed, a byte of 0x80 or more would compare as negative and count as a
    // control. As unsigned it passes, so only 0x00 to 0x1f except tab, and 0x7f, are forbidden.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

// What is wrong with one line (without its CR LF), or nothing.
std::string line_problem(std::string_view line, std::size_t number)
{
    // NUL and CR are tested before the general control check to get their own wording. An empty
    // string means the line has no fault.
    for (const char c : line) {
        if (c == '\0') return fmt::format("line {} holds a NUL byte", number);
        if (c == '\r') return fmt::format("line {} holds a CR that does not end it", number);
        if (is_forbidden_byte(c)) {
            return fmt::format("line {} holds the control byte 0x{:02x}", number, static_cast<unsigned char>(c));
        }
    }
    return {};
}

bool is_token_char(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return std::isalnum(byte) != 0 || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

// Keeps no state between calls: each call reads again from the first byte, so the caller passes
// the whole buffer as it grows. The number of finished lines tells the request line from headers.
HeadScan scan_request_head(std::string_view received)
{
    std::size_t at = 0;
    std::size_t number = 0;
    bool content_length = false;
    std::string_view content_length_value;
    bool transfer_encoding = false;
    bool bodiless_method = false;
    while (true) {
        const std::size_t line_limit = number == 0 ? max_request_line_bytes : max_header_line_bytes;
        const std::size_t newline = received.find('\n', at);
        const std::size_t line_end = newline == std::string_view::npos ? received.size() : newline + 1;
        // The length is tested before the line end is required, so a line that never ends is
        // refused once it passes the limit. The limit counts CR LF: 8192 bytes pass, 8193 do not.
        if (line_end - at > line_limit) {
            if (number == 0) return refused(414, fmt::format("request target too long: the request line "
                                                             "is over {} bytes", max_request_line_bytes));
            return refused(400, fmt::format("header line {} too long: over {} bytes", number + 1,
                                            max_header_line_bytes));
        }
        if (newline == std::string_view::npos) {
            // A fault already in the partial line is told now.
            if (const std::string problem = line_problem(received.substr(at), number + 1); !problem.empty()) {
                return refused(400, "bad request: " + problem);
            }
            break;
        }
        ++number;
        // The first test covers an LF with nothing before it on its line, where newline - 1 would
        // point into the previous line or before the buffer.
        if (newline == at || received[newline - 1] != '\r') {
            return refused(400, fmt::format("bad request: line {} ends in a bare LF (CR LF required)", number));
        }
        const std::string_view line = received.substr(at, newline - 1 - at);
        // Once the blank line is read, this offset is the head's length. For "GET / HTTP/1.1" and
        // a blank line, it goes from 0 to 16 to 18.
        at = newline + 1;
        if (const std::string problem = line_problem(line, number); !problem.empty()) {
            return refused(400, "bad request: " + problem);
        }
        if (line.empty()) {
            if (number == 1) return refused(400, "bad request: the request line is empty");
            if (content_length && transfer_encoding) {
                return refused(400, "bad request: both Content-Length and Transfer-Encoding (an ambiguous length)");
            }
            // The page answers GET and HEAD without reading a body: one left in the connection would
            // be read as the next request.
            if (bodiless_method && (transfer_encoding || (content_length && content_length_value != "0"))) {
                return refused(400, "bad request: a GET or HEAD request with a body");
            }
            return HeadScan{HeadScan::Kind::complete, at, 0, {}};
        }
        if (number == 1) {
            // The last word must be eight bytes long, the length of "HTTP/1.1". In "GET /
            // HTTP/1.1" the size is 14 and the last space is at 5, which gives the 9.
            if (std::count(line.begin(), line.end(), ' ') != 2 || line.find("  ") != std::string_view::npos ||
                line.rfind("HTTP/1.", line.size()) == std::string_view::npos ||
                line.size() - line.rfind(' ') != 9) {
                return refused(400, "bad request: the request line is malformed (METHOD TARGET HTTP/1.x)");
            }
            // The space is part of the match, so a longer method that merely starts with GET does
            // not count. The case must match too.
            bodiless_method = line.rfind("GET ", 0) == 0 || line.rfind("HEAD ", 0) == 0;
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            return refused(400, fmt::format("bad request: header line {} is folded onto the previous one", number));
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return refused(400, fmt::format("bad request: header line {} has no colon", number));
        }
        const std::string_view name = line.substr(0, colon);
        // The name is not trimmed. A space before the colon is not a token character, so
        // "Content-Length : 5" is refused here.
        if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) {
            return refused(400, fmt::format("bad request: header line {} has a malformed name", number));
        }
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (equals_ignoring_case(name, "Content-Length")) {
            // Eighteen digits fit in a signed 64-bit integer, so an accepted length cannot
            // overflow one. Signs, inner spaces and an empty value fail the digit test.
            const bool digits = !value.empty() && value.size() <= 18 &&
                                std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
            // Repeats are compared as text: "5" twice passes, "5" then "05" is refused.
            if (!digits || (content_length && value != content_length_value)) {
                return refused(400, "bad request: the Content-Length is malformed or given twice differently");
            }
            content_length = true;
            content_length_value = value;
        } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
            // A second Transfer-Encoding is refused even when it also says "chunked", and so is a
            // list such as "gzip, chunked".
            if (transfer_encoding || !equals_ignoring_case(value, "chunked")) {
                return refused(400, "bad request: a Transfer-Encoding other than one \"chunked\"");
            }
            transfer_encoding = true;
        }
    }
    // Many short header lines can each stay within the line limit, so the total is bounded here
    // while the blank line is still awaited.
    if (received.size() > max_head_bytes) {
        return refused(431, fmt::format("request headers too large: over {} bytes", max_head_bytes));
    }
    // The default value means incomplete: nothing wrong so far, call again with more bytes.
    return HeadScan{};
}

}  // namespace canlib::web
