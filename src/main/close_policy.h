#pragma once
// What closing the main window does ("background.close-behavior") and the pending-work rule
// of "tray-if-pending".

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/pending_work.h"

namespace zx {

enum class CloseBehavior { Exit, TrayAlways, TrayIfPending };

// "tray-always" and "tray-if-pending", exactly, read as themselves; any other text is Exit.
CloseBehavior close_behavior_from_text(std::string_view text);
const char* close_behavior_text(CloseBehavior b);
CloseBehavior read_close_behavior(const SettingsStore& store);

// True when a reminder of "reminders.entries" starts after `now_secs`.
bool reminders_pending(const SettingsStore& store, uint64_t now_secs);
// The whole pending-work condition of the close policy: a recording still scheduled or being
// recorded that ends after `now_secs` (whenever it starts), or a reminder to come.
bool app_has_pending_work(App& app, uint64_t now_secs);

}  // namespace zx
