#pragma once
// The commands of the synchronised watch state: positions, favourites, the last channel, the
// preferences text, the status and sharing switch, a pass on demand, and the profile file.
// All are tasks; the store's file work runs on the blocking pool. While somebody is signed in,
// each command first binds the store to that account (as a pass does), so that after a change of
// account no command reads or changes the previous account's records.

#include <string>
#include <string_view>

#include "sync/sync_store.h"
#include "util/result.h"
#include "util/runtime.h"

namespace zx {

class CommandTable;

// One synchronisation pass with the account server, as the commands start it
// (`App::sync_pass`). Until the program has one, the commands behave as with nobody signed in:
// `sync_run_now` answers false and the changes wait in the store.
class SyncPassRunner {
public:
    virtual ~SyncPassRunner() = default;
    // True when the pass ran to its end without recording an error; false when it did not run
    // (nobody signed in, sharing off) or recorded an error; the message of a pass that failed.
    virtual Task<Result<bool>> run() = 0;
};

// A record stamped later than this many seconds after the local clock is stored with the
// local time plus that margin, so that an imported file cannot pin a key against every later
// change.
inline constexpr int64_t kImportFutureMarginSecs = 300;

// The profile text of the store: pretty, members in a fixed order, no final newline.
std::string sync_profile_export(const SyncStore& store, int64_t exported_at);

struct ImportStats {
    size_t media_state = 0;
    size_t favorites = 0;
    bool tv_last_channel = false;
    bool prefs = false;
};

// Reads the profile text and merges it into the store by the store's update rules, under one
// holding of the store lock, then saves once. Fails before any change on a text that is not a
// profile ("parse_export: ...", "not_a_zephyrix_profile", "unsupported_version_N"), and with the
// save's message when the final save fails.
Result<ImportStats> sync_profile_import(SyncStoreService& service, std::string_view text);

void register_sync_commands(CommandTable& table);

}  // namespace zx
