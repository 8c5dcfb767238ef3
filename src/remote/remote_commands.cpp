/*
 * Maps the desktop's remote commands onto calls of the app's RemoteControl and turns their results
 * into JSON. All but one go through a shared wrapper that sends the call to the runtime's blocking
 * executor and awaits it, so the wrapped bodies can be plain synchronous code. The exception,
 * remote_answer, is registered with add_main and makes its call directly. Both paths first check
 * that a RemoteControl exists and answer with an error if it does not.
 */
#include "remote/remote_commands.h"

#include "remote/remote.h"

namespace zx {

namespace {

using RemoteBody = std::function<Result<json>(RemoteControl&, const Args&)>;

// The remote is looked up when the command runs, not when it is registered, so the table can be
// filled before a RemoteControl exists. The job owns its copy of the body and takes over the
// arguments, but holds the RemoteControl by bare pointer: that object must outlive every job still
// running.
void add_remote_task(CommandTable& table, std::string_view name, RemoteBody body) {
    table.add_task(name, [body](CommandContext ctx, Args args) -> Task<Result<json>> {
        if (!ctx.app->remote) co_return make_error("Télécommande indisponible");
        RemoteControl* remote = ctx.app->remote;
        auto job = [body, remote, args = std::move(args)]() -> Result<json> { return body(*remote, args); };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });
}

// Gives commands without a value their JSON form: an error passes through unchanged, success
// becomes null.
Result<json> done(Result<void> r) {
    if (!r) return r.take_error();
    return json(nullptr);
}

}  // namespace

void register_remote_commands(CommandTable& table) {
    add_remote_task(table, "remote_enable", [](RemoteControl& r, const Args& args) -> Result<json> {
        // An absent port is not an error here: enable receives an empty optional and decides what
        // that means.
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
    // {requestId, ok, reason, detail}: what the main window did with a relayed request whose route
    // waits for it. An answer that comes after the route gave up is dropped: the phone was told
    // that the desktop did not answer.
    table.add_main("remote_answer", [](CommandContext& ctx, const Args& args) -> Result<json> {
        if (!ctx.app->remote) return make_error("Télécommande indisponible");
        const uint64_t id = ZX_TRY(args.required<uint64_t>("requestId"));
        PageAnswer answer;
        answer.ok = ZX_TRY(args.required<bool>("ok"));
        // The reason and detail are read only for a failure, and either may be absent, which gives
        // an empty string. With ok true they are ignored even if sent.
        if (!answer.ok) {
            answer.reason = ZX_TRY(args.optional<std::string>("reason")).value_or("");
            answer.detail = ZX_TRY(args.optional<std::string>("detail")).value_or("");
        }
        ctx.app->remote->give_page_answer(id, std::move(answer));
        return json(nullptr);
    });
}

}  // namespace zx
