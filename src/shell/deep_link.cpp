#include "shell/deep_link.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace zx {

bool is_deep_link(const std::string& text, const std::string& scheme) {
    auto url = boost::urls::parse_absolute_uri(text);
    if (!url) return false;
    std::string found(url->scheme());
    std::transform(found.begin(), found.end(), found.begin(), [](unsigned char c) { return std::tolower(c); });
    return found == scheme;
}

void wipe_deep_link_args(int argc, char** argv, const std::string& scheme) {
    for (int i = 1; i < argc; ++i) {
        if (!argv[i] || !is_deep_link(argv[i], scheme)) continue;
        // volatile: the writes must happen although nothing reads the bytes again.
        volatile char* p = argv[i];
        while (*p) *p++ = '\0';
    }
}

bool DeepLinks::handle_args(const std::vector<std::string>& argv) {
    if (argv.size() != 2 || !is_deep_link(argv[1], m_scheme)) return false;
    m_current = argv[1];
    // A listener may remove itself while it runs; iterate over a copy.
    auto listeners = m_listeners;
    for (auto& [id, fn] : listeners) fn(argv[1]);
    return true;
}

int DeepLinks::listen(Listener listener) {
    int id = m_next_id++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void DeepLinks::unlisten(int id) { m_listeners.erase(id); }

}  // namespace zx
