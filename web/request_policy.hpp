// Decides what the live page's server does with a request: serve one of its own files, the catalogue
// or the event stream, or refuse with a status and a reason. Request text never becomes a file path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace canlib::web {

// A file of the page, built into the program.
struct Asset {
    std::string_view path;  // as requested, e.g. "/app.js"
    std::string_view content_type;
    std::string_view body;
};

// The page's files; nothing else is ever served.
const Asset* find_asset(std::string_view path);

enum class Target { asset, catalog, events, refused };

struct Decision {
    Target target = Target::refused;
    int status = 200;
    std::string reason;             // for a refusal: what was wrong, for people
    const Asset* asset = nullptr;   // for Target::asset
};

// Headers beyond this many bytes in all (names and values) are refused with 431.
inline constexpr std::size_t max_header_bytes = 16 * 1024;

// method and path as parsed (path percent-decoded, without the query); raw_target as sent.
Decision decide(std::string_view method, std::string_view raw_target, std::string_view path,
                std::size_t header_bytes);

}  // namespace canlib::web
