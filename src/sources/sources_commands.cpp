#include "sources/sources_commands.h"

#include "credentials/credential_store.h"
#include "sources/session_login.h"
#include "sources/source_args.h"
#include "sources/sources.h"

namespace zx {

namespace {

// Every command reads the credential store, which blocks: the work goes to the blocking pool.
// `fn` gets the store and the id clock and answers the command's result. Not a coroutine
// itself: the caller names the task it gets and awaits it (see `Runtime::run_blocking`).
template <typename Fn>
Task<Result<json>> with_store(const CommandContext& ctx, Fn fn) {
    CredentialStore* store = ctx.app->credentials;
    Runtime* runtime = ctx.app->runtime;
    IdClock clock = [runtime] { return runtime->clock().now_unix_ms(); };
    auto job = [store, clock = std::move(clock), fn = std::move(fn)]() mutable -> Result<json> {
        if (!store) return make_error("Keyring : aucun trousseau n'est disponible");
        return fn(*store, clock);
    };
    return runtime->run_blocking(std::move(job));
}

// The path of every command that writes the sources, and so may change the active one: after
// a successful change it announces which provider the desktop now uses (`App::on_active_server`),
// so that guide queries never answer from another provider's database. A change the store made
// leaves the store in charge: the login kept in memory is forgotten. `fn` gets the session
// login too, and answers whether it changed it (a change that failed in the store then still
// announces, for the desktop uses another login).
template <typename Fn>
Task<Result<json>> change_sources(const CommandContext& ctx, Fn fn) {
    ActiveServerHook announce = ctx.app->on_active_server;
    SessionLogin* session = ctx.app->session_login;
    auto then_announce = [announce, session, fn = std::move(fn)](CredentialStore& store, const IdClock& clock) mutable {
        bool session_changed = false;
        Result<json> result = fn(store, clock, session, session_changed);
        if (result.ok() && session && session->get()) {
            session->forget();
            session_changed = true;
        }
        if ((result.ok() || session_changed) && announce) {
            auto login = sources_signed_in_login(&store, clock, session);
            announce(login ? std::optional<std::string>(login->server) : std::nullopt);
        }
        return result;
    };
    return with_store(ctx, std::move(then_announce));
}

// A change that leaves the login kept in memory to `change_sources`.
template <typename Fn>
auto store_only(Fn fn) {
    return [fn = std::move(fn)](CredentialStore& store, const IdClock& clock, SessionLogin*, bool&) mutable {
        return fn(store, clock);
    };
}

Result<json> null_on_success(Result<void> r) {
    if (!r) return r.take_error();
    return json(nullptr);
}

}  // namespace

void register_sources_commands(CommandTable& table) {
    table.add_task("sources_list", [](CommandContext ctx, Args) -> Task<Result<json>> {
        auto work = [](CredentialStore& store, const IdClock& clock) -> Result<json> {
            return sources_file_to_json(ZX_TRY(sources_list(store, clock)));
        };
        auto task = with_store(ctx, std::move(work));
        co_return co_await std::move(task);
    });
    table.add_task("sources_get_active", [](CommandContext ctx, Args) -> Task<Result<json>> {
        auto work = [](CredentialStore& store, const IdClock& clock) -> Result<json> {
            auto active = sources_load_active(store, clock);
            return active ? source_to_json(*active) : json(nullptr);
        };
        auto task = with_store(ctx, std::move(work));
        co_return co_await std::move(task);
    });
    table.add_task("sources_add", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto source = args.required<Source>("source");
        if (!source) co_return source.take_error();
        auto work = [s = std::move(*source)](CredentialStore& store, const IdClock& clock) -> Result<json> {
            return source_to_json(ZX_TRY(sources_add(store, s, clock)));
        };
        auto task = change_sources(ctx, store_only(std::move(work)));
        co_return co_await std::move(task);
    });
    table.add_task("sources_update", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto source = args.required<Source>("source");
        if (!source) co_return source.take_error();
        auto work = [s = std::move(*source)](CredentialStore& store, const IdClock& clock) -> Result<json> {
            return null_on_success(sources_update(store, s, clock));
        };
        auto task = change_sources(ctx, store_only(std::move(work)));
        co_return co_await std::move(task);
    });
    table.add_task("sources_remove", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto id = args.required<std::string>("id");
        if (!id) co_return id.take_error();
        auto work = [id = std::move(*id)](CredentialStore& store, const IdClock& clock) -> Result<json> {
            return null_on_success(sources_remove(store, id, clock));
        };
        auto task = change_sources(ctx, store_only(std::move(work)));
        co_return co_await std::move(task);
    });
    table.add_task("sources_set_active", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto id = args.required<std::string>("id");
        if (!id) co_return id.take_error();
        auto work = [id = std::move(*id)](CredentialStore& store, const IdClock& clock) -> Result<json> {
            return null_on_success(sources_set_active(store, id, clock));
        };
        auto task = change_sources(ctx, store_only(std::move(work)));
        co_return co_await std::move(task);
    });
    // Whether the store answers, and so keeps the login: {"available": true}, or
    // {"available": false, "reason": "Keyring : ..."} (a desktop without a Secret Service).
    table.add_task("sources_keyring_state", [](CommandContext ctx, Args) -> Task<Result<json>> {
        auto work = [](CredentialStore& store, const IdClock&) -> Result<json> {
            auto opened = sources_credential_entry(store);
            if (opened) return json{{"available", true}};
            return json{{"available", false}, {"reason", opened.error()}};
        };
        auto task = with_store(ctx, std::move(work));
        co_return co_await std::move(task);
    });
    table.add_task("xtream_creds_load", [](CommandContext ctx, Args) -> Task<Result<json>> {
        // The login the desktop signed in with this run when the store could not keep it comes
        // first: a page the program reloads stays signed in.
        auto work = [session = ctx.app->session_login](CredentialStore& store, const IdClock& clock) -> Result<json> {
            auto login = sources_signed_in_login(&store, clock, session);
            return login ? credentials_to_json(*login) : json(nullptr);
        };
        auto task = with_store(ctx, std::move(work));
        co_return co_await std::move(task);
    });
    table.add_task("xtream_creds_save", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto creds = args.required<XtreamCredentials>("creds");
        if (!creds) co_return creds.take_error();
        // The provider accepted this login and the desktop uses it, kept or not: when the store
        // refuses it, it stays in memory for this run (the page tells the user why).
        auto work = [c = std::move(*creds)](CredentialStore& store, const IdClock& clock, SessionLogin* session,
                                            bool& session_changed) -> Result<json> {
            auto saved = xtream_creds_save(store, c, clock);
            if (saved || !session) return null_on_success(std::move(saved));
            session->keep(c);
            session_changed = true;
            return saved.take_error();
        };
        auto task = change_sources(ctx, std::move(work));
        co_return co_await std::move(task);
    });
    table.add_task("xtream_creds_clear", [](CommandContext ctx, Args) -> Task<Result<json>> {
        // Signing out forgets the login kept in memory too, even when the store cannot be reached.
        auto work = [](CredentialStore& store, const IdClock&, SessionLogin* session,
                       bool& session_changed) -> Result<json> {
            if (session && session->get()) {
                session->forget();
                session_changed = true;
            }
            return null_on_success(xtream_creds_clear(store));
        };
        auto task = change_sources(ctx, std::move(work));
        co_return co_await std::move(task);
    });
}

}  // namespace zx
