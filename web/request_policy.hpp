// Decides what the live page's server does with a request: serve one of its own files, the catalogue,
// a signal's history or the event stream, or refuse with a status and a reason. Request text never
// becomes a file path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "access_rules.hpp"

namespace canlib::web {

// A file of the page, built into the program.
struct Asset {
    std::string_view path;  // as requested, e.g. "/app.js"
    std::string_view content_type;
    std::string_view body;
};

// The page's files; nothing else is ever served.
const Asset* find_asset(std::string_view path);

enum class Target { asset, catalog, history, events, refused };

struct Decision {
    Target target = Target::refused;
    int status = 200;
    std::string reason;             // for a refusal: what was wrong, for people
    const Asset* asset = nullptr;   // for Target::asset
    bool set_token_cookie = false;  // the URL's token let it in: keep it in a cookie from now on
};

// A request as the server read it.
struct RequestView {
    std::string_view method;
    std::string_view raw_target;  // as sent
    std::string_view path;        // percent-decoded, without the query
    std::size_t header_bytes = 0;  // names and values of the headers sent
    Credentials credentials;
};

// Headers beyond this many bytes in all (names and values) are refused with 431.
inline constexpr std::size_t max_header_bytes = 16 * 1024;

// In this order: read-only methods, the size of the headers, the access rules, the path.
Decision decide(const RequestView& request, const AccessRules& rules);

}  // namespace canlib::web
