#pragma once
// System notifications through libnotify (the desktop's notification server on the session
// bus). The desktop asks no per-program consent: notifications are allowed whenever a server
// answers.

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
    Result<void> notify(const std::string& title, const std::string& body);

private:
    bool m_initialised = false;
};

}  // namespace zx
