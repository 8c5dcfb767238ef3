#pragma once
// A whole film or series catalogue read from the provider once and kept, prepared for what its
// user does with it (the desktop's grids search it, the phone's searches filter it): one kept
// catalogue per kind, for one account at a time. Another account (the active source changed,
// or its login) reads it again; so does a caller that asks for a reload, and, when a lifetime is
// given, a catalogue older than that, so that new films show up without a restart. A caller
// that finds a reading under way waits for it instead of starting another.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sources/source.h"
#include "util/clock.h"
#include "util/result.h"

namespace zx {

template <typename Prepared>
class KeptCatalogues {
public:
    // Reads the catalogue of `kind` for the account and prepares it. Blocks (a provider call).
    using Read = std::function<Result<std::shared_ptr<const Prepared>>(const XtreamCredentials&, const std::string&)>;

    // Without a clock, a catalogue is kept until another account or a reload replaces it.
    explicit KeptCatalogues(Read read, Clock* clock = nullptr, std::chrono::steady_clock::duration lifetime = {})
        : m_read(std::move(read)), m_clock(clock), m_lifetime(lifetime) {}

    // The kept catalogue of `kind` for `creds`, read when there is none for that account, when it
    // has outlived its lifetime, or when `reload` asks for one read after this call (a reading
    // that finished while this call waited for it counts). Blocks: call it off the main thread.
    Result<std::shared_ptr<const Prepared>> get(const XtreamCredentials& creds, const std::string& kind,
                                                bool reload = false) {
        const std::string account = creds.server + '\n' + creds.username + '\n' + creds.password;
        Slot* slot = nullptr;
        uint64_t seen = 0;
        {
            std::lock_guard lock(m_mutex);
            auto& owned = m_slots[kind];
            if (!owned) owned = std::make_unique<Slot>();
            slot = owned.get();
            seen = slot->reads;
            if (!reload && usable(*slot, account)) return slot->catalogue;
        }
        std::lock_guard reading(slot->reading);
        {
            std::lock_guard lock(m_mutex);
            if (usable(*slot, account) && (!reload || slot->reads > seen)) return slot->catalogue;
        }
        auto catalogue = m_read(creds, kind);
        if (!catalogue) return catalogue.take_error();
        std::lock_guard lock(m_mutex);
        slot->catalogue = *catalogue;
        slot->account = account;
        if (m_clock) slot->read_at = m_clock->now_monotonic();
        ++slot->reads;
        return std::move(*catalogue);
    }

private:
    struct Slot {
        std::mutex reading;
        std::string account;
        std::shared_ptr<const Prepared> catalogue;
        std::chrono::steady_clock::time_point read_at;
        uint64_t reads = 0;
    };

    // Called under m_mutex.
    bool usable(const Slot& slot, const std::string& account) const {
        if (!slot.catalogue || slot.account != account) return false;
        return !m_clock || m_clock->now_monotonic() - slot.read_at < m_lifetime;
    }

    Read m_read;
    Clock* m_clock;
    std::chrono::steady_clock::duration m_lifetime;
    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<Slot>> m_slots;
};

}  // namespace zx
