#include "main/close_policy.h"

#include "storage/settings_store.h"
#include "util/json.h"

#include <cstdint>
#include <optional>
#include <vector>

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
    auto v = store.get(kCloseBehaviorKey);
    return close_behavior_from_text(v ? *v : "");
}

bool close_behavior_chosen(const SettingsStore& store) {
    auto v = store.get(kCloseBehaviorKey);
    return v && *v == close_behavior_text(close_behavior_from_text(*v));
}

namespace {

// The starts of the reminders of "reminders.entries" still to come, in the stored order.
std::vector<int64_t> future_reminder_starts(const SettingsStore& store, uint64_t now_secs) {
    std::vector<int64_t> out;
    auto text = store.get("reminders.entries");
    if (!text) return out;
    auto entries = parse_json(*text);
    if (!entries || !entries->is_array()) return out;
    for (const auto& e : *entries) {
        if (!e.is_object()) continue;
        auto it = e.find("start");
        // Only whole numbers in the signed 64-bit range count; fractions, exponents and strings
        // are skipped.
        if (it == e.end()) continue;
        if (it->is_number_integer() && !it->is_number_unsigned()) {
            if (it->get<int64_t>() > static_cast<int64_t>(now_secs)) out.push_back(it->get<int64_t>());
        } else if (it->is_number_unsigned()) {
            uint64_t v = it->get<uint64_t>();
            if (v <= static_cast<uint64_t>(INT64_MAX) && v > now_secs) out.push_back(static_cast<int64_t>(v));
        }
    }
    return out;
}

// The recordings that keep the program alive: scheduled or under way, ending after now.
std::vector<PendingRecording> pending_recordings(App& app, uint64_t now_secs) {
    std::vector<PendingRecording> out;
    if (!app.pending_work) return out;
    for (auto& r : app.pending_work->scheduled_recordings())
        if ((r.status == "scheduled" || r.status == "recording") && r.end_secs > static_cast<int64_t>(now_secs))
            out.push_back(std::move(r));
    return out;
}

}  // namespace

bool reminders_pending(const SettingsStore& store, uint64_t now_secs) {
    return !future_reminder_starts(store, now_secs).empty();
}

bool recordings_pending(App& app, uint64_t now_secs) { return !pending_recordings(app, now_secs).empty(); }

bool app_has_pending_work(App& app, uint64_t now_secs) {
    if (recordings_pending(app, now_secs)) return true;
    return app.settings && reminders_pending(*app.settings, now_secs);
}

json next_pending_task(App& app, uint64_t now_secs, bool with_reminders) {
    const auto now = static_cast<int64_t>(now_secs);
    std::optional<json> running, next;
    int64_t next_start = INT64_MAX;
    auto consider = [&](const char* kind, int64_t start, int64_t end) {
        if (start >= next_start) return;
        next_start = start;
        next = json{{"kind", kind}, {"running", false}, {"startSecs", start}, {"endSecs", end}};
    };
    for (const auto& r : pending_recordings(app, now_secs)) {
        // Under way: recording already, or due and not yet picked up by the scheduler.
        if (r.status == "recording" || r.start_secs <= now) {
            if (!running)
                running = json{
                    {"kind", "recording"}, {"running", true}, {"startSecs", r.start_secs}, {"endSecs", r.end_secs}};
            continue;
        }
        consider("recording", r.start_secs, r.end_secs);
    }
    if (app.settings && with_reminders)
        for (int64_t start : future_reminder_starts(*app.settings, now_secs)) consider("reminder", start, start);
    if (!running) return next ? *next : json(nullptr);
    // A quit leaves the recording under way to its ffmpeg, which records on to the end; what is
    // still to come is what the quit loses, so the question names it beside.
    if (next) (*running)["next"] = json{{"kind", (*next)["kind"]}, {"startSecs", (*next)["startSecs"]}};
    return *running;
}

}  // namespace zx
