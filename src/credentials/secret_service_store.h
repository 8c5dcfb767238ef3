#pragma once
// The credential store over the desktop's Secret Service (gnome-keyring, KWallet and alike)
// through libsecret. Each entry is one item with the attributes "service" (the program's
// service name) and "entry" (the entry name), in the default collection.

#include <string>

#include "credentials/credential_store.h"

namespace zx {

class SecretServiceStore final : public CredentialStore {
public:
    // Tests give a service name of their own so that they never meet the program's items.
    explicit SecretServiceStore(std::string service = std::string(kCredentialService));

    Result<void> open(std::string_view entry) override;
    Result<std::optional<std::string>> read(std::string_view entry) override;
    Result<void> write(std::string_view entry, std::string_view secret) override;
    Result<bool> remove(std::string_view entry) override;

private:
    std::string m_service;
};

}  // namespace zx
