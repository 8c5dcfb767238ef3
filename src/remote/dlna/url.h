#pragma once
// Where an http(s) address points: its scheme, host and port, for the checks that keep the
// requests to a renderer on the device that answered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zx {

struct UrlOrigin {
    std::string scheme;  // "http" or "https"
    std::string host;    // lower-case; an IPv6 address keeps its brackets
    uint16_t port = 0;   // 80 or 443 when the address names none

    bool operator==(const UrlOrigin&) const = default;
};

// None for an address that does not start with "http://" or "https://" (in small letters), has
// no host, a port that is not a number from 1 to 65535, or user information before the host
// (which could make one host read as another).
std::optional<UrlOrigin> url_origin(std::string_view url);

}  // namespace zx
