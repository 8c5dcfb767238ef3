/*
 * Registers the commands through which the pages list, delete, locate and measure recordings, and
 * start or stop background ones. The index and folder commands copy what they need out of the
 * context, do the disk work on the blocking pool and turn the result into JSON. The parallel
 * commands go through `recording_jobs`, which does its own blocking work off the caller. Opening
 * the folder takes two hops: the pool to make it, then the main loop to show it.
 */
#include "recordings/recordings_commands.h"

#include <set>

#include "core/desktop.h"
#include "recordings/index/recordings_index.h"
#include "recordings/recording_jobs.h"
#include "recordings/scheduler.h"
#include "util/atomic_write.h"
#include "util/main_loop_task.h"

namespace zx {

namespace fs = std::filesystem;

void register_recordings_commands(CommandTable& table) {
    table.add_task("recordings_list", [](CommandContext ctx, Args) -> Task<Result<json>> {
        const fs::path data = ctx.app->paths.data_dir;
        // The files the running jobs write. (The player's recording writes its own without a
        // pause; should one be taken in all the same, its entry replaces it when it ends.)
        std::set<std::string> writing;
        // The snapshot is taken before the disk work, so a job started in between is not in the
        // set. Its file is still passed over, as `recordings_list` takes in only files that are
        // not empty and were untouched for a minute.
        if (ctx.app->recording_jobs)
            for (const auto& j : ctx.app->recording_jobs->snapshot()) writing.insert(j.file_name);
        auto job = [data, writing = std::move(writing)]() -> Result<json> {
            // Refers to the set owned by the enclosing closure, which lives until
            // `recordings_list` has returned.
            const auto in_progress = [&writing](const std::string& name) { return writing.contains(name); };
            json list = json::array();
            for (const auto& s : ZX_TRY(recordings_list(data, in_progress))) list.push_back(recording_session_json(s));
            return list;
        };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });
    // For the Settings dashboard: null, or what keeps the index from being read and written.
    table.add_task("recordings_index_problem", [](CommandContext ctx, Args) -> Task<Result<json>> {
        const fs::path data = ctx.app->paths.data_dir;
        auto job = [data]() -> Result<json> {
            const auto problem = recordings_index_problem(data);
            // A missing or damaged index also answers null, since it is made or replaced by the
            // next change.
            if (!problem) return json(nullptr);
            json out = json::object();
            out["file"] = kRecordingsIndexName;
            out["folder"] = path_display(data);
            out["kind"] = problem->kind;
            out["reason"] = problem->reason;
            // This text already contains the reason: with "Permission denied (os error 13)" it
            // reads "recordings.json illisible (Permission denied (os error 13))".
            out["problem"] = problem->text;
            return out;
        };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });
    table.add_task("recordings_delete", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        // Read before any disk work, so a call without an id fails with the index untouched. An id
        // that no entry holds is no error and answers null.
        std::string id = ZX_CO_TRY(args.required<std::string>("id"));
        const fs::path data = ctx.app->paths.data_dir;
        auto job = [data, id]() -> Result<json> {
            ZX_TRY_VOID(recordings_delete(data, id));
            return json(nullptr);
        };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });
    table.add_task("recordings_get_path", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        std::string id = ZX_CO_TRY(args.required<std::string>("id"));
        const fs::path data = ctx.app->paths.data_dir;
        // The id can also be a file name, for a recording that was listed while the index could
        // not be written.
        auto job = [data, id]() -> Result<json> { return json(ZX_TRY(recordings_get_path(data, id)).string()); };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });
    table.add_task("recordings_open_folder", [](CommandContext ctx, Args) -> Task<Result<json>> {
        App* app = ctx.app;
        // `recordings_dir` creates the folder when missing, so the opener has something to show
        // even before the first recording.
        auto job = [app]() -> Result<json> { return json(ZX_TRY(recordings_dir(app->paths.data_dir)).string()); };
        auto made = co_await app->runtime->run_blocking(std::move(job));
        if (!made) co_return made.take_error();
        if (!app->desktop) co_return make_error("Ouverture dossier : aucun bureau");
        // The system opener runs on the main thread, as the shell's other openers do.
        const fs::path dir = made->get<std::string>();
        // The result is reversed here: no value means success, a string is the error message.
        auto open = [app, dir] {
            auto opened = app->desktop->open_folder(dir);
            return opened ? std::optional<std::string>() : std::optional<std::string>(opened.error());
        };
        std::optional<std::string> failed = co_await run_on_main(*app->main_loop, std::move(open));
        if (failed) co_return make_error("Ouverture dossier : " + *failed);
        co_return nullptr;
    });
    table.add_task("recordings_disk_usage", [](CommandContext ctx, Args) -> Task<Result<json>> {
        const fs::path data = ctx.app->paths.data_dir;
        // Counts each regular file of the folder, recordings in progress included, so the count
        // can exceed the number of listed entries.
        auto job = [data]() -> Result<json> { return recordings_disk_usage_json(ZX_TRY(recordings_disk_usage(data))); };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });

    table.add_task("recording_parallel_start", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        std::string url = ZX_CO_TRY(args.required<std::string>("url"));
        std::string channel = ZX_CO_TRY(args.required<std::string>("channelName"));
        // A duration out of range is not refused but brought within the limits: 10 becomes 60. The
        // answer's `plannedDurationSecs` shows the value used.
        std::optional<int64_t> duration = ZX_CO_TRY(args.optional<int64_t>("durationSecs"));
        // Started outside the await: GCC 12 destroys temporaries of a call inside `co_await` twice.
        auto start = ctx.app->recording_jobs->spawn(std::move(url), std::move(channel), duration);
        auto job = co_await std::move(start);
        if (!job) co_return job.take_error();
        co_return active_job_json(*job);
    });
    table.add_task("recording_parallel_stop", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        std::string id = ZX_CO_TRY(args.required<std::string>("id"));
        // `true` marks a user's stop, which keeps the job's end from being announced as
        // spontaneous. An id that is unknown or already finished passes through without an error.
        auto stop = ctx.app->recording_jobs->stop_job(id, true);
        co_await std::move(stop);
        // A scheduled entry that this job recorded ends with it before the answer, so that the
        // pages and the close policy no longer count it as running.
        if (ctx.app->recording_scheduler) {
            // Awaited after the stop, so ffmpeg has exited by the time the scheduler is told. The
            // id can be moved now because `stop_job` was given a copy.
            auto ended = ctx.app->recording_scheduler->job_ended(std::move(id), true);
            co_await std::move(ended);
        }
        co_return nullptr;
    });
    // Gives the same array as the "dvr-parallel-changed" event, so a page can fetch the current
    // state first and then follow the events.
    table.add_task("recording_parallel_list_active", [](CommandContext ctx, Args) -> Task<Result<json>> {
        json list = json::array();
        for (const auto& job : ctx.app->recording_jobs->snapshot()) list.push_back(active_job_json(job));
        co_return list;
    });
}

}  // namespace zx
