#pragma once
// A credential store kept in memory, for tests: it counts writes so that a test can tell
// whether an operation wrote, and it can be told to refuse, like a locked or absent keyring.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "credentials/credential_store.h"

namespace zx {

class MemoryCredentialStore final : public CredentialStore {
public:
    Result<void> open(std::string_view entry) override;
    Result<std::optional<std::string>> read(std::string_view entry) override;
    Result<void> write(std::string_view entry, std::string_view secret) override;
    Result<bool> remove(std::string_view entry) override;

    // Test controls. A set failure text makes the matching operations fail with it.
    void set_entry(const std::string& entry, std::string secret);
    std::optional<std::string> entry(const std::string& entry) const;
    void fail_open(std::optional<std::string> error);
    void fail_read(std::optional<std::string> error);
    void fail_write(std::optional<std::string> error);
    void fail_remove(std::optional<std::string> error);
    int writes() const;

private:
    mutable std::mutex m_lock;  // guards every member below
    std::map<std::string, std::string, std::less<>> m_entries;
    std::optional<std::string> m_open_error, m_read_error, m_write_error, m_remove_error;
    int m_writes = 0;
};

}  // namespace zx
