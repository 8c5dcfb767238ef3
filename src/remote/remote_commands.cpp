#include "remote/remote_commands.h"

#include "remote/remote.h"

namespace zx {

namespace {

using RemoteBody = std::function<Result<json>(RemoteControl&, const Args&)>;

void add_remote_task(CommandTable& table, std::string_view name, RemoteBody body) {
    table.add_task(name, [body](CommandContext ctx, Args args) -> Task<Result<json>> {
        if (!ctx.app->remote) co_return make_error("Télécommande indisponible");
        RemoteControl* remote = ctx.app->remote;
        auto job = [body, remote, args = std::move(args)]() -> Result<json> { return body(*remote, args); };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });
}

Result<json> done(Result<void> r) {
    if (!r) return r.take_error();
    return json(nullptr);
}

}  // namespace

void register_remote_commands(CommandTable& table) {
    add_remote_task(table, "remote_enable", [](RemoteControl& r, const Args& args) -> Result<json> {
        return r.enable(ZX_TRY(args.optional<uint16_t>("port")));
    });
    add_remote_task(table, "remote_disable", [](RemoteControl& r, const Args&) -> Result<json> {
        r.disable();
        return json(nullptr);
    });
    add_remote_task(table, "remote_status", [](RemoteControl& r, const Args&) -> Result<json> { return r.status(); });
    add_remote_task(table, "remote_generate_pin",
                    [](RemoteControl& r, const Args&) -> Result<json> { return r.generate_pin(); });
    add_remote_task(table, "remote_invalidate_pin", [](RemoteControl& r, const Args&) -> Result<json> {
        r.invalidate_pin();
        return json(nullptr);
    });
    add_remote_task(table, "remote_list_clients",
                    [](RemoteControl& r, const Args&) -> Result<json> { return r.list_clients(); });
    add_remote_task(table, "remote_revoke_client", [](RemoteControl& r, const Args& args) -> Result<json> {
        return done(r.revoke_client(ZX_TRY(args.required<std::string>("id"))));
    });
    add_remote_task(table, "remote_revoke_all_clients",
                    [](RemoteControl& r, const Args&) -> Result<json> { return done(r.revoke_all_clients()); });
    add_remote_task(table, "remote_get_pairing_qr",
                    [](RemoteControl& r, const Args&) -> Result<json> { return r.pairing_qr(); });
    add_remote_task(table, "remote_get_url_qr",
                    [](RemoteControl& r, const Args&) -> Result<json> { return r.url_qr(); });
}

}  // namespace zx
