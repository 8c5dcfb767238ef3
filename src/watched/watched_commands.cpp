/*
 * Binds the watched marks to the command table. A handler decodes its arguments inside its
 * coroutine, then sends the file work to the blocking pool, so the thread running the handler does
 * not wait on the disk. Reading answers the whole store as JSON; the three changes go through
 * `run_change`, which supplies the time and turns success into null. No lock is taken here: the
 * changing functions of watched.h hold it themselves.
 */
#include <fmt/format.h>

#include "core/app.h"
#include "core/dispatcher.h"
#include "watched/watched.h"

namespace zx {
namespace {

// Whole seconds from the runtime's clock, the remainder dropped: 1999 ms gives 1.
int64_t now_secs(App& app) { return static_cast<int64_t>(app.runtime->clock().now_unix_ms() / 1000); }

json watched_to_json(const WatchedData& data) {
    // Starts as an object, not null, so that an empty store still answers `"episodes": {}`.
    json episodes = json::object();
    for (const auto& [series, ids] : data.episodes) {
        json list = json::array();
        for (const std::string& id : ids) list.push_back(id);
        episodes[series] = std::move(list);
    }
    return json{{"version", data.version}, {"episodes", std::move(episodes)}};
}

// Runs one change on the blocking pool; null or its error.
template <typename Job>
Task<Result<json>> run_change(App* app, Job job) {
    // The closure owns `job`, and is not mutable, so `job` must be callable as const. The time is
    // read when the work runs on the pool, not when the command arrives, so waiting in the queue
    // does not age it.
    auto work = [app, job = std::move(job)]() -> Result<json> {
        ZX_TRY_VOID(job(now_secs(*app)));
        return json(nullptr);
    };
    auto task = app->runtime->run_blocking(std::move(work));
    co_return co_await std::move(task);
}

}  // namespace

void register_watched_commands(CommandTable& table) {
    table.add_task("watched_get_all", [](CommandContext ctx, Args) -> Task<Result<json>> {
        App* app = ctx.app;
        // `watched_load` gives the empty store for a missing or malformed file, so the page then
        // gets version 1 with no episodes instead of an error.
        auto job = [app]() -> Result<json> { return watched_to_json(watched_load(app->paths.data_dir)); };
        auto task = app->runtime->run_blocking(std::move(job));
        co_return co_await std::move(task);
    });
    table.add_task("watched_set_episode", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto series = ZX_CO_TRY(args.required<std::string>("seriesId"));
        auto episode = ZX_CO_TRY(args.required<std::string>("episodeId"));
        auto watched = ZX_CO_TRY(args.required<bool>("watched"));
        App* app = ctx.app;
        // The ids are captured by value: the job runs on another thread and must not depend on the
        // decoded arguments.
        auto job = [app, series, episode, watched](int64_t now) {
            return watched_set_episode(app->paths.data_dir, series, episode, watched, now);
        };
        auto task = run_change(app, std::move(job));
        co_return co_await std::move(task);
    });
    table.add_task("watched_set_bulk", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto series = ZX_CO_TRY(args.required<std::string>("seriesId"));
        auto ids = ZX_CO_TRY(args.required<std::vector<std::string>>("episodeIds"));
        auto watched = ZX_CO_TRY(args.required<bool>("watched"));
        App* app = ctx.app;
        auto job = [app, series, ids, watched](int64_t now) {
            return watched_set_bulk(app->paths.data_dir, series, ids, watched, now);
        };
        auto task = run_change(app, std::move(job));
        co_return co_await std::move(task);
    });
    table.add_task("watched_clear_series", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto series = ZX_CO_TRY(args.required<std::string>("seriesId"));
        App* app = ctx.app;
        auto job = [app, series](int64_t now) { return watched_clear_series(app->paths.data_dir, series, now); };
        auto task = run_change(app, std::move(job));
        co_return co_await std::move(task);
    });
}

}  // namespace zx
