#pragma once
// What closing the main window does ("background.close-behavior") and the pending-work rule
// of "tray-if-pending".

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/pending_work.h"
#include "util/json.h"

namespace zx {

enum class CloseBehavior { Exit, TrayAlways, TrayIfPending };

inline constexpr const char* kCloseBehaviorKey = "background.close-behavior";

// "tray-always" and "tray-if-pending", exactly, read as themselves; any other text is Exit.
CloseBehavior close_behavior_from_text(std::string_view text);
const char* close_behavior_text(CloseBehavior b);
CloseBehavior read_close_behavior(const SettingsStore& store);
// True once the user chose what a close does: the setting holds one of the three texts the program
// writes. Absent (after the first-run wizard) it reads as Exit all the same.
bool close_behavior_chosen(const SettingsStore& store);

// True when a reminder of "reminders.entries" starts after `now_secs`.
bool reminders_pending(const SettingsStore& store, uint64_t now_secs);
// The whole pending-work condition of the close policy: a recording still scheduled or being
// recorded that ends after `now_secs` (whenever it starts), or a reminder to come.
bool app_has_pending_work(App& app, uint64_t now_secs);
// True when a recording is under way or still to come and ends after `now_secs`: what a quit
// would stop or lose.
bool recordings_pending(App& app, uint64_t now_secs);

// The pending task a close question is about, as the pages word it: a recording under way
// {"kind": "recording", "running": true, "startSecs", "endSecs"}, with "next": {"kind",
// "startSecs"} naming the earliest task still to come when there is one; else the earliest start
// of a recording to come or of a reminder {"kind": "recording" or "reminder", "running": false,
// "startSecs", "endSecs"} (a reminder's end is its start). Null when nothing is pending. Without
// `with_reminders`, recordings only. A quit does not stop a recording under way (its ffmpeg records
// on to the end, and the next start lists the file); it loses only what is still to come.
json next_pending_task(App& app, uint64_t now_secs, bool with_reminders = true);

}  // namespace zx
