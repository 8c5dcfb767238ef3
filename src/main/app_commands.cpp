#include "main/app_commands.h"

#include "main/autostart.h"
#include "main/build_info.h"
#include "main/close_policy.h"
#include "storage/settings_store.h"
#include "util/time.h"

namespace zx {

void register_app_commands(CommandTable& table) {
    table.add_main("ping", [](CommandContext&, const Args&) -> Result<json> { return json("pong"); });

    table.add_main("app_get_version",
                   [](CommandContext&, const Args&) -> Result<json> { return json(kAppVersion); });

    table.add_main("app_get_build_hash",
                   [](CommandContext&, const Args&) -> Result<json> { return json(kBuildHash); });

    table.add_main("app_get_background_settings", [](CommandContext& ctx, const Args&) -> Result<json> {
        App& app = *ctx.app;
        bool autostart = false;
        if (app.autostart) {
            auto enabled = app.autostart->is_enabled();
            autostart = enabled.ok() && *enabled;
        }
        json out;
        out["closeBehavior"] = close_behavior_text(read_close_behavior(*app.settings));
        out["autostartEnabled"] = autostart;
        out["autostartSupported"] = true;
        out["startHidden"] = settings_flag(*app.settings, "background.start-hidden");
        return out;
    });

    table.add_main("app_set_close_behavior", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto mode = ZX_TRY(args.required<std::string>("mode"));
        ZX_TRY_VOID(ctx.app->settings->set("background.close-behavior",
                                           close_behavior_text(close_behavior_from_text(mode))));
        return json(nullptr);
    });

    table.add_main("app_set_start_hidden", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto enabled = ZX_TRY(args.required<bool>("enabled"));
        ZX_TRY_VOID(ctx.app->settings->set("background.start-hidden", enabled ? "1" : "0"));
        return json(nullptr);
    });

    table.add_main("app_has_pending_tasks", [](CommandContext& ctx, const Args&) -> Result<json> {
        return json(app_has_pending_work(*ctx.app, now_unix_secs()));
    });
}

}  // namespace zx
