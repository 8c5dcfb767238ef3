#pragma once
// Casting to the televisions of the local network: GET /api/cast/renderers finds them (one SSDP
// search, their descriptions, the result kept 30 seconds) and POST /api/cast/play_renderer makes
// one of them play a stream, through a cast address of the program's stream proxy or an address
// the phone gives.

#include <functional>
#include <memory>
#include <string>

#include "remote/dlna/ssdp.h"
#include "remote/router.h"
#include "util/json.h"
#include "util/result.h"

namespace zx {

// Issues the cast address of a provider stream ("http://<LAN address>:<port>/cast/<token>") for
// the kind ("live", "movie", "series") and the phone's stream object. Called on the blocking
// pool. Its error texts choose the answer's status: "Aucune source Xtream active." 503,
// "stream_id manquant" 400, any other 500.
// `owner`: the paired client that asks (its tokens are bounded apart from the others').
using CastAddressIssuer =
    std::function<Result<std::string>(const std::string& kind, const json& stream, const std::string& owner)>;

inline constexpr std::string_view kRendererUnknown = "Renderer inconnu — relance une discovery.";
inline constexpr std::string_view kStreamOrUrlRequired = "stream ou url requis";
inline constexpr std::string_view kStreamIdMissing = "stream_id manquant";
// Without an issuer, a stream cannot be cast (an address of the phone's own still can).
inline constexpr std::string_view kCastUnavailable = "Diffusion indisponible.";

// How long a discovery answers the plain GET.
inline constexpr std::chrono::seconds kRendererCacheAge{30};

// The renderer as the phone reads it: {id, name, baseUrl, controlUrl}.
json renderer_json(const Renderer& renderer);

// Adds both routes; their cache lives as long as the router. `search` is the discovery's
// search (the tests shorten its window).
void add_renderer_routes(Router& router, const RemoteServerState& state, CastAddressIssuer issuer,
                         SsdpSearch search = {});

}  // namespace zx
