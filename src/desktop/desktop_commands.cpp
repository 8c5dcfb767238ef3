#include "desktop/desktop_commands.h"

#include "core/desktop.h"

namespace zx {

void register_desktop_commands(CommandTable& table) {
    // The desktop asks no per-program consent: a notification server that answers is the
    // permission, and asking again gives the same answer.
    table.add_main("plugin:notification|is_permission_granted", [](CommandContext& ctx, const Args&) -> Result<json> {
        return json(ctx.app->desktop && ctx.app->desktop->notifications_available());
    });
    table.add_main("plugin:notification|request_permission", [](CommandContext& ctx, const Args&) -> Result<json> {
        bool granted = ctx.app->desktop && ctx.app->desktop->notifications_available();
        return json(granted ? "granted" : "denied");
    });
    // {options: {title, body}}: the notification's two texts; anything else in it is ignored.
    table.add_main("plugin:notification|notify", [](CommandContext& ctx, const Args& args) -> Result<json> {
        const json& raw = args.raw();
        const json options = raw.contains("options") && raw["options"].is_object() ? raw["options"] : json::object();
        auto text = [&](const char* key) {
            auto it = options.find(key);
            return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        if (!ctx.app->desktop) return make_error("notifications indisponibles");
        ZX_TRY_VOID(ctx.app->desktop->notify(text("title"), text("body")));
        return json(nullptr);
    });
}

}  // namespace zx
