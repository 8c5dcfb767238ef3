/*
 * Guards one login with a mutex and picks the login in use. get returns a copy, so no caller holds
 * a reference to guarded data.
 */
#include "sources/session_login.h"

namespace zx {

void SessionLogin::keep(XtreamCredentials creds) {
    std::lock_guard lock(m_lock);
    m_creds = std::move(creds);
}

void SessionLogin::forget() {
    std::lock_guard lock(m_lock);
    m_creds.reset();
}

std::optional<XtreamCredentials> SessionLogin::get() const {
    std::lock_guard lock(m_lock);
    return m_creds;
}

std::optional<XtreamCredentials> sources_signed_in_login(CredentialStore* store, const IdClock& clock,
                                                         const SessionLogin* session) {
    // A login in memory wins, and the store is then not read at all.
    if (session)
        if (auto kept = session->get()) return kept;
    if (!store) return std::nullopt;
    auto active = sources_load_active(*store, clock);
    if (!active) return std::nullopt;
    return XtreamCredentials{active->server, active->username, active->password};
}

}  // namespace zx
