// Who may use the live page: the Host names it answers to (against DNS rebinding), the Origins its
// API and stream accept, and the token a page beyond loopback must carry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace canlib::web {

struct AccessRules {
    std::vector<std::string> hosts;  // names and addresses a Host header may name, lower case, no port
    std::string token;               // empty: none asked for (loopback only)
};

// The name a page sets its cookie under, and the query parameter of the first load.
inline constexpr std::string_view token_cookie = "vx_token";
inline constexpr std::string_view token_parameter = "token";

// What a request shows about itself, as sent.
struct Credentials {
    std::string_view host;    // the Host header
    std::string_view origin;  // the Origin header, empty when absent
    std::string_view cookie;  // the Cookie header, empty when absent
    std::string_view query_token;
};

struct AccessCheck {
    bool allowed = false;
    bool token_from_query = false;  // allowed by the URL's token: the response sets the cookie
    std::string reason;             // when refused, for people
};

AccessCheck check_access(const AccessRules& rules, const Credentials& credentials);

// The name part of a Host header or an Origin's authority: "[::1]:8080" -> "::1"; lower case.
std::string host_name_of(std::string_view authority);

// Equal text, in time that depends on the length only (a token compared byte by byte would tell
// a guesser how much of it was right).
bool equal_in_constant_time(std::string_view a, std::string_view b);

// 128 bits from the kernel's random source, as 32 hex digits; empty if none could be had.
std::string new_token();

// The rules for a server listening on `address`: loopback names, the address itself (every local
// address for a wildcard), the machine's name, and the extra names given.
AccessRules rules_for(const std::string& address, const std::vector<std::string>& extra_hosts, std::string token);

// Whether an address only this machine can reach.
bool is_loopback_address(std::string_view address);

}  // namespace canlib::web
