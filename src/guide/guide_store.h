#pragma once
// The programme guide on disk: one SQLite database per provider server in "epg-db", and the
// one process-wide slot (`GuideStore`, the EPG_DB lock) that holds the database of the server
// whose guide was loaded last. The XMLTV load is the only writer; the guide queries, the
// channel matching and the remote control read through `GuideStore::with_open`.
//
// Locking: `GuideStore::m_lock` guards the open server and its connection. It is held only for
// short database work (an open with its migration steps, one whole-guide write, one read) and
// never while a guide downloads or parses. Functions that take a `sqlite::Database&` expect the
// caller to hold the lock; the GuideStore methods take it themselves.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "storage/sqlite.h"
#include "util/clock.h"
#include "util/json.h"
#include "util/result.h"

namespace zx {

class GuideIdLookup;

// One guide programme; times in Unix seconds.
struct GuideProgram {
    std::string channel;
    int64_t start = 0;
    int64_t stop = 0;
    std::string title;
    std::string desc;
    bool operator==(const GuideProgram&) const = default;
};

// One guide programme as a result row holds it: the texts point into the row and are valid until
// the statement steps again.
struct GuideProgramRow {
    std::string_view channel;
    int64_t start = 0;
    int64_t stop = 0;
    std::string_view title;
    std::string_view desc;
};

// {channelId, start, stop, title, desc}; `desc` is left out when empty.
json guide_program_to_json(const GuideProgram& program);
json guide_program_to_json(GuideProgram&& program);
// Appends the same JSON form as text, byte for byte what `guide_program_to_json(...).dump()` and
// the answers to the pages write.
void guide_program_append_json(std::string& out, const GuideProgramRow& program);
// The legacy cache's form: the four first keys required, `desc` optional, integers for times,
// a repeated key refused, other keys skipped.
Result<GuideProgram> guide_program_from_json(const json& value);

// The guide grouped by channel. The programmes' own `channel` field is not used: the group's
// id is what is stored, which saves a copy of the id per programme in large guides.
struct GuideChannelPrograms {
    std::string channel;
    std::vector<GuideProgram> programmes;
};
using Guide = std::vector<GuideChannelPrograms>;

// A channel of the guide's own list: its id, its names (aliases included) and its place in the
// document. Kept so that channels can be found by name.
struct GuideChannel {
    std::string id;
    std::vector<std::string> display_names;
    std::optional<std::string> icon;
};

struct GuideStats {
    int64_t channels_count = 0;
    int64_t programs_count = 0;
    int64_t updated_at = 0;
};

// The server with every trailing "/" removed; nothing else changes.
std::string guide_normalize_server(std::string_view server);
// Lower-case hex of the first 8 bytes of SHA-256(normalised server), then ".sqlite".
std::string guide_db_file_name(std::string_view normalised_server);

// Opens a guide database file: WAL journal, synchronous NORMAL, then the schema.
Result<sqlite::Database> guide_db_open_file(const std::filesystem::path& file);

// Whether the file's pages are read through a memory map (as opened) or through SQLite's own
// small cache. Reads that sweep much of the file (the channel ids of the whole guide) go without
// the map: the system maps the pages around each one read, and all of them stay resident in the
// process after the sweep. Turning the map off drops it; the next reads map pages again as they
// come. Called with the slot's lock held.
void guide_db_set_mapped(sqlite::Database& db, bool mapped);

// The same, for a file the guide load depends on: anything but a regular file is refused before
// SQLite opens it, and so is a file whose tables cannot be read. On failure `damaged` says whether
// the file itself was found unusable (not a regular file, one this user may not read or write, a
// header or length that do not hold, SQLite's answer that it is damaged or not a database), as
// against a failure of the moment (full disk, no free descriptor, busy, I/O error) that says
// nothing of the file.
Result<sqlite::Database> guide_db_open_file_checked(const std::filesystem::path& file, bool& damaged);
// SQLite's quick check of the whole file: an error when it finds damage or cannot run. On failure,
// `damaged` (when given) says whether the check found damage rather than failing to run.
Result<void> guide_db_quick_check(sqlite::Database& db, bool* damaged = nullptr);

// Replaces the whole guide in one transaction, keeping the migration marks and read counters
// of the meta row. `now_ms` gives `updated_at`. Programmes are stored as given; the channel list
// replaces the stored one (a repeated id keeps its first entry) and gives `channels_count`.
Result<void> replace_all(sqlite::Database& db, int64_t now_ms, const std::vector<GuideProgram>& programmes);
Result<void> replace_all(sqlite::Database& db, int64_t now_ms, const Guide& guide,
                         const std::vector<GuideChannel>& channels = {});

std::optional<GuideStats> guide_db_read_stats(sqlite::Database& db);
Result<void> bump_read_success(sqlite::Database& db, int64_t now_ms);
Result<void> mark_migrated(sqlite::Database& db, int64_t at_ms, int64_t bytes);
Result<void> mark_db_verified(sqlite::Database& db, int64_t now_ms);
// Deletes the legacy cache file when present, then records the deletion time.
Result<void> mark_legacy_json_deleted(sqlite::Database& db, const std::filesystem::path& legacy_file, int64_t now_ms);

// Maps a row selected as (channel_id, start, end, title, COALESCE(desc_text, '')).
Result<GuideProgram> guide_db_row_to_program(const sqlite::Statement& row);
// The same mapping and checks, without copying the texts out of the row.
Result<GuideProgramRow> guide_db_row_view(const sqlite::Statement& row);
// Every programme stored under exactly `channel`, by start.
Result<std::vector<GuideProgram>> all_for_channel(sqlite::Database& db, std::string_view channel);
// The same rows, each handed to `visit` as it is read (with all_for_channel's errors); a failure
// can come after some rows were visited.
Result<void> each_for_channel(sqlite::Database& db, std::string_view channel,
                              const std::function<void(const GuideProgramRow&)>& visit);

// The meta row's counters and marks that the legacy steps look at.
struct GuideMetaMarks {
    int64_t successful_db_reads_count = 0;
    std::optional<int64_t> migrated_at_ms;
    std::optional<int64_t> db_verified_at_ms;
    std::optional<int64_t> legacy_json_deleted_at_ms;
    std::optional<int64_t> legacy_json_bytes;
};
Result<GuideMetaMarks> guide_db_read_marks(sqlite::Database& db);

// The EPG_DB slot.
class GuideStore {
public:
    GuideStore(std::filesystem::path data_dir, Clock& clock);

