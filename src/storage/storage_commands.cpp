#include "storage/storage_commands.h"

#include "storage/settings_store.h"
#include "util/atomic_write.h"
#include "util/runtime.h"
#include "util/state_file.h"

namespace zx {

void register_storage_commands(CommandTable& table) {
    table.add_main("storage_get", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto key = ZX_TRY(args.required<std::string>("key"));
        auto value = ctx.app->settings->get(key);
        return value ? json(*value) : json(nullptr);
    });
    table.add_main("storage_set", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto key = ZX_TRY(args.required<std::string>("key"));
        auto value = ZX_TRY(args.required<std::string>("value"));
        ZX_TRY_VOID(ctx.app->settings->set(key, std::move(value)));
        return json(nullptr);
    });
    table.add_main("storage_delete", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto key = ZX_TRY(args.required<std::string>("key"));
        ZX_TRY_VOID(ctx.app->settings->remove(key));
        return json(nullptr);
    });
    // The state files kept aside because they could not be read, for the Settings dashboard.
    table.add_task("storage_set_aside_files", [](CommandContext ctx, Args) -> Task<Result<json>> {
        const auto dir = ctx.app->paths.data_dir;
        // The job is named: GCC 12 destroys a capturing lambda temporary of a co_await twice.
        auto job = [dir]() -> Result<json> {
            json out = json::array();
            for (const auto& f : state_files_set_aside(dir))
                out.push_back({{"file", f.file}, {"aside", f.aside}, {"folder", path_display(dir)}});
            return out;
        };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });
    table.add_main("storage_list", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto prefix = ZX_TRY(args.required<std::string>("prefix"));
        json out = json::array();
        for (auto& [k, v] : ctx.app->settings->list(prefix)) out.push_back(json::array({k, v}));
        return out;
    });
}

}  // namespace zx
