/*
 * Issues cast addresses and serves the streams behind them. The phone's route and the issuer made
 * for the renderers both end in `cast_issue_address_for`, which stores a `CastEntry` and wraps its
 * token in a LAN address. When a device fetches that address, `cast_stream_proxy` looks the token
 * up, starts a `CastPipe`, waits for the provider's head and answers with it. `PipeBody` then
 * gives the pipe the device's socket and waits for the outcome. The two halves meet in the token
 * store `state.casts`.
 */
#include "remote/handlers/cast.h"

#include <fmt/format.h>

#include "core/app.h"
#include "remote/handlers/pair.h"
#include "remote/handlers/routes.h"
#include "remote/remote.h"
#include "util/runtime.h"

namespace zx {

// Every phone the server keeps paired may hold its share of cast tokens at once.
static_assert(kPairedClientsKept * kCastMaxTokensPerClient < kCastMaxTokens);

namespace {

// The upstream headers a device gets, in this order.
constexpr std::array<http::field, 5> kPassedHeaders = {http::field::content_type, http::field::content_length,
                                                       http::field::accept_ranges, http::field::content_range,
                                                       http::field::cache_control};

// Keeps control characters out of the answer's headers: a CR or LF in a provider's value would
// otherwise break the header block. Tab is allowed; bytes above 0x7E are not.
bool visible(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 || c > 0x7E) && c != '\t') return false;
    return true;
}

// The body of a proxied answer: the transfer's thread writes it to the device's socket.
class PipeBody final : public RemoteBodyStream {
public:
    explicit PipeBody(std::shared_ptr<CastPipe> pipe) : m_pipe(std::move(pipe)) {}
    // Closes the pipe even when `write_to` never ran. It may follow an earlier `close()`, so the
    // pipe has to accept being closed twice.
    ~PipeBody() override { m_pipe->close(); }

    Task<Result<uint64_t>> write_to(RemoteBodyTarget target) override {
        // The head must have been taken from the pipe before this point, as `cast_stream_proxy`
        // does. Once the socket is attached, the next piece is expected to be the outcome: End
        // with the byte count, or Failure with its text in `bytes`. The stream's data does not
        // pass through this coroutine.
        m_pipe->attach(CastSocketSink{target.fd, target.chunked, target.length, target.write_timeout});
        CastPiece piece = co_await m_pipe->next();
        if (piece.kind == CastPiece::Kind::End) co_return m_pipe->written();
        if (piece.kind == CastPiece::Kind::Failure) co_return make_error(std::move(piece.bytes));
        co_return make_error("Upstream : réponse inattendue");
    }
    void close() override { m_pipe->close(); }

private:
    std::shared_ptr<CastPipe> m_pipe;
};

}  // namespace

std::variant<CastAddress, RemoteResponse> cast_issue_address_for(const RemoteServerState& state,
                                                                 const XtreamCredentials& creds, std::string kind,
                                                                 json stream, std::string owner) {
    // Checked first, so a record that cannot be played uses up no token.
    const auto stream_id = cast_stream_id(stream);
    if (!stream_id) return remote_text_response(http::status::bad_request, kCastNoStreamId);
    CastEntry entry;
    // Must come before the next line, which moves `kind` away.
    entry.extension = cast_extension(kind, stream);
    entry.kind = std::move(kind);
    entry.server = creds.server;
    entry.username = creds.username;
    entry.password = creds.password;
    entry.stream_id = *stream_id;
    entry.owner = std::move(owner);
    Clock& clock = state.app->runtime->clock();
    auto token = cast_token_issue(*state.casts, std::move(entry), clock);
    if (!token) {
        // The store reports its failures as text; a full store is recognised by its message and
        // answered with 503, any other failure with 500.
        const auto status = token.error() == kCastTooManyTokens ? http::status::service_unavailable
                                                                : http::status::internal_server_error;
        return remote_text_response(status, token.error());
    }
    // `lan_ip` is a callable that may be unset; that counts the same as finding no address.
    auto lan_ip = state.lan_ip ? state.lan_ip() : std::nullopt;
    if (!lan_ip) return remote_text_response(http::status::internal_server_error, kRemoteNoLanIp);
    CastAddress address;
    address.url = fmt::format("http://{}:{}/cast/{}", *lan_ip, state.port, *token);
    // Asked of the store for this very token, so the phone is told the time left now.
    address.expires_in = cast_seconds_left(*state.casts, *token, clock);
    return address;
}

Task<std::variant<CastAddress, RemoteResponse>> cast_issue_address(const RemoteServerState& state, std::string kind,
                                                                   json stream, std::string owner) {
    auto active = co_await remote_active_source(state);
    if (auto* refused = std::get_if<RemoteResponse>(&active)) co_return std::move(*refused);
    co_return cast_issue_address_for(state, std::get<XtreamCredentials>(active), std::move(kind), std::move(stream),
                                     std::move(owner));
}

