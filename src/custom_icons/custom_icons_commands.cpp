/*
 * Connects four command names to the icon operations of custom_icons.h and turns their results
 * into JSON. A handler reads its arguments first and leaves at the first error, so a missing
 * argument stops the command before the operation touches the icon folder. The handlers keep no
 * state: the data folder comes from the context at each call.
 */
#include "custom_icons/custom_icons_commands.h"

#include "custom_icons/custom_icons.h"

namespace zx {

void register_custom_icons_commands(CommandTable& table) {
    table.add_main("custom_icon_list", [](CommandContext& ctx, const Args&) -> Result<json> {
        auto icons = ZX_TRY(custom_icon_list(ctx.app->paths.data_dir));
        json out = json::array();
        for (const auto& icon : icons) out.push_back(custom_icon_json(icon));
        return out;
    });
    table.add_main("custom_icon_add", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto name = ZX_TRY(args.required<std::string>("name"));
        auto svg = ZX_TRY(args.required<std::string>("svg"));
        // The clock is read here and passed down, so custom_icon_add gets its time as a plain
        // argument.
        const auto now_ms = static_cast<int64_t>(ctx.app->runtime->clock().now_unix_ms());
        return custom_icon_json(ZX_TRY(custom_icon_add(ctx.app->paths.data_dir, name, svg, now_ms)));
    });
    table.add_main("custom_icon_rename", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto id = ZX_TRY(args.required<std::string>("id"));
        auto name = ZX_TRY(args.required<std::string>("name"));
        return custom_icon_json(ZX_TRY(custom_icon_rename(ctx.app->paths.data_dir, id, name)));
    });
    table.add_main("custom_icon_delete", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto id = ZX_TRY(args.required<std::string>("id"));
        ZX_TRY_VOID(custom_icon_delete(ctx.app->paths.data_dir, id));
        return json(nullptr);
    });
}

}  // namespace zx
