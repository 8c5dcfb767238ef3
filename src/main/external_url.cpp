/*
 * Decides which links may be opened outside: a URL passes only if its trimmed text begins with an
 * https prefix built from kExternalUrlHosts.
 */
#include "main/external_url.h"

#include "main/build_info.h"

namespace zx {

const std::vector<std::string>& allowed_external_prefixes() {
    static const std::vector<std::string> prefixes = [] {
        std::vector<std::string> out;
        std::string_view hosts = kExternalUrlHosts;
        while (!hosts.empty()) {
            auto semi = hosts.find(';');
            auto host = hosts.substr(0, semi);
            if (!host.empty()) out.push_back("https://" + std::string(host) + "/");
            // Without the npos case, npos + 1 would wrap to 0 and the last host would repeat
            // forever.
            hosts = semi == std::string_view::npos ? std::string_view{} : hosts.substr(semi + 1);
        }
        return out;
    }();
    return prefixes;
}

namespace {
// The characters with the Unicode White_Space property, in UTF-8.
constexpr std::string_view kSpaces[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
    "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
    "\u202F", "\u205F", "\u3000",
};
}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    // Repeats until a pass removes nothing: in " \tx" the tab is tried before the space, so it
    // goes in the second pass.
    for (bool changed = true; changed;) {
        changed = false;
        for (auto sp : kSpaces) {
            if (text.starts_with(sp)) {
                text.remove_prefix(sp.size());
                changed = true;
            }
            if (text.ends_with(sp)) {
                text.remove_suffix(sp.size());
                changed = true;
            }
        }
    }
    return text;
}

std::optional<std::string> external_url_accept(std::string_view url, const std::vector<std::string>& prefixes) {
    auto trimmed = trim_unicode_space(url);
    // The comparison is case-sensitive, and an empty list accepts nothing.
    for (const auto& p : prefixes)
        if (trimmed.starts_with(p)) return std::string(trimmed);
    return std::nullopt;
}

}  // namespace zx
