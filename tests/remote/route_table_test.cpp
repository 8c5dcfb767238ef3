// The program's whole route table behind its guards: every route the router holds, walked from the
// router itself, meets a paired phone, a missing, wrong or nearly right token, a page of another
// origin and a host name made to resolve to this computer; every route that needs an input is
// asked without it. The guards and readers answer before any handler, so no handler runs here
// (`admit` stops before the handler, and a refused input never reaches it).

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "remote/handlers/routes.h"
#include "remote/remote_support.h"
#include "support/app_fixture.h"

namespace zx {
namespace {

using V = http::verb;

// A paired phone's token, and tokens that differ from it only at their end.
const std::string kToken =
    "3f9c0a7d5e1b2468ace013579bdf2468"
    "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
const std::string kLastDigitChanged = kToken.substr(0, 63) + "8";
const std::string kLastDigitDropped = kToken.substr(0, 63);
const std::string kOneDigitMore = kToken + "0";

constexpr const char* kHost = "192.168.1.20:7710";
const std::string kSameOrigin = std::string("http://") + kHost;

// What each API route needs, as its record says: the required query keys with a value the reader
// takes, or the required body fields with a value of their type. A route missing here, or listed
// here and missing from the table, fails the test: the list cannot fall behind the table.
struct Needs {
    std::vector<std::pair<std::string, std::string>> query;
    json body = json::object();
};

const json kStream = {{"stream_id", 5}};

const std::map<std::string, Needs>& api_routes() {
    static const std::map<std::string, Needs> routes = {
        {"POST /api/pair", {{}, {{"pin", "004211"}}}},
        {"GET /api/state", {}},
        {"GET /api/capabilities", {}},
        {"GET /api/catalog/clean_settings", {}},
        {"GET /api/catalog/live/categories", {}},
        {"GET /api/catalog/live/streams", {}},
        {"GET /api/catalog/movies/categories", {}},
        {"GET /api/catalog/movies/streams", {}},
        {"GET /api/catalog/movies/search", {{{"q", "abc"}}}},
        {"GET /api/catalog/movies/info", {{{"stream_id", "5"}}}},
        {"GET /api/catalog/series/categories", {}},
        {"GET /api/catalog/series/list", {}},
        {"GET /api/catalog/series/info", {{{"series_id", "5"}}}},
        {"GET /api/catalog/series/search", {{{"q", "abc"}}}},
        {"GET /api/guide/default_category", {}},
        {"GET /api/guide/channels", {{{"cat", "5"}}}},
        {"GET /api/guide/programs", {{{"epg_channel_id", "abc"}}}},
        {"GET /api/guide/search", {{{"q", "abc"}}}},
        {"GET /api/watched", {}},
        {"GET /api/resume", {{{"kind", "movie"}, {"id", "5"}}}},
        {"GET /api/favorites", {}},
        {"GET /api/favorites/check", {{{"kind", "movie"}, {"id", "5"}}}},
        {"POST /api/control/play_pause", {}},
        {"POST /api/control/toggle_fullscreen", {}},
        {"POST /api/control/seek", {{}, {{"delta", 10}}}},
        {"POST /api/control/volume", {{}, {{"value", 50}}}},
        {"POST /api/control/channel_prev", {}},
        {"POST /api/control/channel_next", {}},
        {"POST /api/control/return_live", {}},
        {"POST /api/control/close", {}},
        {"POST /api/control/play_live", {{}, {{"stream", kStream}}}},
        {"POST /api/control/play_catchup", {{}, {{"stream", kStream}, {"programStart", 100}, {"programStop", 200}}}},
        {"POST /api/control/reminder_add",
         {{},
          {{"channelId", "arte.fr"},
           {"streamId", 7},
           {"channelName", "Arte"},
           {"programTitle", "JT"},
           {"start", 100},
           {"stop", 200}}}},
        {"POST /api/control/recording_schedule",
         {{}, {{"stream", kStream}, {"programTitle", "JT"}, {"start", 100}, {"stop", 200}}}},
        {"POST /api/control/play_movie", {{}, {{"stream", kStream}}}},
        {"POST /api/control/play_episode", {{}, {{"stream", kStream}}}},
        {"POST /api/control/favorite_remove", {{}, {{"kind", "live"}, {"id", nullptr}}}},
        {"POST /api/control/favorite_add", {{}, {{"kind", "live"}}}},
        {"POST /api/cast/url", {{}, {{"stream", kStream}, {"kind", "movie"}}}},
        {"GET /api/cast/renderers", {}},
        {"POST /api/cast/play_renderer", {{}, {{"rendererId", "uuid:salon"}}}},
    };
    return routes;
}

std::string key_of(const Route& route) { return (route.method == RouteMethod::Get ? "GET " : "POST ") + route.path; }

// Which guards a path stands behind: none for the pages and the cast proxy, the same-origin guard
// alone for pairing, both for every other API path.
enum class Expected { Public, Origin, Bearer };
Expected expected_guard(const std::string& path) {
    if (path == "/api/pair") return Expected::Origin;
    if (path.starts_with("/api/")) return Expected::Bearer;
    return Expected::Public;
}

class RouteTableTest : public ::testing::Test {
protected:
    RouteTableTest() {
        auto clients = std::make_shared<ClientsStore>();
        clients->file.clients.push_back(test::paired_client("c_1", kToken));
        state = RemoteServerState{&fx.app, std::make_shared<PinStore>(), clients, 7710};
        router = std::make_unique<Router>(remote_router(state, {}));
    }

