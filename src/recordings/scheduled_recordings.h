#pragma once
// Scheduled recordings: the record of one entry, its repetition rule, the table of every entry
// (`ScheduledTable`, `App::scheduled`) and its file "scheduled_recordings.json" in the data folder.
//
// The file holds {"version": n, "items": {id: entry}} with two-space indentation. The stream
// address of an entry carries the provider's user name and password, so the file holds it sealed
// (XChaCha20-Poly1305 under a random key kept in the credential store, entry
// `kScheduledKeyEntry`) as "zxsealed1:" followed by Base64 of the nonce and the cipher text; an
// address in the clear (a file written by hand or by an older build) is read as it is and sealed
// at the next save. Without a credential store the save fails with the store's error: an address
// is never written in the clear. An entry whose sealed address cannot be opened (another user's
// file, a deleted key) keeps its sealed text, is marked "failed" and is never started. Beyond the
// twelve keys of every entry, "endNote", "failCause" and "jobProcess" are written when set.
//
// Locks: the table's mutex is held only to look up, copy or change entries; the save mutex
// orders saves (the copy is taken inside it, so the file always ends with the latest table);
// the key mutex guards the key read from the credential store. Never two at once, except the
// table's inside the save's, briefly, to copy.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pending_work.h"
#include "util/child_process.h"
#include "util/json.h"
#include "util/result.h"

namespace zx {

class CredentialStore;

inline constexpr const char* kScheduledFileName = "scheduled_recordings.json";
inline constexpr std::string_view kScheduledKeyEntry = "scheduled-recordings-key";
inline constexpr std::string_view kSealedUrlPrefix = "zxsealed1:";
// Finished entries older than this are dropped when the table is loaded.
inline constexpr int64_t kScheduledKeepFinishedSecs = 604800;
// The refusal of an entry that another one already records (see `ScheduledTable::add`).
inline constexpr std::string_view kScheduledAlreadyScheduled =
    "Déjà programmé : cette chaîne est déjà enregistrée sur ce créneau";

enum class ScheduledStatus { Scheduled = 0, Recording = 1, Completed = 2, Cancelled = 3, Failed = 4 };

inline bool scheduled_is_finished(ScheduledStatus s) { return static_cast<int>(s) > 1; }
std::string_view scheduled_status_name(ScheduledStatus s);

struct Recurrence {
    enum class Kind { Daily, Weekdays, Weekly };
    Kind kind = Kind::Daily;
    std::vector<uint8_t> days;  // Weekly only: ISO weekdays, 1 = Monday .. 7 = Sunday
    bool operator==(const Recurrence&) const = default;
};

// How a recording ended before its planned end, beside the `error` text that says it in French:
// the pages say it in the user's language from these.
struct EndNote {
    enum class Kind { StoppedByUser, Interrupted, CutByLimit };
    Kind kind = Kind::Interrupted;
    int64_t at = 0;  // the file's last write, Unix seconds
    bool operator==(const EndNote&) const = default;
};

// Why an entry failed, beside the `error` text that says it in French: the pages say it in the
// user's language from this.
enum class FailCause {
    NothingStarted,   // the entry was judged without a job ever started for it
    NothingRecorded,  // the stream sent nothing
    Missed,           // the program was not running during the window
    FfmpegMissing,    // the start found no ffmpeg
    StartFailed,      // the start failed otherwise (`error` holds its message)
    UrlUnreadable,    // the stream's address could not be opened from the file
};

struct ScheduledRecording {
    std::string id;
    int64_t stream_id = 0;
    std::string channel_name;
    std::string program_title;
    std::string url;
    int64_t start_secs = 0;
    int64_t end_secs = 0;
    ScheduledStatus status = ScheduledStatus::Scheduled;
    std::optional<std::string> active_job_id;
    std::optional<std::string> error;
    std::optional<Recurrence> recurrence;
    std::optional<std::string> parent_id;
    // Written only when set ("endNote", "failCause", "jobProcess"), read leniently: a file of an
    // older build lacks them, and one of them that does not read leaves the entry without it.
    std::optional<EndNote> end_note;
    std::optional<FailCause> fail_cause;
    // The ffmpeg of the entry's job, so that a cancel after a restart of the program can stop it.
    std::optional<ProcessIdentity> job_process;
    // `url` is still the sealed text of the file: it could not be opened.
    bool url_sealed = false;
    bool operator==(const ScheduledRecording&) const = default;

