#pragma once
// System notifications through libnotify (the desktop's notification server on the session
// bus). The pages ask for permission first, as on other systems; here the answer is "granted"
// whenever a notification server answers, since the desktop offers no per-program consent.

#include <string>

#include "util/result.h"

namespace zx {

class Notifier {
public:
    Notifier();
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    bool permission_granted();
    // "granted" or "denied".
    std::string request_permission();
    Result<void> notify(const std::string& title, const std::string& body);

private:
    bool m_initialised = false;
};

}  // namespace zx
