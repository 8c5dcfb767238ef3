#pragma once
// The remote control's route table and its handlers. Each handler is a function from the
// route's decoded inputs to an answer, with no socket: tests call them through `Router::handle`.
//
// Adding a family of routes: a `add_<family>_routes(Router&, const RemoteServerState&)` in a
// file of this folder, called from `remote_router`.

#include <variant>

#include "remote/handlers/renderers.h"
#include "remote/router.h"
#include "sources/source.h"

namespace zx {

// The whole table of a server that starts; `cast_address` gives the renderers' play route the
// cast address of a provider stream (without one, only an address the phone gives is cast).
Router remote_router(const RemoteServerState& state, CastAddressIssuer cast_address);

// The player's state and control routes (transport.cpp).
void add_transport_routes(Router& router, const RemoteServerState& state);
// The catalogue (catalog.cpp), the guide (guide.cpp), and favourites, watched episodes and
// resume positions (playback.cpp): read-only routes.
void add_catalog_routes(Router& router, const RemoteServerState& state);
void add_guide_routes(Router& router, const RemoteServerState& state);
void add_playback_routes(Router& router, const RemoteServerState& state);

inline constexpr std::string_view kNoActiveSource = "Aucune source Xtream active.";

// The login the desktop is signed in with, asked at every call (on the blocking pool): the one
// kept in memory when the credential store could not keep it (a desktop without a Secret
// Service), else the active provider account of the store; or the answer 503 "Aucune source
// Xtream active." when the desktop has none.
Task<std::variant<XtreamCredentials, RemoteResponse>> remote_active_source(const RemoteServerState& state);
// The same on the calling thread, for code that already runs on a blocking thread.
std::variant<XtreamCredentials, RemoteResponse> remote_active_source_now(const RemoteServerState& state);

}  // namespace zx
