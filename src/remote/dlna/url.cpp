/*
 * Cuts the authority out of an http(s) address and normalises it, so that two addresses of one
 * origin compare equal.
 */
#include "remote/dlna/url.h"

#include "util/ascii.h"

namespace zx {

std::optional<UrlOrigin> url_origin(std::string_view url) {
    UrlOrigin origin;
    if (url.starts_with("http://")) {
        origin.scheme = "http";
        origin.port = 80;
    } else if (url.starts_with("https://")) {
        origin.scheme = "https";
        origin.port = 443;
    } else {
        return std::nullopt;
    }
    // The 3 is the length of "://": "https" drops 5 + 3 = 8 characters.
    url.remove_prefix(origin.scheme.size() + 3);
    const std::string_view authority = url.substr(0, url.find_first_of("/?#"));
    for (char c : authority)
        if (c == '@' || c == '\\' || static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;

    std::string_view host = authority, port;
    // A bracketed host is split at its "]", since its own colons are no port separators:
    // "[::1]:8080" gives "[::1]" and "8080".
    if (authority.starts_with("[")) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty()) return std::nullopt;
    }
    // Refuses an IPv6 address without brackets: "fe80::1" was split at its last colon, leaving the
    // host "fe80:".
    if (host.empty() || (host.find(':') != std::string_view::npos && !host.starts_with("["))) return std::nullopt;
    if (!port.empty()) {
        // Five digits reach at most 99999, so `value` cannot overflow before the range check.
        if (port.size() > 5) return std::nullopt;
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) return std::nullopt;
        origin.port = static_cast<uint16_t>(value);
    }
    origin.host = ascii_lower(host);
    return origin;
}

}  // namespace zx
