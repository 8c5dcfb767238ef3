#pragma once
// The sync store: positions, favourites, the last live channel, the preferences text and the
// outbox of play events, with the bookkeeping of the synchronisation pass. One process-wide
// `SyncStoreService` (App::sync_store) holds it in memory, reads "sync.json" from the data
// folder the first time it is needed and writes the file whole after each change.
//
// Every change follows one order: `sync_store_load`, `sync_store_lock`, change (setting `dirty`
// where it is a local change), release, `sync_store_save`. Readers take `sync_store_snapshot`.
//
// Locks, each the service's own (C++ mutexes are never left poisoned, so the operations have
// no lock failure):
// - `m_store_lock` guards the store; held only to look at or change it in memory, never
//   across file access, a load or a save.
// - `m_loaded_lock` guards the loaded flag and is held for the whole of a load, file access
//   included; a load takes the path lock and later the store lock under it, never both at once.
// - `m_path_lock` guards the cached path while it is worked out.
// - `m_save_lock` is held by a save from its copy of the store to the rename, so overlapping
//   saves never share a temporary file and the file ends at least as new as the later copy.
// Order: loaded, then path or store; save, then store, then path. Nothing takes the loaded or
// the save lock while holding the store lock.
//
// Called from command tasks and the synchronisation pass on the runtime's threads; each call
// blocks briefly (a load or a save does file work).

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sync/records.h"
#include "util/clock.h"
#include "util/result.h"

namespace zx {

inline constexpr const char* kSyncStoreFileName = "sync.json";
// A file that does not read as a store is moved to this name followed by the Unix time.
inline constexpr const char* kSyncStoreCorruptPrefix = "sync.json.corrupt-";
// The store of an account other than the signed-in one is kept under this name followed by the
// first 32 hexadecimal digits of the SHA-256 of its user id and ".json".
inline constexpr const char* kSyncStoreAccountPrefix = "sync.account-";
// The largest "sync.json" that is read; a larger one is refused like an unreadable file. No save
// writes a larger one: the change that would take the file past it is refused.
inline constexpr uint64_t kSyncStoreMaxFileBytes = 64ull << 20;

// Bookkeeping of the synchronisation pass.
struct LocalSyncState {
    int64_t pull_cursor = 0;
    int64_t last_pull_at = 0;
    int64_t last_push_at = 0;
    std::optional<std::string> last_error_code;
    int64_t last_error_at = 0;
    // Whether the program synchronises with the account server at all.
    bool share_enabled = true;
    // The account (its user id) whose records the store holds; none before the first pass of a
    // signed-in program. Written as "accountId" only when present.
    std::optional<std::string> account_id;
    // Records of the server's pull pages that did not read and were left out, all passes
    // together. Written as "skippedRecords" only when not 0.
    int64_t skipped_records = 0;

    bool operator==(const LocalSyncState&) const = default;
};

// The sync records with `dirty`: a local change that the server has not taken yet.
//
// Positions and favourites also carry `unconfirmed`: the record went out in a push that the
// server did not apply whole (its answer counts fewer records than were sent, and does not say
// which), so the server may hold another record under its key. Such a record stays dirty, is not
// sent again, and takes whatever the server holds at the pull (which starts over from the first
// change for it); when a whole pull has gone by without its key the server holds none, and it is
// sent again. Written as "unconfirmed" after "dirty", only when set.
struct LocalMediaState : MediaStateDto {
    using Record = MediaStateDto;
    bool dirty = false;
    bool unconfirmed = false;
    bool operator==(const LocalMediaState&) const = default;
};
struct LocalFavorite : FavoriteDto {
    using Record = FavoriteDto;
    bool dirty = false;
    bool unconfirmed = false;
    bool operator==(const LocalFavorite&) const = default;
};
struct LocalTvLastChannel : TvLastChannelDto {
    using Record = TvLastChannelDto;
    bool dirty = false;
    bool operator==(const LocalTvLastChannel&) const = default;
};
struct LocalPrefs : PrefsDto {
    using Record = PrefsDto;
    bool dirty = false;
    bool operator==(const LocalPrefs&) const = default;
};

// The whole store. The initial store (before any file is read) is the default value: version
// 0, the initial state, nothing else. Records are never deleted from the maps: a removal sets
// `removed_at` (a tombstone).
struct SyncStore {
    uint32_t version = 0;  // kept as read (1 for a file without it) and written back unchanged
    LocalSyncState state;
    std::map<std::string, LocalMediaState> media_state;  // key: media id
    std::map<std::string, LocalFavorite> favorites;      // key: favorite_key()
    std::optional<LocalTvLastChannel> tv_last_channel;
    std::optional<LocalPrefs> prefs;
    std::vector<HistoryDto> history_outbox;  // oldest first