    // The id of the first entry of its series.
    const std::string& series_root() const { return parent_id ? *parent_id : id; }
};

// Whether `a` and `b` would record the same thing: both waiting or recording, the same stream of
// the same provider account (the address up to its last "/", so that the container asked for does
// not count), and windows that share at least one second (one that ends when the other starts
// does not).
bool scheduled_same_recording(const ScheduledRecording& a, const ScheduledRecording& b);

// The compact form of the commands and events (the address in the clear).
json scheduled_recording_json(const ScheduledRecording& entry);
json scheduled_list_json(const std::vector<ScheduledRecording>& entries);

// Reads one entry: the first eight keys are required, the last four may be absent or null,
// other keys are ignored. Integers must be whole JSON integers in range; a weekly rule needs its
// "days" (0 to 255 each). The error names the fault ("missing field `url`", ...).
Result<ScheduledRecording> scheduled_recording_from_json(const json& value);

// The address sealing, with its key in the credential store. The calls block.
class UrlSealer {
public:
    explicit UrlSealer(CredentialStore& store) : m_store(store) {}
    // Seals `url`, making the key on first need. Fails with "Keyring : " and the store's error.
    Result<std::string> seal(std::string_view url);
    // Opens a sealed text; fails when there is no key or the text does not open with it.
    Result<std::string> open(std::string_view sealed);

private:
    Result<std::optional<std::string>> key(bool make);
    CredentialStore& m_store;
    std::mutex m_lock;  // guards m_key
    std::optional<std::string> m_key;
};

class ScheduledTable final : public PendingWork {
public:
    using Emit = std::function<void(const std::string& event, const json& payload)>;
    struct Options {
        std::filesystem::path data_dir;
        CredentialStore* credentials = nullptr;
        std::function<int64_t()> now_secs;
        Emit emit;  // to every window; may be empty
    };
    explicit ScheduledTable(Options options);

    // Reads the file once (later calls return at once; concurrent ones wait for the first):
    // finished entries ended more than a week ago are dropped, and the file is then written
    // again. Entries are keyed by their `id`, whatever their key in "items" (of two entries with
    // one id, the one filed under it stays). A missing or unusable file gives an empty table; an
    // entry that does not read, or loses its id to another, is left out and the others kept, and
    // the file is set aside as
    // "scheduled_recordings.json.corrupt-<secs>" before the next save replaces it. Blocks
    // (file, credential store): call it on the blocking pool.
    void load();
    bool loaded() const;

    // Writes the whole table, addresses sealed, 0600. A table larger than its reader takes is
    // not written ("scheduled_recordings.json dépasserait 16777216 octets : modification
    // refusée"). Blocks.
    Result<void> save();

    std::vector<ScheduledRecording> snapshot() const;
    std::optional<ScheduledRecording> find(const std::string& id) const;
    // Runs `change` on the entries under the table's lock.
    void update(const std::function<void(std::map<std::string, ScheduledRecording>&)>& change);
    // Inserts `entry` under its id; gives the entry it replaced.
    std::optional<ScheduledRecording> put(const ScheduledRecording& entry);
    // As `put`, for an entry that someone asks for: refused with `kScheduledAlreadyScheduled`
    // while another entry records the same thing (`scheduled_same_recording`), so that a request
    // sent twice (a double tap, a phone and the desktop at once) makes one entry and one job. The
    // check and the insertion are one step under the lock. An entry under the same id is
    // replaced, as by `put`.
    Result<std::optional<ScheduledRecording>> add(const ScheduledRecording& entry);
    // Replaces the entry of `copy.id` by `updated` only while it is still equal to `copy`, and
    // puts `next` (the following occurrence of its series) in the same change: a page that lists
    // the entries, or a cancel of the series, meets both changes or neither.
    bool replace_if_unchanged(const ScheduledRecording& copy, const ScheduledRecording& updated,
                              const std::optional<ScheduledRecording>& next = std::nullopt);
    // Removes every finished entry and gives them.
    std::vector<ScheduledRecording> remove_finished();
    // Puts entries back as they were before a change whose save failed: each id to its former
    // entry, or out of the table when it had none.
    void revert(const std::map<std::string, std::optional<ScheduledRecording>>& before);
    uint32_t version() const;

    // "dvr-scheduled-changed" with every entry.
    void emit_changed() const;
    void emit(const std::string& event, const json& payload) const;
    int64_t now_secs() const { return m_options.now_secs(); }

    // The close policy's view.
    std::vector<PendingRecording> scheduled_recordings() override;

    std::filesystem::path path() const { return m_options.data_dir / kScheduledFileName; }

private:
    Options m_options;
    UrlSealer m_sealer;
    mutable std::mutex m_lock;  // guards m_version, m_items and m_loaded
    uint32_t m_version = 0;
    std::map<std::string, ScheduledRecording> m_items;
    bool m_loaded = false;
    std::mutex m_load_lock;  // one load
    std::mutex m_save_lock;  // one save at a time; guards m_set_aside
    bool m_set_aside = false;
};

}  // namespace zx
