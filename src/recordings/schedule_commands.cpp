#include "recordings/schedule_commands.h"

#include "recordings/scheduler.h"

namespace zx {

template <>
struct ArgDecode<ScheduledRecording> {
    static Result<ScheduledRecording> decode(const json& v) { return scheduled_recording_from_json(v); }
};

namespace {

using Before = std::map<std::string, std::optional<ScheduledRecording>>;

Result<void> check_entry(const ScheduledRecording& e) {
    if (e.id.empty() || e.id.size() > 128) return make_error("id invalide");
    if (e.channel_name.empty() || e.channel_name.size() > 200) return make_error("channel_name invalide");
    if (e.program_title.size() > 300) return make_error("program_title trop long");
    if (e.url.empty() || e.url.size() > 2048) return make_error("url invalide");
    // Only what a job can record: ffmpeg would read local files and its other protocols too.
    ZX_TRY_VOID(recording_check_url(e.url));
    if (e.end_secs <= e.start_secs) return make_error("end_secs <= start_secs");
    if (e.recurrence && e.recurrence->kind == Recurrence::Kind::Weekly) {
        if (e.recurrence->days.empty()) return make_error("recurrence weekly : aucun jour sélectionné");
        for (uint8_t d : e.recurrence->days)
            if (d < 1 || d > 7) return make_error("recurrence weekly : jour ISO hors plage (1-7)");
    }
    return {};
}

// Saves; when the save fails the entries of `before` are put back and its message answered.
Task<Result<void>> save_or_revert(RecordingScheduler& scheduler, const Before& before) {
    auto saved = co_await scheduler.save();
    if (!saved) scheduler.table().revert(before);
    co_return saved;
}

enum class Cancel { One, Occurrence, Series };

// Cancels the entry `id` (and, for a series, its waiting occurrences; for one occurrence, puts
// the series' next one in its place), keeping what each was in `before`; gives the entry as it
// now is, or nothing when there is none. One change of the table: a page that lists the entries
// meanwhile never sees a series without its next occurrence.
std::optional<ScheduledRecording> mark_cancelled(ScheduledTable& table, const std::string& id, Cancel kind,
                                                 Before& before) {
    std::optional<ScheduledRecording> copy;
    const int64_t now = table.now_secs();
    table.update([&](std::map<std::string, ScheduledRecording>& items) {
        const auto it = items.find(id);
        if (it == items.end()) return;
        before[id] = it->second;
        if (kind == Cancel::Occurrence) {
            if (auto next = scheduled_next_occurrence(it->second, now)) {
                const auto held = items.find(next->id);
                before[next->id] = held == items.end() ? std::nullopt : std::optional(held->second);
                items[next->id] = std::move(*next);
            }
        }
        it->second.status = ScheduledStatus::Cancelled;
        if (kind == Cancel::Series) {
            it->second.recurrence.reset();
            const std::string root = it->second.series_root();
            for (auto& [key, e] : items)
                if (e.id != id && e.status == ScheduledStatus::Scheduled && e.parent_id && *e.parent_id == root) {
                    before[key] = e;
                    e.status = ScheduledStatus::Cancelled;
                    e.recurrence.reset();
                }
        }
        copy = it->second;
    });
    return copy;
}

Task<Result<json>> cancel(CommandContext ctx, Args args, Cancel kind) {
    const std::string id = ZX_CO_TRY(args.required<std::string>("id"));
    RecordingScheduler& scheduler = *ctx.app->recording_scheduler;
    co_await scheduler.ensure_loaded();
    ScheduledTable& table = scheduler.table();
    Before before;
    const std::optional<ScheduledRecording> copy = mark_cancelled(table, id, kind, before);
    if (!copy) co_return make_error("Entrée introuvable");
    auto saved = co_await save_or_revert(scheduler, before);
    if (!saved) co_return saved.take_error();
    // The next occurrence put in the cancelled one's place may start before the next wake.
    if (before.size() > 1 && kind == Cancel::Occurrence) scheduler.rearm();
    table.emit_changed();
    auto stop = scheduler.stop_cancelled(*before.at(id));
    co_await std::move(stop);
    co_return nullptr;
}

}  // namespace

void register_schedule_commands(CommandTable& table) {
    table.add_task("recording_schedule_add", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        ScheduledRecording entry = ZX_CO_TRY(args.required<ScheduledRecording>("entry"));
        if (auto checked = check_entry(entry); !checked) co_return checked.take_error();
        // Only a job that the scheduler started names a process that a cancel may end.
        entry.job_process.reset();
        RecordingScheduler& scheduler = *ctx.app->recording_scheduler;
        co_await scheduler.ensure_loaded();
        ScheduledTable& schedule = scheduler.table();
        Before before;
        before[entry.id] = ZX_CO_TRY(schedule.add(entry));
        auto saved = co_await save_or_revert(scheduler, before);
        if (!saved) co_return saved.take_error();
        schedule.emit("dvr-scheduled-added", scheduled_recording_json(entry));
        schedule.emit_changed();
        co_await scheduler.tick();
        scheduler.rearm();
        co_return nullptr;
    });
    table.add_main("recording_schedule_list", [](CommandContext& ctx, const Args&) -> Result<json> {
        return scheduled_list_json(ctx.app->recording_scheduler->table().snapshot());
    });
    table.add_task("recording_schedule_cancel",
                   [](CommandContext ctx, Args args) { return cancel(std::move(ctx), std::move(args), Cancel::One); });
    table.add_task("recording_schedule_cancel_occurrence", [](CommandContext ctx, Args args) {
        return cancel(std::move(ctx), std::move(args), Cancel::Occurrence);
    });
    table.add_task("recording_schedule_cancel_series", [](CommandContext ctx, Args args) {
        return cancel(std::move(ctx), std::move(args), Cancel::Series);
    });
    table.add_task("recording_schedule_purge_finished", [](CommandContext ctx, Args) -> Task<Result<json>> {
        RecordingScheduler& scheduler = *ctx.app->recording_scheduler;
        co_await scheduler.ensure_loaded();
        Before before;
        for (auto& e : scheduler.table().remove_finished()) before[e.id] = std::move(e);
        if (before.empty()) co_return json(0);
        auto saved = co_await save_or_revert(scheduler, before);
        if (!saved) co_return saved.take_error();
        scheduler.table().emit_changed();
        co_return json(before.size());
    });
}

}  // namespace zx
