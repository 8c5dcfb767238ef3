#pragma once
// The operating system's credential store, as the program uses it: one secret text per entry
// name, under the service "Zephyrix Desktop". Provider accounts, the account session and the
// recording key live here. The back end is the Secret Service over libsecret
// (SecretServiceStore); tests use MemoryCredentialStore.
//
// There is no fallback: when the store does not answer, the operation fails with a message
// that says why, and nothing is ever written to a file instead.
//
// Every call may block (D-Bus round trips, an unlock prompt of the desktop's keyring): call
// them from the runtime's blocking pool. Implementations are safe to call from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zx {

inline constexpr std::string_view kCredentialService = "Zephyrix Desktop";

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // Checks that the store answers and can hold the entry. The error is the store's own
    // explanation (callers put their prefix, "Keyring : ", in front).
    virtual Result<void> open(std::string_view entry) = 0;
    // The entry's secret, or nothing when there is no such entry.
    virtual Result<std::optional<std::string>> read(std::string_view entry) = 0;
    // Creates the entry or replaces its secret.
    virtual Result<void> write(std::string_view entry, std::string_view secret) = 0;
    // Deletes the entry; gives false when there was none.
    virtual Result<bool> remove(std::string_view entry) = 0;
};

}  // namespace zx
