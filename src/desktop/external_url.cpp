/*
 * Turns the build's semicolon-separated host list into https prefixes, once, and lets an address
 * through only when its trimmed text begins with one of the prefixes passed in.
 */
#include "desktop/external_url.h"

#include "core/build_info.h"
#include "util/utf8.h"

namespace zx {

const std::vector<std::string>& allowed_external_prefixes() {
    static const std::vector<std::string> prefixes = [] {
        std::vector<std::string> out;
        std::string_view hosts = kExternalUrlHosts;
        while (!hosts.empty()) {
            auto semi = hosts.find(';');
            auto host = hosts.substr(0, semi);
            // Empty parts are skipped, so "a;;b" gives two prefixes; the closing slash makes the
            // host name match whole.
            if (!host.empty()) out.push_back("https://" + std::string(host) + "/");
            hosts = semi == std::string_view::npos ? std::string_view{} : hosts.substr(semi + 1);
        }
        return out;
    }();
    return prefixes;
}

std::optional<std::string> external_url_accept(std::string_view url, const std::vector<std::string>& prefixes) {
    auto trimmed = utf8_trim_white_space(url);
    for (const auto& p : prefixes)
        if (trimmed.starts_with(p)) return std::string(trimmed);
    return std::nullopt;
}

}  // namespace zx