    // The request a paired phone on this server's page sends to `route`, every input given.
    static RemoteRequest full_request(const Route& route, const Needs& needs, const std::string& dropped = "") {
        std::string target = route.path;
        if (const size_t param = target.find("/:"); param != std::string::npos)
            target = target.substr(0, param) + "/tok";
        char sep = '?';
        for (const auto& [key, value] : needs.query) {
            if (key == dropped) continue;
            target += sep + key + "=" + value;
            sep = '&';
        }
        RemoteRequest req{route.method == RouteMethod::Get ? V::get : V::post, target, 11};
        req.set(http::field::host, kHost);
        req.set(http::field::origin, kSameOrigin);
        req.set(http::field::authorization, "Bearer " + kToken);
        if (route.method == RouteMethod::Post) {
            json body = needs.body;
            body.erase(dropped);
            req.set(http::field::content_type, "application/json");
            req.body() = body.dump();
            req.prepare_payload();
        }
        return req;
    }

    // The guards' answer, or 0 with an empty text when the request is let through to `route`.
    std::pair<unsigned, std::string> admit(const Route& route, const RemoteRequest& req) {
        std::optional<uint64_t> length;
        if (req.has_content_length()) length = req.body().size();
        Router::Admission a = router->admit(req.base(), length);
        if (a.answer) return {a.answer->result_int(), a.answer->body()};
        EXPECT_EQ(a.route, &route);
        return {0, ""};
    }

