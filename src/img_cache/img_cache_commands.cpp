/*
 * Answers the two cache commands by running the folder work on the blocking pool and replying with
 * one JSON shape, and bundles the application's handles for the image protocol.
 */
#include "img_cache/img_cache_commands.h"

#include "img_cache/store.h"

namespace zx {

json img_cache_stats_json(uint64_t count, uint64_t total_bytes) {
    json out;
    out["count"] = count;
    out["total_bytes"] = total_bytes;
    out["quota_bytes"] = kImgCacheQuota;
    return out;
}

void register_img_cache_commands(CommandTable& table) {
    table.add_task("img_cache_stats", [](CommandContext ctx, Args) -> Task<Result<json>> {
        const std::filesystem::path data_dir = ctx.app->paths.data_dir;
        // Capturing by reference holds because the path lives in the coroutine's frame, which
        // stays suspended here until the blocking work ends.
        co_return co_await ctx.app->runtime->run_blocking([&data_dir]() -> Result<json> {
            const auto dir = ZX_TRY(img_cache_dir(data_dir));
            const ImgCacheStats stats = ZX_TRY(img_cache_dir_stats(dir));
            return img_cache_stats_json(stats.count, stats.total_bytes);
        });
    });
    table.add_task("img_cache_clear", [](CommandContext ctx, Args) -> Task<Result<json>> {
        const std::filesystem::path data_dir = ctx.app->paths.data_dir;
        ImgCacheWork* work = ctx.app->image_cache;
        co_return co_await ctx.app->runtime->run_blocking([&data_dir, work]() -> Result<json> {
            const auto dir = ZX_TRY(img_cache_dir(data_dir));
            ZX_TRY_VOID(img_cache_clear_dir(dir));
            // Comes after the deletion, so a failed clear returns before the index is touched;
            // without an image cache there is no index to reset.
            if (work) work->index().reset();
            return img_cache_stats_json(0, 0);
        });
    });
}

ImgCache img_cache_of(const App& app) {
    return ImgCache{app.runtime, app.paths.data_dir, app.main_loop, app.image_cache};
}

}  // namespace zx