    // Makes the slot hold the database of `normalised_server`: reuses it when already open,
    // else opens it (with the legacy migration and clean-up steps) and replaces the previous
    // one. A file found damaged is set aside as "<name>.damaged" (one copy, the latest) and an
    // empty database takes its place; a failure that says nothing of the file (full disk, no free
    // descriptor, busy, I/O error) leaves it in place and is answered. A failure keeps what the
    // slot held.
    Result<void> open_for_server(const std::string& normalised_server);

    // When the open database of `normalised_server` fails SQLite's quick check, sets it aside as
    // `open_for_server` does and opens an empty one in its place: true when it did. A check that
    // cannot run (full disk, I/O error, busy) leaves the file and answers the error. For the load
    // and the readers, after a read or a write of the guide failed.
    Result<bool> rebuild_if_damaged(const std::string& normalised_server);

    // For a reader whose statement SQLite answered with damage (`db.last_error_is_damage()`, asked
    // under the lock right after the failure): runs the load's check on the open database and,
    // when it confirms the damage, the rebuild (one ".damaged" copy, an empty guide that the next
    // load fills). Answers the message that tells the reader's caller. Called without the lock.
    Error damaged_read(const std::string& read_error);

    // Closes the open database unless it belongs to `active_server` (after normalisation).
    // Called when the active provider changes, so that no reader answers from the previous
    // provider's guide; nothing (no active source) closes it too.
    void forget_unless(const std::optional<std::string>& active_server);