CastAddressIssuer cast_address_issuer(const RemoteServerState& state) {
    // Captures a copy of `state`, so the issuer does not depend on the reference it was made from.
    // It uses the call that needs no `co_await`, as it must return its result directly.
    return [state](const std::string& kind, const json& stream, const std::string& owner) -> Result<std::string> {
        auto active = remote_active_source_now(state);
        if (auto* refused = std::get_if<RemoteResponse>(&active)) return make_error(std::string(refused->body()));
        auto issued = cast_issue_address_for(state, std::get<XtreamCredentials>(active), kind, stream, owner);
        if (auto* refused = std::get_if<RemoteResponse>(&issued)) return make_error(std::string(refused->body()));
        return std::get<CastAddress>(std::move(issued)).url;
    };
}

// `state` is taken by value because the coroutine can outlast the caller's argument; `in` is a
// reference and has to live until the coroutine ends.
Task<RemoteResponse> cast_make_url(RemoteServerState state, const RouteInput& in) {
    // `at` and `get` throw on a missing key or a value that is no string, so this relies on the
    // body having been checked against `kCastUrlBody`.
    std::string kind = in.body.at("kind").get<std::string>();
    json stream = in.body.at("stream");
    // Named: GCC 12 destroys a temporary argument of a call inside `co_await` twice.
    std::string owner = in.client_id.value_or("");
    auto issued = co_await cast_issue_address(state, std::move(kind), std::move(stream), std::move(owner));
    if (auto* refused = std::get_if<RemoteResponse>(&issued)) co_return std::move(*refused);
    const auto& address = std::get<CastAddress>(issued);
    json out;
    out["url"] = address.url;
    out["expiresIn"] = address.expires_in;
    co_return remote_json_response(out);
}

Task<RemoteAnswer> cast_stream_proxy(RemoteServerState state, const RouteInput& in) {
    auto fail = [](http::status status, std::string_view text) {
        return RemoteAnswer{remote_text_response(status, text), nullptr};
    };
    Clock& clock = state.app->runtime->clock();
    // The peer's address is part of the lookup: a token can be known and still be refused to this
    // device, which is a 403 instead of a 404.
    CastLookup found = cast_token_lookup(*state.casts, in.path_param.value_or(""), in.peer_ip, clock);
    if (!found.entry) {
        if (found.failure == CastLookupFailure::OtherDevice) co_return fail(http::status::forbidden, kCastOtherDevice);
        co_return fail(http::status::not_found, kCastUnknownToken);
    }
    const bool head_only = in.request.method() == http::verb::head;
    std::string range;
    // The device's Range goes to the provider, so seeking works through the proxy; without the
    // header `range` stays empty.
    if (auto value = remote_visible_header(in.request, http::field::range)) range = std::string(*value);
    auto executor = co_await boost::asio::this_coro::executor;
    std::shared_ptr<CastPipe> pipe =
        state.cast_streams->start(*found.entry, head_only ? "HEAD" : "GET", std::move(range), executor);
    if (!pipe) co_return fail(http::status::service_unavailable, kCastTooManyStreams);
    // Made before the first wait on the pipe: from here on, each early return destroys it and so
    // closes the pipe.
    auto body = std::make_shared<PipeBody>(pipe);

    CastPiece head = co_await pipe->next();
    if (head.kind == CastPiece::Kind::Failure) co_return fail(http::status::bad_gateway, head.bytes);
    if (head.kind != CastPiece::Kind::Head)
        co_return fail(http::status::bad_gateway, "Upstream : réponse sans en-tête");
    // A refused head is answered with the proxy's own status and text before any provider header
    // has been copied.
    if (auto refused = cast_head_refusal(head.status, head.headers))
        co_return fail(static_cast<http::status>(refused->status), refused->text);

    // 11 means HTTP/1.1. The provider's status is kept, so a 206 reaches the device together with
    // its Content-Range.
    RemoteResponse res{static_cast<http::status>(head.status), 11};
    for (http::field field : kPassedHeaders) {
        const std::string_view name = http::to_string(field);
        // Only the first header of each name counts. If its value is not visible text the header
        // is left out, and a later duplicate does not take its place.
        for (const auto& [k, v] : head.headers) {
            if (!boost::beast::iequals(k, name)) continue;
            if (visible(v)) res.set(field, v);
            break;
        }
    }
    // HEAD gets the headers alone; `body` is dropped on return, which closes the pipe.
    if (head_only) co_return RemoteAnswer{std::move(res), nullptr};
    co_return RemoteAnswer{std::move(res), std::move(body)};
}

void add_cast_routes(Router& router, const RemoteServerState& state) {
    static const std::vector<BodyField> kCastUrlBody = {{"stream", BodyType::Any, true},
                                                        {"kind", BodyType::Text, true}};
    router.add(
        Route{RouteMethod::Post, "/api/cast/url", RouteGuard::Bearer, {}, kCastUrlBody, [state](const RouteInput& in) {
                  return cast_make_url(state, in);
              }});
    // Public, because a television has no bearer to show: the token in the path is what admits it.
    // The ordinary handler stays null since the answer comes from `stream_handler`.
    Route proxy{RouteMethod::Get, "/cast/:token", RouteGuard::Public, {}, std::nullopt, nullptr};
    proxy.stream_handler = [state](const RouteInput& in) { return cast_stream_proxy(state, in); };
    router.add(std::move(proxy));
}

}  // namespace zx
