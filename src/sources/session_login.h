#pragma once
// The provider login the desktop signed in with when the credential store could not keep it (a
// desktop without a Secret Service, a keyring that refused the write). It is held in memory for
// the life of the process and never written anywhere, so that the phones browse what the desktop
// plays, and a page reloaded by the program (a change of language) finds the desktop still
// signed in; the next start asks for the login again. Empty whenever the store holds the login
// the desktop uses: a login the store kept, a change of the sources and a sign-out empty it.
//
// Safe to call from any thread.

#include <mutex>
#include <optional>

#include "credentials/credential_store.h"
#include "sources/source.h"
#include "sources/sources.h"

namespace zx {

class SessionLogin {
public:
    void keep(XtreamCredentials creds);
    void forget();
    std::optional<XtreamCredentials> get() const;

private:
    mutable std::mutex m_lock;  // guards m_creds
    std::optional<XtreamCredentials> m_creds;
};

// The login the desktop uses: the one kept in memory, else the active source of the store (none
// when neither holds one). `store` and `session` may be null. Blocks on the store.
std::optional<XtreamCredentials> sources_signed_in_login(CredentialStore* store, const IdClock& clock,
                                                         const SessionLogin* session);

}  // namespace zx
