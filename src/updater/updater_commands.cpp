#include "updater/updater_commands.h"

#include <fmt/format.h>

#include "core/names.h"
#include "updater/updater_service.h"

namespace zx {

namespace {

// The updater and process plug-ins are granted to the main window only; the overlay window's
// pages get the same refusal as for any shell operation outside their grants.
Result<void> main_window_only(const CommandContext& ctx, std::string_view name) {
    if (ctx.window != kMainWindow) return make_error(fmt::format("Command {} not allowed by ACL", name));
    return {};
}

Result<UpdaterService*> service(const CommandContext& ctx) {
    if (!ctx.app->updater) return make_error("Mise à jour indisponible");
    return ctx.app->updater;
}

Result<json> check_json(UpdaterService* svc) {
    auto offer = ZX_TRY(svc->updater().check());
    if (!offer) return json(nullptr);
    return update_offer_json(*offer);
}

constexpr std::string_view kCheck = "plugin:updater|check";
constexpr std::string_view kDownloadAndInstall = "plugin:updater|download_and_install";
constexpr std::string_view kRestart = "plugin:process|restart";

}  // namespace

void register_updater_commands(CommandTable& table) {
    table.add_task(kCheck, [](CommandContext ctx, Args) -> Task<Result<json>> {
        if (auto allowed = main_window_only(ctx, kCheck); !allowed) co_return allowed.take_error();
        auto* svc = ZX_CO_TRY(service(ctx));
        auto job = [svc] { return check_json(svc); };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });
    table.add_task(kDownloadAndInstall, [](CommandContext ctx, Args args) -> Task<Result<json>> {
        if (auto allowed = main_window_only(ctx, kDownloadAndInstall); !allowed) co_return allowed.take_error();
        auto* svc = ZX_CO_TRY(service(ctx));
        auto rid = ZX_CO_TRY(args.required<uint32_t>("rid"));
        auto channel = ZX_CO_TRY(args.optional<json>("onEvent"));
        ProgressSink sink;
        if (channel) sink = ZX_CO_TRY(svc->open_progress_channel(*channel, ctx.window));
        auto job = [svc, rid, sink]() -> Result<json> {
            ZX_TRY_VOID(svc->updater().download_and_install(rid, sink));
            return json(nullptr);
        };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });
    table.add_task(kRestart, [](CommandContext ctx, Args) -> Task<Result<json>> {
        if (auto allowed = main_window_only(ctx, kRestart); !allowed) co_return allowed.take_error();
        auto* svc = ZX_CO_TRY(service(ctx));
        // A successful restart ends this process through the application's quit path; the answer
        // matters only when the new process could not be started.
        auto job = [svc]() -> Result<json> {
            ZX_TRY_VOID(svc->process().restart());
            return json(nullptr);
        };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });
}

}  // namespace zx