    test::AppFixture fx;
    RemoteServerState state;
    std::unique_ptr<Router> router;
};

TEST_F(RouteTableTest, EveryRouteStandsBehindTheGuardsOfItsPath) {
    using Change = std::function<void(RemoteRequest&)>;
    auto token = [](std::string t) {
        return [t](RemoteRequest& r) { r.set(http::field::authorization, "Bearer " + t); };
    };
    auto no_token = [](RemoteRequest& r) { r.erase(http::field::authorization); };
    auto origin = [](std::string o) { return [o](RemoteRequest& r) { r.set(http::field::origin, o); }; };
    // A page of another site whose name resolves to this computer sends its own name as Host,
    // and as Origin: the same-origin guard lets it through, only the Host check stops it.
    auto rebound = [](std::string host) {
        return [host](RemoteRequest& r) {
            r.set(http::field::host, host);
            r.set(http::field::origin, "http://" + host);
        };
    };
    const std::string auth_required(kAuthRequired), token_invalid(kTokenInvalid);
    const std::string cross_site(kCrossSiteRefused), host_refused(kHostRefused);

    struct Column {
        const char* what;
        Change change;
        // The answer behind each guard: {status, text}, or {0, ""} when let through.
        std::pair<unsigned, std::string> public_route, origin_route, bearer_route;
    };
    const std::pair<unsigned, std::string> through{0, ""};
    const std::vector<Column> columns = {
        {"paired phone on this server's page", [](RemoteRequest&) {}, through, through, through},
        {"paired phone, no Origin", [](RemoteRequest& r) { r.erase(http::field::origin); }, through, through, through},
        {"no token", no_token, through, through, {401, auth_required}},
        {"another phone's token", token(std::string(64, 'b')), through, through, {401, token_invalid}},
        {"token with its last digit changed", token(kLastDigitChanged), through, through, {401, token_invalid}},
        {"token without its last digit", token(kLastDigitDropped), through, through, {401, token_invalid}},
        {"token with one digit more", token(kOneDigitMore), through, through, {401, token_invalid}},
        {"page of the same host on another port",
         origin("http://192.168.1.20:7711"),
         through,
         {403, cross_site},
         {403, cross_site}},
        {"page of another site, no token",
         [&](RemoteRequest& r) {
             origin("http://evil.example")(r);
             no_token(r);
         },
         through,
         {403, cross_site},
         {403, cross_site}},
        {"rebinding name ending in an address",
         rebound("127.0.0.1.nip.io:7710"),
         {403, host_refused},
         {403, host_refused},
         {403, host_refused}},
        {"rebinding name of the LAN address",
         rebound("192-168-1-20.sslip.io:7710"),
         {403, host_refused},
         {403, host_refused},
         {403, host_refused}},
        {"rebinding name of a hex address",
         rebound("7f000001.rebind.example"),
         {403, host_refused},
         {403, host_refused},
         {403, host_refused}},
        {"address with a name after it",
         rebound("192.168.1.20.example"),
         {403, host_refused},
         {403, host_refused},
         {403, host_refused}},
        {"localhost as a subdomain",
         rebound("localhost.evil.example:7710"),
         {403, host_refused},
         {403, host_refused},
         {403, host_refused}},
    };

    std::set<std::string> seen;
    for (const Route& route : router->routes()) {
        const std::string key = key_of(route);
        SCOPED_TRACE(key);
        EXPECT_TRUE(seen.insert(route.path).second) << "one method per path";
        const Expected guard = expected_guard(route.path);
        Needs needs;
        if (guard == Expected::Public) {
            EXPECT_EQ(route.method, RouteMethod::Get);
        } else {
            auto it = api_routes().find(key);
            if (it == api_routes().end()) {
                ADD_FAILURE() << "an API route that the list of required inputs does not name";
                continue;
            }
            needs = it->second;
        }
        for (const Column& column : columns) {
            SCOPED_TRACE(column.what);
            RemoteRequest req = full_request(route, needs);
            column.change(req);
            const auto& expected = guard == Expected::Public   ? column.public_route
                                   : guard == Expected::Origin ? column.origin_route
                                                               : column.bearer_route;
            EXPECT_EQ(admit(route, req), expected);
        }
    }
    for (const auto& [key, needs] : api_routes())
        EXPECT_TRUE(seen.count(key.substr(key.find(' ') + 1))) << key << " is not in the table";
}

TEST_F(RouteTableTest, EveryRequiredInputLeftOutIsRefusedBeforeTheHandler) {
    for (const Route& route : router->routes()) {
        auto it = api_routes().find(key_of(route));
        if (it == api_routes().end()) continue;  // pages and the cast proxy: the other test
        const Needs& needs = it->second;
        std::vector<std::pair<std::string, std::string>> dropped;  // key, expected answer
        for (const auto& [key, value] : needs.query)
            dropped.emplace_back(key, "Failed to deserialize query string: missing field `" + key + "`");
        for (const auto& [key, value] : needs.body.items())
            dropped.emplace_back(
                key, "Failed to deserialize the JSON body into the target type: missing field `" + key + "`");
        for (const auto& [key, answer] : dropped) {
            SCOPED_TRACE(key_of(route) + " without " + key);
            RemoteRequest req = full_request(route, needs, key);
            RemoteResponse res = test::run_task_on(fx.runtime->executor(), router->handle(req, "192.168.1.50"));
            EXPECT_EQ(res.result_int(), needs.query.empty() ? 422u : 400u);
            EXPECT_EQ(res.body(), answer);
        }
    }
}

}  // namespace
}  // namespace zx
