// The live page's access rules: Host allow-list, Origin check and the token of a page on the network.
#include "access_rules.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace canlib::web {

namespace {

// Decides whether a request may use the live page. rules_for builds the list of accepted names
// once, and check_access then tests a request in a fixed order: Host, Origin if there is one, and
// the token if the rules hold one. Names from both sides pass through the same lower-casing, and
// ports are cut off, so a plain comparison is enough. Text sent by a client is shortened and made
// printable before it goes into a refusal.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_allowed_host(const AccessRules& rules, std::string_view authority)
{
    const std::string name = host_name_of(authority);
    // The empty name is refused first; host_name_of returns it for an opening bracket that is
    // never closed.
    return !name.empty() && std::find(rules.hosts.begin(), rules.hosts.end(), name) != rules.hosts.end();
}

// The value of one cookie in a Cookie header ("a=1; vx_token=..."), empty when absent.
std::string_view cookie_value(std::string_view header, std::string_view name)
{
    // Takes one pair off the front per round. For "a=1; vx_token=ab" the first round discards
    // "a=1", the second strips the space and returns "ab". The result points into the header, so
    // it lives only as long as that text.
    while (!header.empty()) {
        const std::size_t end = std::min(header.find(';'), header.size());
        std::string_view pair = header.substr(0, end);
        // The last pair has no semicolon after it, and removing more than the remaining length
        // would be undefined, hence the limit.
        header.remove_prefix(std::min(end + 1, header.size()));
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        // The size test makes the index after the name valid, and the '=' there keeps a longer
        // cookie name such as vx_token2 from matching.
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
            return pair.substr(name.size() + 1);
        }
    }
    return {};
}

// The first 80 characters of what a client sent, each unprintable one as ?, for a reason shown back.
std::string printable_start(std::string_view text)
{
    std::string out;
    for (const char c : text.substr(0, 80)) {
        const auto byte = static_cast<unsigned char>(c);
        out += byte >= 0x20 && byte < 0x7f ? c : '?';
    }
    return out;
}

void add_interface_addresses(std::vector<std::string>& hosts, bool ipv6)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface can be listed without an address.
        if (entry->ifa_addr == nullptr) continue;
        std::array<char, INET6_ADDRSTRLEN> text{};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (::inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size())) hosts.emplace_back(text.data());
        } else if (ipv6 && entry->ifa_addr->sa_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (::inet_ntop(AF_INET6, &address->sin6_addr, text.data(), text.size())) hosts.emplace_back(text.data());
        }
    }
    ::freeifaddrs(list);
}

}  // namespace

std::string host_name_of(std::string_view authority)
{
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return {};
        // The brackets are cut off, so an IPv6 name has the form inet_ntop writes into the host
        // list.
        return lower(authority.substr(1, close - 1));
    }
    // Without a colon, find gives npos and the whole text is kept: "LocalHost:8080" and
    // "localhost" both become "localhost".
    return lower(authority.substr(0, authority.find(':')));
}

bool equal_in_constant_time(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    unsigned difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Differing bits are collected instead of returning at the first mismatch, so the loop
        // runs the full length whatever the bytes are.
        difference |= static_cast<unsigned>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    }
    return difference == 0;
}

std::string new_token()
{
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for, so the loop continues from where the last
    // call stopped.
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        // Callers must check for this empty result, because an empty token in AccessRules means
        // that none is asked for.
        if (got <= 0) return {};
        filled += static_cast<std::size_t>(got);
    }
    std::string token;
    // Two digits per byte keep the leading zero, so 10 becomes "0a" and the length is always 32.
    for (const unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
    return token;
}

bool is_loopback_address(std::string_view address)
{
    return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

AccessRules rules_for(const std::string& address, const std::vector<std::string>& extra_hosts, std::string token)
{
    AccessRules rules;
    rules.token = std::move(token);
    rules.hosts = {"localhost", "127.0.0.1", "::1"};
    // A wildcard is not a name a browser would use, so the addresses of the interfaces are listed
    // instead. They are read once, here; an address gained later is not in the rules.
    if (address == "0.0.0.0" || address == "::") {
        add_interface_addresses(rules.hosts, address == "::");
    } else {
        rules.hosts.push_back(lower(address));
    }
    if (!is_loopback_address(address)) {
        std::array<char, 256> name{};
        // The array starts zeroed and its last byte is held back, so the name is terminated even
        // if it was cut short.
        if (::gethostname(name.data(), name.size() - 1) == 0 && name[0] != '\0') rules.hosts.push_back(lower(name.data()));
    }
    // Extra names go through the same function as a request's Host, so "Pit.local:8080" is stored
    // as "pit.local" and can match.
    for (const std::string& host : extra_hosts) rules.hosts.push_back(host_name_of(host));
    return rules;
}

AccessCheck check_access(const AccessRules& rules, const Credentials& credentials)
{
    if (credentials.host.empty()) return {false, false, "no Host header: the live page answers only its own names"};
    if (!is_allowed_host(rules, credentials.host)) {
        return {false, false,
                fmt::format("host {} not served: the live page answers only the names it listens as "
                            "(give others with --allow-host)",
                            printable_start(credentials.host))};
    }
    if (!credentials.origin.empty()) {
        constexpr std::string_view scheme = "http://";
        const bool same_site = credentials.origin.substr(0, scheme.size()) == scheme &&
                               is_allowed_host(rules, credentials.origin.substr(scheme.size()));
        if (!same_site) {
            return {false, false, fmt::format("origin {} refused: only the live page itself reads its data",
                                              printable_start(credentials.origin))};
        }
    }
    // Must come before the comparisons: two empty texts count as equal there, so an absent cookie
    // would match an empty token.
    if (rules.token.empty()) return {true, false, {}};
    // The cookie is tried first, so a browser that already has it is not told to set it again. A
    // match on the query token instead returns true in the second field, which asks the response
    // to set the cookie.
    if (equal_in_constant_time(cookie_value(credentials.cookie, token_cookie), rules.token)) return {true, false, {}};
    if (equal_in_constant_time(credentials.query_token, rules.token)) return {true, true, {}};
    return {false, false, "token required: open the address vxbus serve printed at its start (it ends in ?token=...)"};
}

}  // namespace canlib::web