    // Told by the source commands after every change of the active provider (nothing: no
    // active source). From then on the readers answer nothing from a database that is not the
    // active provider's, even before the next load opens the right one. Defined here so that the
    // source commands need no link to the guide library.
    void note_active_server(const std::optional<std::string>& server) {
        std::lock_guard lock(m_active_lock);
        m_active_known = true;
        m_active_server.reset();
        if (server) {
            std::string_view s = *server;
            while (!s.empty() && s.back() == '/') s.remove_suffix(1);
            m_active_server = std::string(s);
        }
    }

    // The exact step of the matching for the open guide (`GuideIdLookup`): worked out once for
    // each guide and shared by every reader until a load or another provider changes it; an
    // empty lookup when no guide of the active provider is open. Defined with the matching.
    std::shared_ptr<const GuideIdLookup> id_lookup();

    // (channels_count, programs_count, updated_at) of the open database, or nothing.
    std::optional<GuideStats> stats();
    // Counts one successful load on the open database; errors are dropped.
    void note_read_success();

    // Runs `fn(sqlite::Database&)` under the lock when a database is open and belongs to the
    // active provider; nothing otherwise. For the readers (queries, matching, remote control).
    template <typename Fn>
    auto with_open(Fn&& fn) -> std::optional<std::invoke_result_t<Fn, sqlite::Database&>>;

    // The same, but only when the open database is the one of `normalised_server`: a load
    // never reads or writes another server's guide, even when a load for another server ran
    // in between its steps.
    template <typename Fn>
    auto with_server(const std::string& normalised_server, Fn&& fn)
        -> std::optional<std::invoke_result_t<Fn, sqlite::Database&>>;

    // The server whose database is open ("" when none).
    std::string open_server();

    int64_t now_unix_ms() const;
    const std::filesystem::path& data_dir() const { return m_data_dir; }
    // "epg-cache.json" in the data folder, created when missing.
    Result<std::filesystem::path> legacy_cache_path() const;

private:
    // Whether the open database may answer readers (called with m_lock held).
    bool open_is_active() {
        std::lock_guard lock(m_active_lock);
        return !m_active_known || (m_active_server && *m_active_server == m_server);
    }
    // Moves `file` and its journal files aside (called with m_lock held, the file closed).
    Result<void> set_aside(const std::filesystem::path& file, const std::string& reason);
    void migrate_legacy_cache(sqlite::Database& db, const std::string& normalised_server);
    void clean_up_legacy_cache(sqlite::Database& db);

    std::filesystem::path m_data_dir;
    Clock& m_clock;
    std::mutex m_lock;  // EPG_DB: guards m_server and m_db
    std::string m_server;
    std::optional<sqlite::Database> m_db;
    // Changes whenever the open database or its guide may have changed (an open, a close, a
    // load's step), so that what is worked out from the guide is worked out again.
    uint64_t m_generation = 0;
    std::shared_ptr<const GuideIdLookup> m_ids;  // of m_ids_generation
    uint64_t m_ids_generation = 0;
    // The active provider as the source commands last told it; taken after m_lock when both are.
    std::mutex m_active_lock;
    bool m_active_known = false;
    std::optional<std::string> m_active_server;
};

template <typename Fn>
auto GuideStore::with_open(Fn&& fn) -> std::optional<std::invoke_result_t<Fn, sqlite::Database&>> {
    std::lock_guard lock(m_lock);
    if (!m_db || !open_is_active()) return std::nullopt;
    return fn(*m_db);
}

template <typename Fn>
auto GuideStore::with_server(const std::string& normalised_server, Fn&& fn)
    -> std::optional<std::invoke_result_t<Fn, sqlite::Database&>> {
    std::lock_guard lock(m_lock);
    if (!m_db || m_server != normalised_server) return std::nullopt;
    ++m_generation;  // the load's steps may change the guide
    return fn(*m_db);
}

}  // namespace zx
