#include "updater/updater_commands.h"

#include <fmt/format.h>

#include <optional>

#include "updater/updater_service.h"

namespace zx {

namespace {

// The updater and process plug-ins are granted to the main window only; the overlay window's
// pages get the same refusal as for any shell operation outside their grants.
Result<void> main_window_only(const CommandContext& ctx, std::string_view name) {
    if (ctx.window != "main") return make_error(fmt::format("Command {} not allowed by ACL", name));
    return {};
}

Result<UpdaterService*> service(const CommandContext& ctx) {
    if (!ctx.app->updater) return make_error("Mise à jour indisponible");
    return ctx.app->updater;
}

// Runs `fn` (which blocks on the network or files) on the blocking pool. The pool hands results
// back through a default-constructible slot, hence the optional.
template <typename Fn>
Task<Result<json>> on_blocking_pool(Runtime& runtime, Fn fn) {
    auto r = co_await runtime.run_blocking([fn = std::move(fn)]() -> std::optional<Result<json>> { return fn(); });
    co_return std::move(*r);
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
        co_return co_await on_blocking_pool(*ctx.app->runtime, [svc] { return check_json(svc); });
    });
    table.add_task(kDownloadAndInstall, [](CommandContext ctx, Args args) -> Task<Result<json>> {
        if (auto allowed = main_window_only(ctx, kDownloadAndInstall); !allowed) co_return allowed.take_error();
        auto* svc = ZX_CO_TRY(service(ctx));
        auto rid = ZX_CO_TRY(args.required<uint32_t>("rid"));
        auto channel = ZX_CO_TRY(args.optional<json>("onEvent"));
        ProgressSink sink;
        if (channel) sink = ZX_CO_TRY(svc->open_progress_channel(*channel, ctx.window));
        co_return co_await on_blocking_pool(*ctx.app->runtime, [svc, rid, sink]() -> Result<json> {
            ZX_TRY_VOID(svc->updater().download_and_install(rid, sink));
            return json(nullptr);
        });
    });
    table.add_task(kRestart, [](CommandContext ctx, Args) -> Task<Result<json>> {
        if (auto allowed = main_window_only(ctx, kRestart); !allowed) co_return allowed.take_error();
        auto* svc = ZX_CO_TRY(service(ctx));
        // A successful restart ends this process through the application's quit path; the answer
        // matters only when the new process could not be started.
        co_return co_await on_blocking_pool(*ctx.app->runtime, [svc]() -> Result<json> {
            ZX_TRY_VOID(svc->process().restart());
            return json(nullptr);
        });
    });
}

}  // namespace zx