    bool operator==(const SyncStore&) const = default;
};

// The favourites map's key: media id, "|", kind (one media id may be a favourite of two kinds).
std::string favorite_key(const FavoriteDto& f);

// "sync.json" as text: pretty, the seven members in order, maps in key order.
std::string sync_store_serialize(const SyncStore& store);
// Reads the text of "sync.json": every member optional with the initial store's values, unknown
// members skipped, null only for "tvLastChannel", "prefs" and "lastErrorCode", a member twice an
// error (a map key twice keeps its later record). Fails with the reader's message.
Result<SyncStore> sync_store_parse(std::string_view text);

// The last change the store refused because its file would have passed the size limit: the
// time (Unix seconds) and the message its save answered.
struct SyncStoreRefusal {
    int64_t at = 0;
    std::string message;
    bool operator==(const SyncStoreRefusal&) const = default;
};

class SyncStoreService;

// Exclusive access to the store until destroyed. Taking it counts as a change of the store (the
// holder may change it), so the next save writes the file.
class SyncStoreLock {
public:
    SyncStore& store() { return *m_store; }
    SyncStore* operator->() { return m_store; }
    SyncStore& operator*() { return *m_store; }
    // Names the change made under this holding, for `sync_store_save`.
    uint64_t change() const { return m_change; }

private:
    friend SyncStoreLock sync_store_lock(SyncStoreService& service);
    SyncStoreLock(std::unique_lock<std::mutex> lock, SyncStore* store, uint64_t change)
        : m_lock(std::move(lock)), m_store(store), m_change(change) {}
    std::unique_lock<std::mutex> m_lock;
    SyncStore* m_store;
    uint64_t m_change;
};

class SyncStoreService {
public:
    // `data_dir`: the application data folder, created at first use; `clock` gives the times
    // that the updates stamp and the name of a copy kept aside; `max_file_bytes`: the largest
    // file read and written.
    SyncStoreService(std::filesystem::path data_dir, Clock& clock, uint64_t max_file_bytes = kSyncStoreMaxFileBytes)
        : m_data_dir(std::move(data_dir)), m_clock(clock), m_max_file_bytes(max_file_bytes) {}
    SyncStoreService(const SyncStoreService&) = delete;
    SyncStoreService& operator=(const SyncStoreService&) = delete;

    // Whole seconds of the service's clock.
    int64_t now_secs() const { return static_cast<int64_t>(m_clock.now_unix_ms() / 1000); }

private:
    friend SyncStoreLock sync_store_lock(SyncStoreService&);
    friend Result<std::filesystem::path> sync_store_path(SyncStoreService&);
    friend Result<void> sync_store_load(SyncStoreService&);
    friend Result<void> sync_store_save(SyncStoreService&, uint64_t);
    friend Result<SyncStore> sync_store_snapshot(SyncStoreService&);
    friend Result<void> sync_store_bind_account(SyncStoreService&, const std::string&);
    friend std::optional<SyncStoreRefusal> sync_store_last_refusal(SyncStoreService&);

    const std::filesystem::path m_data_dir;
    Clock& m_clock;
    const uint64_t m_max_file_bytes;

