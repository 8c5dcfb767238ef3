#pragma once
// The credential store over the desktop's Secret Service (gnome-keyring, KWallet and alike)
// through libsecret. Each entry is one item with the attributes "service" (the program's
// service name) and "entry" (the entry name), in the default collection.

#include <gio/gio.h>

#include <string>

#include "credentials/credential_store.h"

namespace zx {

class SecretServiceStore final : public CredentialStore {
public:
    // Tests give a service name of their own so that they never meet the program's items.
    explicit SecretServiceStore(std::string service = std::string(kCredentialService));
    ~SecretServiceStore() override;
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    Result<void> open(std::string_view entry) override;
    Result<std::optional<std::string>> read(std::string_view entry) override;
    Result<void> write(std::string_view entry, std::string_view secret) override;
    Result<bool> remove(std::string_view entry) override;

    // Ends every call that waits on the service (a keyring asking for its password, a service
    // that does not answer) with an error, and makes later calls fail at once. For quitting.
    void cancel();

private:
    std::string m_service;
    GCancellable* m_cancellable;
};

}  // namespace zx
