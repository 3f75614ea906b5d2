// The live page's request policy: read-only methods, bounded headers, access rules, an allow-list of paths.
#include "request_policy.hpp"

#include <fmt/format.h>

namespace canlib::web {

namespace {

bool has_dot_dot_segment(std::string_view path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// Anything that could steer a file lookup elsewhere: parent segments (also percent-encoded, which
// the parsed path shows decoded), backslashes, control characters, or a target that is not a path.
bool looks_like_traversal(std::string_view raw_target, std::string_view path)
{
    if (raw_target.empty() || raw_target.front() != '/') return true;
    if (has_dot_dot_segment(path)) return true;
    for (const char c : path) {
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return true;
    }
    return false;
}

// Echoes at most a short, printable part of what was asked, so the reason stays readable.
std::string shown(std::string_view text)
{
    std::string out;
    for (const char c : text.substr(0, 120)) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte >= 0x20 && byte < 0x7f ? c : '?';
    }
    if (text.size() > 120) out += "...";
    return out;
}

Decision refuse(int status, std::string reason)
{
    Decision decision;
    decision.status = status;
    decision.reason = std::move(reason);
    return decision;
}

}  // namespace

Decision decide(const RequestView& request, const AccessRules& rules)
{
    const std::string_view method = request.method;
    const std::string_view raw_target = request.raw_target;
    const std::string_view path = request.path;
    const std::size_t header_bytes = request.header_bytes;
    if (method != "GET" && method != "HEAD") {
        return refuse(405, fmt::format("method {} not allowed: the live page is read-only (GET and HEAD only)",
                                       shown(method)));
    }
    if (header_bytes > max_header_bytes) {
        return refuse(431, fmt::format("request headers too large: {} bytes, at most {}", header_bytes,
                                       max_header_bytes));
    }
    const AccessCheck access = check_access(rules, request.credentials);
    if (!access.allowed) return refuse(403, access.reason);
    if (looks_like_traversal(raw_target, path)) {
        return refuse(400, fmt::format("bad path {}: only the page's own files are served", shown(raw_target)));
    }
    Decision decision;
    decision.set_token_cookie = access.token_from_query;
    if (path == "/events") {
        decision.target = Target::events;
    } else if (path == "/api/catalog") {
        decision.target = Target::catalog;
    } else if (path == "/api/history") {
        decision.target = Target::history;
    } else if (const Asset* asset = find_asset(path == "/" ? std::string_view("/index.html") : path)) {
        decision.target = Target::asset;
        decision.asset = asset;
    } else {
        return refuse(404, fmt::format("not found: {} (the live page serves /, its scripts and styles, "
                                       "/api/catalog, /api/history and /events)",
                                       shown(path)));
    }
    return decision;
}

}  // namespace canlib::web
