#include "img_cache/img_cache.h"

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
        App& app = *ctx.app;
        co_return co_await app.runtime->run_blocking([&app]() -> Result<json> {
            const auto dir = ZX_TRY(img_cache_dir(app));
            const ImgCacheStats stats = ZX_TRY(img_cache_dir_stats(dir));
            return img_cache_stats_json(stats.count, stats.total_bytes);
        });
    });
    table.add_task("img_cache_clear", [](CommandContext ctx, Args) -> Task<Result<json>> {
        App& app = *ctx.app;
        co_return co_await app.runtime->run_blocking([&app]() -> Result<json> {
            const auto dir = ZX_TRY(img_cache_dir(app));
            ZX_TRY_VOID(img_cache_clear_dir(dir));
            return img_cache_stats_json(0, 0);
        });
    });
}

void img_cache_start(App& app) {
    app.runtime->spawn([](App& app) -> Task<void> {
        // A failed pass leaves no trace: the next stored image starts another.
        (void)co_await img_cache_evict(app);
    }(app));
}

}  // namespace zx
