#pragma once
// Keeping the display and the system awake over D-Bus, best effort: the session's screen saver
// (org.freedesktop.ScreenSaver: Inhibit gives a cookie, UnInhibit releases it) and the login
// manager (org.freedesktop.login1: Inhibit "idle:sleep" gives a descriptor, closing it
// releases). A missing or refusing service is skipped without a word.
//
// Any thread: the calls are synchronous on the buses' shared connections, with a short time-out.

#include <string>

#include "core/keep_awake.h"

namespace zx {

class DbusKeepAwake final : public KeepAwake {
public:
    // The buses to ask; empty: the session bus and the system bus of this login.
    DbusKeepAwake(std::string session_address = {}, std::string system_address = {})
        : m_session_address(std::move(session_address)), m_system_address(std::move(system_address)) {}
    std::unique_ptr<KeepAwakeRequest> hold(const std::string& application, const std::string& reason) override;

private:
    std::string m_session_address;
    std::string m_system_address;
};

}  // namespace zx