    std::mutex m_store_lock;
    SyncStore m_store;  // guarded by m_store_lock
    // Counts the holdings of the store lock that may have changed the store; guarded by
    // m_store_lock.
    uint64_t m_generation = 0;
    // The last change refused for the file's size, kept for the process's life so that the
    // status can tell it whatever a pass records afterwards; guarded by m_store_lock.
    std::optional<SyncStoreRefusal> m_last_refusal;

    std::mutex m_loaded_lock;
    bool m_loaded = false;  // guarded by m_loaded_lock

    std::mutex m_path_lock;
    std::optional<std::filesystem::path> m_path;  // guarded by m_path_lock

    std::mutex m_save_lock;
    // The generation that the last successful save wrote (0: none); guarded by m_save_lock.
    uint64_t m_saved_generation = 0;
    // Changes taken back: the generations from `after`, excluded, to `upto`, included, were
    // dropped from memory (the file would have passed its size limit, or a change of account
    // that they were made on did not complete), and the save of each fails with `message`;
    // guarded by m_save_lock.
    struct TakenBack {
        uint64_t after = 0;
        uint64_t upto = 0;
        std::string message;
    };
    std::vector<TakenBack> m_refused;
};

SyncStoreLock sync_store_lock(SyncStoreService& service);

// The full path of "sync.json"; the data folder is created (with its parents) the first time.
// Fails with "app_data_dir: ..." or "mkdir sync: ..."; a failure caches nothing.
Result<std::filesystem::path> sync_store_path(SyncStoreService& service);

// Loads the store once per process. No file: the initial store. A file that cannot be looked up
// or read (permissions, I/O, not a regular file, over the size cap) fails with "read sync.json: "
// and is left alone, so that no save replaces it; the next load tries again. A file that reads
// but is not a store (not UTF-8, not JSON, not the store's shape) is moved aside (see
// kSyncStoreCorruptPrefix) with a line on the standard error stream, and the initial store is
// written in its place at once, so the next start neither fails nor keeps another copy; when it
// cannot be moved the load fails with "parse sync.json: " instead.
Result<void> sync_store_load(SyncStoreService& service);

// Writes the store to "sync.json" (loading it first, so that a save never writes the initial
// store over a file not read yet) through a flushed temporary file and a rename. A save whose
// caller's change a later save has already written writes nothing: saves that queue behind one
// another (changes from many tasks at once) cost one write, not one each. Fails with the
// load's messages, "write sync.json: " or "rename sync.json: "; the store in memory is kept and
// the next save writes it.
//
// A store whose file would pass the size limit is never written: the changes not saved yet are
// taken back (the store is read again from the file, which stays as it was) and the save, and
// every later save of a change taken back, fails with "sync.json dépasserait N octets :
// modification refusée". `change` (`SyncStoreLock::change` of the holding that made the
// caller's change) lets the save tell that its change was taken back before it ran; 0 stands for
// whatever the store holds now.
Result<void> sync_store_save(SyncStoreService& service, uint64_t change = 0);

// A deep copy of the whole store, after loading it.
Result<SyncStore> sync_store_snapshot(SyncStoreService& service);

// The last change refused because the file would have passed its size limit, if any since the
// process started. Nothing else tells of it once the refused command has answered: the store
// holds no trace of a change it could not keep.
std::optional<SyncStoreRefusal> sync_store_last_refusal(SyncStoreService& service);

// Binds the store to the signed-in account `user_id`, so that one account's records never reach
// another account. A store of no account yet (what was made before the first sign-in) becomes
// this account's. The store of another account is written aside (kSyncStoreAccountPrefix) and
// this account's own store comes back from its file, or the initial store when there is none.
// Fails with the load's and save's messages or one that names the account's file
// ("read sync.account-<hash>.json: ..."), the store unchanged.
Result<void> sync_store_bind_account(SyncStoreService& service, const std::string& user_id);

}  // namespace zx
