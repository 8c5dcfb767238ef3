#include "storage/storage_commands.h"

#include "storage/settings_store.h"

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
    table.add_main("storage_list", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto prefix = ZX_TRY(args.required<std::string>("prefix"));
        json out = json::array();
        for (auto& [k, v] : ctx.app->settings->list(prefix)) out.push_back(json::array({k, v}));
        return out;
    });
}

}  // namespace zx
