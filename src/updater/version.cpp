/*
 * Orders dotted versions by number rather than by text, so "0.1.11" beats "0.1.9": both texts
 * become number lists, evened out in length and compared from the left.
 */
#include "updater/version.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zx {

namespace {

std::vector<uint64_t> version_parts(std::string_view text) {
    std::vector<uint64_t> parts;
    while (true) {
        auto dot = text.find('.');
        auto part = text.substr(0, dot);
        uint64_t n = 0;
        for (char c : part) {
            if (c < '0' || c > '9') break;
            // Saturate rather than wrap: an absurdly long number stays the largest.
            uint64_t next = n * 10 + static_cast<uint64_t>(c - '0');
            // Above UINT64_MAX / 10 the product itself wraps and could still exceed `n`; at
            // exactly that quotient only the digits 6 to 9 wrap, which leaves `next` below `n`.
            n = (next < n || n > UINT64_MAX / 10) ? UINT64_MAX : next;
        }
        parts.push_back(n);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

}  // namespace

bool version_is_newer(std::string_view offered, std::string_view running) {
    // An empty text still parses to one part, 0, so without this test "0.1" would be newer than
    // "".
    if (offered.empty() || running.empty()) return false;
    auto a = version_parts(offered);
    auto b = version_parts(running);
    a.resize(std::max(a.size(), b.size()), 0);
    b.resize(a.size(), 0);
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return a[i] > b[i];
    return false;
}

}  // namespace zx
