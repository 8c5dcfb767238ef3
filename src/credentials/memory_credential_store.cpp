/*
 * Keeps secrets in a map behind one mutex and gives each store operation a failure text that a
 * test can switch on. An operation checks its text before it touches the map, so a refusal changes
 * nothing and is not counted as a write. The test controls work on the same map but ignore the
 * failure texts, so a test can seed or inspect entries while the store refuses.
 */
#include "credentials/memory_credential_store.h"

namespace zx {

Result<void> MemoryCredentialStore::open(std::string_view) {
    std::lock_guard l(m_lock);
    if (m_open_error) return make_error(*m_open_error);
    return {};
}

Result<std::optional<std::string>> MemoryCredentialStore::read(std::string_view entry) {
    std::lock_guard l(m_lock);
    if (m_read_error) return make_error(*m_read_error);
    auto it = m_entries.find(entry);
    // A missing entry is a success holding an empty optional, distinct from the error above.
    if (it == m_entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

Result<void> MemoryCredentialStore::write(std::string_view entry, std::string_view secret) {
    std::lock_guard l(m_lock);
    if (m_write_error) return make_error(*m_write_error);
    m_entries.insert_or_assign(std::string(entry), std::string(secret));
    // Counts a write even when it stores the same secret again; set_entry and remove leave the
    // count alone.
    ++m_writes;
    return {};
}

Result<bool> MemoryCredentialStore::remove(std::string_view entry) {
    std::lock_guard l(m_lock);
    if (m_remove_error) return make_error(*m_remove_error);
    auto it = m_entries.find(entry);
    if (it == m_entries.end()) return false;
    m_entries.erase(it);
    return true;
}

void MemoryCredentialStore::set_entry(const std::string& entry, std::string secret) {
    std::lock_guard l(m_lock);
    m_entries.insert_or_assign(entry, std::move(secret));
}

std::optional<std::string> MemoryCredentialStore::entry(const std::string& entry) const {
    std::lock_guard l(m_lock);
    auto it = m_entries.find(entry);
    if (it == m_entries.end()) return std::nullopt;
    return it->second;
}

// An empty optional makes open succeed again; the three setters below work the same way.
void MemoryCredentialStore::fail_open(std::optional<std::string> e) {
    std::lock_guard l(m_lock);
    m_open_error = std::move(e);
}
void MemoryCredentialStore::fail_read(std::optional<std::string> e) {
    std::lock_guard l(m_lock);
    m_read_error = std::move(e);
}
void MemoryCredentialStore::fail_write(std::optional<std::string> e) {
    std::lock_guard l(m_lock);
    m_write_error = std::move(e);
}
void MemoryCredentialStore::fail_remove(std::optional<std::string> e) {
    std::lock_guard l(m_lock);
    m_remove_error = std::move(e);
}

int MemoryCredentialStore::writes() const {
    std::lock_guard l(m_lock);
    return m_writes;
}

}  // namespace zx
