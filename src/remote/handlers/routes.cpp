/*
 * Assembles the remote server's route table and finds the login that provider requests use. One
 * router passes through each family of routes in turn. The login is looked up afresh at every
 * call, either on the calling thread or through the blocking pool.
 */
#include "remote/handlers/routes.h"

#include "remote/handlers/cast.h"
#include "remote/handlers/control.h"
#include "remote/handlers/pages.h"
#include "remote/handlers/pair.h"

#include "core/app.h"
#include "credentials/credential_store.h"
#include "sources/session_login.h"
#include "sources/sources.h"
#include "util/runtime.h"

namespace zx {

Router remote_router(const RemoteServerState& state, CastAddressIssuer cast_address) {
    Runtime* runtime = state.app->runtime;
    // The router counts time in seconds, the runtime's clock in milliseconds.
    Router router(state.clients, [runtime] { return runtime->clock().now_unix_ms() / 1000; });
    add_page_routes(router);
    add_pair_routes(router, state);
    add_transport_routes(router, state);
    add_catalog_routes(router, state);
    add_guide_routes(router, state);
    add_playback_routes(router, state);
    add_control_routes(router, state);
    add_cast_routes(router, state);
    add_renderer_routes(router, state, std::move(cast_address));
    return router;
}

std::variant<XtreamCredentials, RemoteResponse> remote_active_source_now(const RemoteServerState& state) {
    Runtime* runtime = state.app->runtime;
    IdClock clock = [runtime] { return runtime->clock().now_unix_ms(); };
    auto login = sources_signed_in_login(state.app->credentials, clock, state.app->session_login);
    if (!login) return remote_text_response(http::status::service_unavailable, kNoActiveSource);
    return *login;
}

Task<std::variant<XtreamCredentials, RemoteResponse>> remote_active_source(const RemoteServerState& state) {
    // The job takes its own copy of `state` because it runs on another thread. The coroutine
    // itself holds only a reference, so the caller's object must stay alive while it runs.
    auto job = [state] { return remote_active_source_now(state); };
    co_return co_await state.app->runtime->run_blocking(std::move(job));
}

}  // namespace zx
