/*
 * Finds the media renderers of the local network and has one of them play an address. The
 * discovery route fills a cache guarded by its lock, and the play route looks its renderer up in
 * that same cache, so it knows only the ids of the latest successful discovery. Playing settles
 * the address first, taking the request's own or asking the issuer for one, then sends two SOAP
 * calls in a fixed order: the address, then the start. The issuer and the SOAP calls run on the
 * blocking pool.
 */
#include "remote/handlers/renderers.h"

#include "core/app.h"
#include "remote/cast/cast_store.h"
#include "remote/handlers/routes.h"
#include "util/runtime.h"

namespace zx {

namespace {

constexpr std::chrono::milliseconds kPlayAfterSetUri{200};
constexpr std::string_view kDefaultTitle = "Zephyrix";
constexpr std::string_view kDefaultKind = "movie";

RemoteResponse renderers_answer(const std::vector<Renderer>& renderers) {
    json out = json::array();
    for (const Renderer& r : renderers) out.push_back(renderer_json(r));
    return remote_json_response(out);
}

RemoteResponse server_error(const std::string& message) {
    return remote_text_response(http::status::internal_server_error, message);
}

std::optional<std::string> text_field(const json& body, std::string_view key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Task<RemoteResponse> discover(RemoteServerState state, std::shared_ptr<RendererCache> cache, SsdpSearch search,
                              bool refresh) {
    Runtime& runtime = *state.app->runtime;
    if (!refresh) {
        // The lock ends with this block, before the search is awaited. Held across a suspension,
        // it would block other requests and might be released on a thread other than the one that
        // took it.
        std::lock_guard lock(cache->lock);
        // The limit is inclusive: a search that ended at 100 s still answers at 130 s. An empty
        // list is served too, since the time records that a search ended, not that it found
        // something.
        if (cache->discovered_at && runtime.clock().now_monotonic() - *cache->discovered_at <= kRendererCacheAge)
            co_return renderers_answer(cache->renderers);
    }
    auto found = co_await dlna_discover(runtime, std::move(search));
    // A failed search leaves the cached list and its time as they were, so renderers found earlier
    // can still be played.
    if (!found) co_return server_error(found.error());
    {
        std::lock_guard lock(cache->lock);
        cache->renderers = *found;
        cache->discovered_at = runtime.clock().now_monotonic();
    }
    co_return renderers_answer(*found);
}

// Whole texts are compared, so a message that differs by one character ends as 500.
http::status issue_failure_status(const std::string& message) {
    if (message == kNoActiveSource) return http::status::service_unavailable;
    if (message == kStreamIdMissing) return http::status::bad_request;
    if (message == kCastTooManyTokens) return http::status::service_unavailable;
    return http::status::internal_server_error;
}

Task<RemoteResponse> play(RemoteServerState state, std::shared_ptr<RendererCache> cache, CastAddressIssuer issuer,
                          json body, std::string owner) {
    Runtime& runtime = *state.app->runtime;
    std::optional<Renderer> renderer;
    {
        const std::string id = text_field(body, "rendererId").value_or("");
        std::lock_guard lock(cache->lock);
        for (const Renderer& r : cache->renderers)
            if (r.id == id) {
                // Copied out so that the calls below work without the lock and are unaffected by a
                // discovery that replaces the list meanwhile.
                renderer = r;
                break;
            }
    }
    if (!renderer) co_return remote_text_response(http::status::not_found, kRendererUnknown);

    const std::string kind = text_field(body, "kind").value_or(std::string(kDefaultKind));
    std::string address = text_field(body, "url").value_or("");
    if (address.empty()) {
        auto stream = body.find("stream");
        // An Any field keeps its null in the decoded body, so null has to be tested here as well
        // as absence.
        if (stream == body.end() || stream->is_null())
            co_return remote_text_response(http::status::bad_request, kStreamOrUrlRequired);
        if (!issuer) co_return remote_text_response(http::status::service_unavailable, kCastUnavailable);
        auto job = [issuer, kind, stream = *stream, owner] { return issuer(kind, stream, owner); };
        auto issued = co_await runtime.run_blocking(std::move(job));
        if (!issued) co_return remote_text_response(issue_failure_status(issued.error()), issued.error());
        address = std::move(*issued);
    }

    const std::string title = text_field(body, "title").value_or(std::string(kDefaultTitle));
    const std::string control = renderer->control_url;
    // The captured `body` is the SOAP text, built here before the job starts, and hides the JSON
    // parameter of the same name.
    auto set_uri = [control, body = upnp_set_uri_body(address, title, upnp_media_type(kind))] {
        return upnp_soap_call(control, upnp_soap_action("SetAVTransportURI"), body);
    };
    auto set = co_await runtime.run_blocking(std::move(set_uri));
    if (!set) co_return server_error(set.error());
    // Play goes out only once the address call has succeeded and this pause has passed.
    co_await runtime.clock().sleep(kPlayAfterSetUri);
    auto start = [control] { return upnp_soap_call(control, upnp_soap_action("Play"), upnp_play_body()); };
    auto played = co_await runtime.run_blocking(std::move(start));
    if (!played) co_return server_error(played.error());

    json out;
    out["url"] = address;
    out["renderer"] = renderer->name;
    co_return remote_json_response(out);
}

}  // namespace

json renderer_json(const Renderer& renderer) {
    json out;
    out["id"] = renderer.id;
    out["name"] = renderer.name;
    out["baseUrl"] = renderer.base_url;
    out["controlUrl"] = renderer.control_url;
    return out;
}

void add_renderer_routes(Router& router, const RemoteServerState& state, CastAddressIssuer issuer, SsdpSearch search) {
    auto cache = std::make_shared<RendererCache>();
    router.add(Route{RouteMethod::Get,
                     "/api/cast/renderers",
                     RouteGuard::Bearer,
                     {{"refresh", QueryType::U8}},
                     std::nullopt,
                     [state, cache, search](const RouteInput& in) {
                         // Only the value 1 forces a search; 0, 2 or no parameter at all lets the
                         // cache answer.
                         return discover(state, cache, search, in.query.unsigned_value("refresh") == 1u);
                     }});
    // The table can require `rendererId` but cannot express "url or stream", so `play` checks that
    // pair itself.
    router.add(Route{RouteMethod::Post,
                     "/api/cast/play_renderer",
                     RouteGuard::Bearer,
                     {},
                     std::vector<BodyField>{{"rendererId", BodyType::Text, true},
                                            {"url", BodyType::Text},
                                            {"title", BodyType::Text},
                                            {"stream", BodyType::Any},
                                            {"kind", BodyType::Text}},
                     [state, cache, issuer = std::move(issuer)](const RouteInput& in) {
                         return play(state, cache, issuer, in.body, in.client_id.value_or(""));
                     }});
}

}  // namespace zx
