#include "main/close_policy.h"

#include "storage/settings_store.h"
#include "util/json.h"

#include <cstdint>

namespace zx {

CloseBehavior close_behavior_from_text(std::string_view text) {
    if (text == "tray-always") return CloseBehavior::TrayAlways;
    if (text == "tray-if-pending") return CloseBehavior::TrayIfPending;
    return CloseBehavior::Exit;
}

const char* close_behavior_text(CloseBehavior b) {
    switch (b) {
    case CloseBehavior::TrayAlways:
        return "tray-always";
    case CloseBehavior::TrayIfPending:
        return "tray-if-pending";
    case CloseBehavior::Exit:
        break;
    }
    return "exit";
}

CloseBehavior read_close_behavior(const SettingsStore& store) {
    auto v = store.get("background.close-behavior");
    return close_behavior_from_text(v ? *v : "");
}

bool reminders_pending(const SettingsStore& store, uint64_t now_secs) {
    auto text = store.get("reminders.entries");
    if (!text) return false;
    auto entries = parse_json(*text);
    if (!entries || !entries->is_array()) return false;
    for (const auto& e : *entries) {
        if (!e.is_object()) continue;
        auto it = e.find("start");
        // Only whole numbers in the signed 64-bit range count; fractions, exponents and strings
        // are skipped.
        if (it == e.end()) continue;
        if (it->is_number_integer() && !it->is_number_unsigned()) {
            if (it->get<int64_t>() > static_cast<int64_t>(now_secs)) return true;
        } else if (it->is_number_unsigned()) {
            uint64_t v = it->get<uint64_t>();
            if (v <= static_cast<uint64_t>(INT64_MAX) && v > now_secs) return true;
        }
    }
    return false;
}

bool app_has_pending_work(App& app, uint64_t now_secs) {
    if (app.pending_work)
        for (const auto& r : app.pending_work->scheduled_recordings())
            if ((r.status == "scheduled" || r.status == "recording") && r.end_secs > static_cast<int64_t>(now_secs))
                return true;
    return app.settings && reminders_pending(*app.settings, now_secs);
}

}  // namespace zx
