// Strict reading of an HTTP/1.1 request head before the HTTP library sees it: the shapes that let two
// parsers disagree on where a request ends (smuggling) are refused, not repaired.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace canlib::web {

// Longest request line and header line, and the whole head, in bytes with their line ends.
inline constexpr std::size_t max_request_line_bytes = 8192;
inline constexpr std::size_t max_header_line_bytes = 8192;
inline constexpr std::size_t max_head_bytes = 64 * 1024;

struct HeadScan {
    enum class Kind { incomplete, complete, refused } kind = Kind::incomplete;
    std::size_t length = 0;  // complete: bytes of the head, up to and including the blank line
    int status = 0;          // refused: 400, 414 or 431
    std::string reason;      // refused: what was wrong, for people
};

// Looks at the bytes received so far from the start of a request. A fault is reported as soon as
// the line that holds it is in, so a malformed request never waits for its time-out.
HeadScan scan_request_head(std::string_view received);

}  // namespace canlib::web
