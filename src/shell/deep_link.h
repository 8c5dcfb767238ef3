#pragma once
// The deep-link facility: links of the scheme "zephyrix" reach the program as the single
// argument of a launch (the first one, or a second launch handed over by the single-instance
// socket). It keeps the current link and tells its listeners. Main thread only.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zx {

class DeepLinks {
public:
    using Listener = std::function<void(const std::string& url)>;

    explicit DeepLinks(std::string scheme) : m_scheme(std::move(scheme)) {}

    // Takes a launch's arguments, the executable first. Acts only when exactly one argument
    // follows and it is an absolute URL of our scheme: records it and announces it. Gives
    // whether it did.
    bool handle_args(const std::vector<std::string>& argv);
    std::optional<std::string> current() const { return m_current; }

    int listen(Listener listener);
    void unlisten(int id);

private:
    std::string m_scheme;
    std::optional<std::string> m_current;
    std::map<int, Listener> m_listeners;
    int m_next_id = 1;
};

// Overwrites with zeros every argument of the process's own argument block that is a link of
// `scheme`, so that the process's command line (/proc/<pid>/cmdline) no longer shows the token
// it may carry. `argv` as main() received it.
void wipe_deep_link_args(int argc, char** argv, const std::string& scheme);

// True when `text` is an absolute URL whose scheme is `scheme` (compared without case).
bool is_deep_link(const std::string& text, const std::string& scheme);

}  // namespace zx
