#pragma once
// Casting a stream: POST /api/cast/url gives a paired phone a cast address, and the public
// GET and HEAD /cast/:token pass the provider's stream on to whichever device fetches it.

#include <string>
#include <variant>

#include "remote/handlers/renderers.h"
#include "remote/router.h"
#include "sources/source.h"
#include "util/json.h"

namespace zx {

struct CastAddress {
    std::string url;  // "http://{LAN address}:{port}/cast/{token}"
    int64_t expires_in = 0;
};

// Issues a cast token for `stream` (a catalogue record) of `kind`, with the active account's
// login, and gives its address; or the refusal to answer: 503 without an active account or with
// too many live tokens, 400 "stream_id manquant", 500 without a LAN address.
// `owner` is the paired client that asks: the oldest of its own tokens goes past its share.
Task<std::variant<CastAddress, RemoteResponse>> cast_issue_address(const RemoteServerState& state, std::string kind,
                                                                   json stream, std::string owner);
// The same step once the login is known, on the calling thread.
std::variant<CastAddress, RemoteResponse> cast_issue_address_for(const RemoteServerState& state,
                                                                 const XtreamCredentials& creds, std::string kind,
                                                                 json stream, std::string owner);
// The cast addresses of the renderers' play route: the same tokens as POST /api/cast/url, the
// refusal's text as the error (the route turns it back into its status). Runs on a blocking
// thread, as that route calls it.
CastAddressIssuer cast_address_issuer(const RemoteServerState& state);

// POST /api/cast/url: {stream, kind} → {url, expiresIn}.
Task<RemoteResponse> cast_make_url(RemoteServerState state, const RouteInput& in);
// GET and HEAD /cast/:token: the provider's answer, its body passed on as it arrives; HEAD asks
// the provider with HEAD. A provider's error answer is replaced by the proxy's own.
Task<RemoteAnswer> cast_stream_proxy(RemoteServerState state, const RouteInput& in);

// POST /api/cast/url and GET, HEAD /cast/:token.
void add_cast_routes(Router& router, const RemoteServerState& state);

}  // namespace zx
