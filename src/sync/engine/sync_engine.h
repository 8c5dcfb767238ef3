#pragma once
// The synchronisation pass and its schedule. A pass sends the local changes (positions,
// favourites and play events in one push, then the last channel and the preferences text), pulls
// the server's changes page by page, merges them into the sync store and records its outcome in
// the store's bookkeeping (`lastErrorCode`, `lastErrorAt`, `lastPushAt`, `lastPullAt`,
// `pullCursor`).
//
// One pass runs at a time: `sync_run` asked while a pass runs waits for it to end and then for
// one more pass, which every caller that asked meanwhile shares; each caller gets the outcome of
// the pass that started after it asked. So a change made before asking is always in the pass
// whose outcome the caller gets.
//
// What a pass keeps of the store's own rules:
// - a pass belongs to the account it started with: once the store is another account's (someone
//   else signed in while a request was out) it drops what it received and writes nothing more;
// - a record is marked clean only when the server holds it: after a PUT when the server's answer
//   is the record sent (another answer is what the server kept, and replaces the stored record),
//   after a push when the server applied as many records as were sent. Otherwise the records of
//   that kind wait for the server's copies (`unconfirmed`), which the pull, started over from the
//   first change, brings; one changed during its request stays dirty for the next pass;
// - the outbox loses exactly the entries that were sent, found by their content;
// - a pulled record stamped more than 300 s after the local clock is stored stamped now + 300 s;
// - a new key from a pull respects the store's quotas (a clean tombstone makes room), while a
//   change of a stored key always applies;
// - a 401 answer renews the login once per pass and sends that request again once.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/auth_service.h"
#include "sync/client/sync_client.h"
#include "sync/sync_commands.h"
#include "sync/sync_store.h"
#include "util/result.h"
#include "util/runtime.h"

namespace zx {

inline constexpr size_t kSyncPushMediaStates = 200;
inline constexpr size_t kSyncPushFavorites = 200;
inline constexpr size_t kSyncPushHistory = 50;
inline constexpr int kSyncPullRequests = 10;
inline constexpr std::chrono::seconds kSyncFirstDelay{8};
inline constexpr std::chrono::seconds kSyncPeriod{900};
// How far after the local clock a pulled record's time may lie.
inline constexpr int64_t kSyncClockSkewSecs = 300;

struct SyncEngineOptions {
    SyncStoreService* store = nullptr;
    AuthService* auth = nullptr;
    SyncHttpClient* client = nullptr;
};

// What the passes share: the services they use and the queue of callers. The composition owns the
// one of the process (`App::sync_engine`).
class SyncEngine {
public:
    explicit SyncEngine(SyncEngineOptions options) : m_options(options) {}
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    SyncStoreService& store() { return *m_options.store; }
    AuthService& auth() { return *m_options.auth; }
    SyncHttpClient& client() { return *m_options.client; }
    Runtime& runtime() { return m_options.client->runtime(); }

    // Callers waiting for the pass after the running one.
    struct Batch {
        std::mutex lock;  // guards the members below
        std::optional<Result<bool>> outcome;
        std::vector<std::function<void(const Result<bool>&)>> waiters;
    };
    std::mutex& queue_lock() { return m_queue_lock; }
    // Under `queue_lock`.
    bool& running() { return m_running; }
    std::shared_ptr<Batch>& next() { return m_next; }
    size_t& next_callers() { return m_next_callers; }

private:
    SyncEngineOptions m_options;
    std::mutex m_queue_lock;  // guards m_running, m_next and m_next_callers
    bool m_running = false;
    std::shared_ptr<Batch> m_next;
    size_t m_next_callers = 0;
};

// How many callers wait for the pass after the running one.
size_t sync_waiting(SyncEngine& engine);

// One pass. true: it ran and recorded no failure; false: it did not run (nobody signed in,
// sharing off) or it recorded a failure (the code is in the store's `lastErrorCode`); an error:
// the store failed where the pass cannot go on (its message).
Task<Result<bool>> sync_run(SyncEngine& engine);

// Starts a pass that nobody waits for; only what it records in the store remains.
void sync_run_in_background(SyncEngine& engine);

// The pass as the page commands start it (`App::sync_pass`).
class SyncEnginePass final : public SyncPassRunner {
public:
    explicit SyncEnginePass(SyncEngine& engine) : m_engine(engine) {}
    Task<Result<bool>> run() override { return sync_run(m_engine); }

private:
    SyncEngine& m_engine;
};

// The copies of the login that a pass sends with; a renewal during the pass replaces them.
struct SyncPassLogin {
    SyncCredentials credentials;
    // Whether the pass has renewed the login already (it does so at most once).
    bool renewed = false;
};

// Waits 8 s, runs a pass, then runs one every 900 s from the end of that first pass, on the
// runtime's clock; a pass that outlasts the period is followed by the next at once. Never ends.
Task<void> sync_periodic_loop(SyncEngine& engine);

}  // namespace zx
