// The router's conventions through `Router::handle`, without sockets: the Host check, path
// matching, the order of the guards and the method check, the query and body readers with their
// exact refusal texts, and HEAD. The table here is a fixture of stand-in routes shaped like the
// real ones (a page, the pairing route, data and action routes, the cast proxy).

#include <gtest/gtest.h>

#include "remote/remote_support.h"

namespace zx {
namespace {

using test::authorized;
using test::request;
using V = http::verb;

// A copy of what a recording handler received. It has to be a copy, because the handler gets its
// `RouteInput` by reference and the test reads these values after the call has returned.
struct Seen {
    std::string route;
    // The body after the router's checks, not the raw text: `{"enable":null}` arrives here as an
    // empty object.
    json body;
    // The segment matched by `:token`, without the query string: `/cast/tok123?x=1` gives
    // `tok123`.
    std::optional<std::string> param;
    // The decoded query. A reader such as `text("cat")` tells an absent key (no value) from `cat=`
    // (an empty text), so tests must not treat the two as equal.
    QueryRecord query;
};

// Feeds requests straight to a `Router` with one paired client and a clock the test can move. Most
// routes use a handler that stores its input in `seen`, so a test can check both the answer and
// whether the handler ran at all.
class RouterTest : public ::testing::Test {
protected:
    // Members are initialized in declaration order, so `clients` and `now_secs` are ready before
    // `router` takes them. The clock lambda reads `now_secs` at the time it is called, which is
    // why a test can change the time after construction.
    RouterTest() : clients(std::make_shared<ClientsStore>()), router(clients, [this] { return now_secs; }) {
        // This client lands at index 0, where the dating test looks it up. Nothing is paired with
        // `kOtherToken`, so that token is answered 401.
        clients->file.clients.push_back(test::paired_client("c_0000000000000001", test::kGoodToken, 100));
        // Makes a handler that notes its input under `name`. The inner lambda copies `name`, since
        // the parameter is gone once `record` returns. As it is a coroutine, its captures live in
        // the lambda object and not in the coroutine frame, so that object must outlive the run.
        auto record = [this](std::string name) {
            return [this, name](const RouteInput& in) -> Task<RemoteResponse> {
                // Set just before answering, so a request refused by a guard or a reader leaves
                // `seen` as it was.
                seen = Seen{name, in.body, in.path_param, in.query};
                // The answer names the route, which lets the table tell from the body alone which
                // one ran, for example `{"route":"seek"}`.
                co_return remote_json_response(json{{"route", name}});
            };
        };
        // The two page routes do not record, so their rows in the table leave `reached` empty even
        // though the answer is 200.
        router.add({RouteMethod::Get,
                    "/",
                    RouteGuard::Public,
                    {},
                    std::nullopt,
                    [](const RouteInput&) -> Task<RemoteResponse> {
                        co_return remote_page_response("<html>", "text/html; charset=utf-8");
                    }});
        // The content is 6 bytes long, and the HEAD test expects exactly that as Content-Length.
        // Change both together.
        router.add({RouteMethod::Get,
                    "/remote.css",
                    RouteGuard::Public,
                    {},
                    std::nullopt,
                    [](const RouteInput&) -> Task<RemoteResponse> {
                        co_return remote_page_response("body{}", "text/css; charset=utf-8");
                    }});
        // The pattern takes exactly one non-empty segment: `/cast/abc` matches, while `/cast/` and
        // `/cast/a/b` are 404.
        router.add({RouteMethod::Get, "/cast/:token", RouteGuard::Public, {}, std::nullopt, record("cast")});
        // The `Origin` guard refuses a cross-site request but asks for no token, so a plain GET
        // here gets as far as the method check and is answered 405. The last value of a body field
        // says whether it is required.
        router.add({RouteMethod::Post,
                    "/api/pair",
                    RouteGuard::Origin,
                    {},
                    std::vector<BodyField>{{"pin", BodyType::Text, true}, {"name", BodyType::Text, false}},
                    record("pair")});
        // Carries neither query nor body fields, so in the guard rows nothing but the guards and
        // the method check can refuse a request.
        router.add({RouteMethod::Get, "/api/state", RouteGuard::Bearer, {}, std::nullopt, record("state")});
        // A required number may be negative or fractional, such as -10.5, but the text `"10"` is
        // not converted and gives 422.
        router.add({RouteMethod::Post,
                    "/api/control/seek",
                    RouteGuard::Bearer,
                    {},
                    std::vector<BodyField>{{"delta", BodyType::Number, true}},
                    record("seek")});
        // An optional field sent as null counts as not sent, so it is accepted here although null
        // is not a boolean.
        router.add({RouteMethod::Post,
                    "/api/control/toggle_fullscreen",
                    RouteGuard::Bearer,
                    {},
                    std::vector<BodyField>{{"enable", BodyType::Boolean, false}},
                    record("fullscreen")});
        // The integer type refuses 1.5 instead of rounding it, and refuses whole numbers too large
        // for an i64.
        router.add({RouteMethod::Post,
                    "/api/control/play_live",
                    RouteGuard::Bearer,
                    {},
                    std::vector<BodyField>{{"streamId", BodyType::Integer, true}},
                    record("play_live")});
        // With `std::nullopt` for the body fields the body is not looked at: `not json` without a
        // content type still reaches the handler.
        router.add(
            {RouteMethod::Post, "/api/control/play_pause", RouteGuard::Bearer, {}, std::nullopt, record("play_pause")});
        // A required signed value. The rows try both edges of the range: 9223372036854775807
        // passes, one more is too large, and -9223372036854775809 is too small.
        router.add({RouteMethod::Get,
                    "/api/catalog/movies/info",
                    RouteGuard::Bearer,
                    {{"stream_id", QueryType::I64, true}},
                    std::nullopt,
                    record("info")});
        // The key is optional here because the third value is left out. Unknown keys such as
        // `other=1` are ignored, but sending `cat` twice is refused even when both values are
        // equal.
        router.add({RouteMethod::Get,
                    "/api/catalog/live/streams",
                    RouteGuard::Bearer,
                    {{"cat", QueryType::Text}},
                    std::nullopt,
                    record("streams")});
        // `limit` may be left out, yet `limit=` is an error: an empty text is not a missing
        // integer.
        router.add({RouteMethod::Get,
                    "/api/catalog/movies/search",
                    RouteGuard::Bearer,
                    {{"q", QueryType::Text, true}, {"limit", QueryType::U64}},
                    std::nullopt,
                    record("search")});
        // The narrow type has its own range: 256 is too large. -1 fails as an invalid digit and
        // not as too small, since an unsigned value has no minus sign.
        router.add({RouteMethod::Get,
                    "/api/cast/renderers",
                    RouteGuard::Bearer,
                    {{"refresh", QueryType::U8}},
                    std::nullopt,
                    record("renderers")});
    }

    // Runs the router's coroutine to its end before returning, so `seen` and `clients` can be read
    // straight after the call. The peer address is the same for all requests.
    RemoteResponse call(const RemoteRequest& req) { return test::run_task(router.handle(req, "192.168.1.20")); }

    // Shared with the router, so a change the bearer guard makes to a client shows up here.
    std::shared_ptr<ClientsStore> clients;
    uint64_t now_secs = 5000;
    // Must stay below `clients` and `now_secs`, which its constructor arguments use.
    Router router;
    // Empty until a recording route runs, then replaced as a whole by each later recorded call.
    std::optional<Seen> seen;
};

// One row of the table: a request and what must come back. The defaults of the last two members
// let a refusal stop after its body, and they are checked all the same: no route may have run and
// no Allow header may be present.
struct Case {
    const char* what;
    RemoteRequest req;
    unsigned status;
    // One exception: on a POST row with status 400, an empty text means that only the start of the
    // message is compared.
    std::string body;          // exact body, or "" for an empty one
    std::string reached = "";  // the route that ran, "" for none
    std::string allow = "";    // the Allow header of a 405
};

const std::string kJson = "application/json";
// Starts the text of a 400 for a query that could not be read; the reason follows it.
const std::string kQuery = "Failed to deserialize query string: ";
// Starts the text of a 422: the body was valid JSON, but its fields do not fit the route. Text
// that does not parse gets a 400 with another prefix.
const std::string kShape = "Failed to deserialize the JSON body into the target type: ";

// The rows fix the order of the checks by failing two at once. Cross-site without a token gives
// 403, so origin comes before token. A tokenless POST on a GET route gives 401, so token comes
// before method. A bad query without a token gives 401 as well, so the guards come before the
// readers.
TEST_F(RouterTest, AnswersEachRequestByTheConventions) {
    const std::string ok_state = R"({"route":"state"})";
    // In these rows another port or scheme makes another origin. `%2B` is a plus sign, while a
    // bare `+` in a query means a space. The two huge `streamId` values take different paths:
    // 10^23 fits a double and is reported as a floating point number, whereas 1 followed by 400
    // zeros exceeds a double, so the JSON library's own overflow text follows the prefix.
    std::vector<Case> cases = {
        // Paths: the query string is not part of the path; a trailing slash or an unknown /api/
        // path is unknown, without any guard.
        {"page with query", request(V::get, "/?pin=123456"), 200, "<html>"},
        {"trailing slash", request(V::get, "/remote.css/"), 404, ""},
        {"unknown api path, no token", request(V::get, "/api/nope"), 404, ""},
        {"unknown api path, cross-site", request(V::get, "/api/nope", {{http::field::origin, "http://evil"}}), 404, ""},
        {"cast segment", request(V::get, "/cast/abc"), 200, R"({"route":"cast"})", "cast"},
        {"cast without segment", request(V::get, "/cast/"), 404, ""},
        {"cast two segments", request(V::get, "/cast/a/b"), 404, ""},
        // Guards: origin first, then the token, then the method.
        {"no token", request(V::get, "/api/state"), 401, "Authentification requise"},
        {"cross-site without token",
         request(V::get, "/api/state",
                 {{http::field::host, "10.0.0.2:7710"}, {http::field::origin, "http://192.168.1.9:7710"}}),
         403, "Origine cross-site refusée."},
        {"cross-site with token",
         authorized(V::get, "/api/state",
                    {{http::field::host, "10.0.0.2:7710"}, {http::field::origin, "http://10.0.0.2:7711"}}),
         403, "Origine cross-site refusée."},
        {"https origin",
         authorized(V::get, "/api/state",
                    {{http::field::host, "10.0.0.2:7710"}, {http::field::origin, "https://10.0.0.2:7710"}}),
         403, "Origine cross-site refusée."},
        {"same origin",
         authorized(V::get, "/api/state",
                    {{http::field::host, "10.0.0.2:7710"}, {http::field::origin, "http://10.0.0.2:7710"}}),
         200, ok_state, "state"},
        {"pair cross-site",
         request(V::post, "/api/pair", {{http::field::host, "10.0.0.2:7710"}, {http::field::origin, "http://x"}}, "{}"),
         403, "Origine cross-site refusée."},
        {"lower-case scheme",
         request(V::get, "/api/state", {{http::field::authorization, "bearer " + test::kGoodToken}}), 401,
         "Authentification requise"},
        // HTTP drops the space after "Bearer": the value is then too short to carry a token.
        {"scheme alone", request(V::get, "/api/state", {{http::field::authorization, "Bearer "}}), 401,
         "Authentification requise"},
        {"blank token", request(V::get, "/api/state", {{http::field::authorization, "Bearer \t "}}), 401,
         "Authentification requise"},
        {"other token", request(V::get, "/api/state", {{http::field::authorization, "Bearer " + test::kOtherToken}}),
         401, "Token invalide"},
        {"truncated token",
         request(V::get, "/api/state", {{http::field::authorization, "Bearer " + test::kGoodToken.substr(1)}}), 401,
         "Token invalide"},
        {"digest presented as token",
         request(V::get, "/api/state",
                 {{http::field::authorization, "Bearer " + remote_token_digest(test::kGoodToken)}}),
         401, "Token invalide"},
        {"non-ASCII authorization",
         request(V::get, "/api/state", {{http::field::authorization, "Bearer \xc3\xa9" + test::kGoodToken}}), 401,
         "Authentification requise"},
        {"token with trailing spaces",
         request(V::get, "/api/state", {{http::field::authorization, "Bearer " + test::kGoodToken + "  "}}), 200,
         ok_state, "state"},
        {"POST on a GET route, no token", request(V::post, "/api/state"), 401, "Authentification requise"},
        {"POST on a GET route", authorized(V::post, "/api/state"), 405, "", "", "GET,HEAD"},
        {"GET on the pairing route", request(V::get, "/api/pair"), 405, "", "", "POST"},
        {"HEAD on a GET route", authorized(V::head, "/api/state"), 200, "", "state"},
        // Query records.
        {"missing required", authorized(V::get, "/api/catalog/movies/info"), 400, kQuery + "missing field `stream_id`"},
        {"letters in integer", authorized(V::get, "/api/catalog/movies/info?stream_id=12a"), 400,
         kQuery + "invalid digit found in string"},
        {"negative signed", authorized(V::get, "/api/catalog/movies/info?stream_id=-5"), 200, R"({"route":"info"})",
         "info"},
        {"plus sign", authorized(V::get, "/api/catalog/movies/info?stream_id=%2B5"), 200, R"({"route":"info"})",
         "info"},
        {"i64 max", authorized(V::get, "/api/catalog/movies/info?stream_id=9223372036854775807"), 200,
         R"({"route":"info"})", "info"},
        {"above i64", authorized(V::get, "/api/catalog/movies/info?stream_id=9223372036854775808"), 400,
         kQuery + "number too large to fit in target type"},
        {"below i64", authorized(V::get, "/api/catalog/movies/info?stream_id=-9223372036854775809"), 400,
         kQuery + "number too small to fit in target type"},
        {"u8 256", authorized(V::get, "/api/cast/renderers?refresh=256"), 400,
         kQuery + "number too large to fit in target type"},
        {"u8 -1", authorized(V::get, "/api/cast/renderers?refresh=-1"), 400, kQuery + "invalid digit found in string"},
        {"repeated key", authorized(V::get, "/api/catalog/live/streams?cat=3&cat=4"), 400,
         kQuery + "duplicate field `cat`"},
        {"repeated equal", authorized(V::get, "/api/catalog/live/streams?cat=3&cat=3"), 400,
         kQuery + "duplicate field `cat`"},
        {"empty integer", authorized(V::get, "/api/catalog/movies/search?q=abc&limit="), 400,
         kQuery + "cannot parse integer from empty string"},
        {"bad query, no token", request(V::get, "/api/catalog/movies/info?stream_id=x"), 401,
         "Authentification requise"},
        // Bodies.
        {"no content type", authorized(V::post, "/api/control/seek", {}, R"({"delta":10})"), 415,
         "Expected request with `Content-Type: application/json`"},
        {"text type",
         authorized(V::post, "/api/control/seek", {{http::field::content_type, "text/plain; charset=utf-8"}},
                    R"({"delta":10})"),
         415, "Expected request with `Content-Type: application/json`"},
        {"+json type",
         authorized(V::post, "/api/control/seek",
                    {{http::field::content_type, "application/vnd.x+json; charset=utf-8"}}, R"({"delta":10})"),
         200, R"({"route":"seek"})", "seek"},
        {"empty body", authorized(V::post, "/api/control/seek", {{http::field::content_type, kJson}}, ""), 400, ""},
        {"malformed", authorized(V::post, "/api/control/seek", {{http::field::content_type, kJson}}, "{delta:1}"), 400,
         ""},
        {"missing field", authorized(V::post, "/api/control/seek", {{http::field::content_type, kJson}}, "{}"), 422,
         kShape + "missing field `delta`"},
        {"wrong type",
         authorized(V::post, "/api/control/seek", {{http::field::content_type, kJson}}, R"({"delta":"10"})"), 422,
         kShape + "invalid type: string \"10\", expected f64"},
        {"repeated key",
         authorized(V::post, "/api/control/seek", {{http::field::content_type, kJson}}, R"({"delta":1,"delta":2})"),
         422, kShape + "duplicate field `delta`"},
        {"extra key ignored",
         authorized(V::post, "/api/control/seek", {{http::field::content_type, kJson}}, R"({"delta":10,"x":1})"), 200,
         R"({"route":"seek"})", "seek"},
        {"fraction for an integer",
         authorized(V::post, "/api/control/play_live", {{http::field::content_type, kJson}}, R"({"streamId":1.5})"),
         422, kShape + "invalid type: floating point `1.5`, expected i64"},
        // Integers past every range are well-formed JSON: refused as the wrong shape, not as
        // text that does not parse.
        {"integer past i64",
         authorized(V::post, "/api/control/play_live", {{http::field::content_type, kJson}},
                    R"({"streamId":100000000000000000000000})"),
         422, kShape + "invalid type: floating point `9.999999999999999e+22`, expected i64"},
        {"integer past a double",
         authorized(V::post, "/api/control/play_live", {{http::field::content_type, kJson}},
                    R"({"streamId":1)" + std::string(400, '0') + "}"),
         422, kShape + "[json.exception.out_of_range.406] number overflow parsing '1" + std::string(400, '0') + "'"},
        {"null optional",
         authorized(V::post, "/api/control/toggle_fullscreen", {{http::field::content_type, kJson}},
                    R"({"enable":null})"),
         200, R"({"route":"fullscreen"})", "fullscreen"},
        {"bodiless route ignores type", authorized(V::post, "/api/control/play_pause", {}, "not json"), 200,
         R"({"route":"play_pause"})", "play_pause"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the route noted by an earlier row would pass for one reached by this row.
        seen.reset();
        RemoteResponse res = call(c.req);
        EXPECT_EQ(res.result_int(), c.status);
        // The two POST rows that expect 400 have a body that does not parse, and only the fixed
        // prefix is compared, not the parser's description after it. A 400 for a bad query comes
        // from GET rows and is compared in full.
        if (c.status == 400 && c.body.empty() && c.req.method() == V::post) {
            EXPECT_TRUE(res.body().starts_with("Failed to parse the request body as JSON: ")) << res.body();
        } else {
            EXPECT_EQ(res.body(), c.body);
        }
        // Catches a handler that ran although the request was refused, as well as a wrong route
        // behind a correct status.
        EXPECT_EQ(seen ? seen->route : "", c.reached);
        // Beast gives an empty text for a header that is absent, so this also checks that answers
        // other than 405 carry no Allow.
        EXPECT_EQ(std::string(res[http::field::allow]), c.allow);
        // Refusals with a text must be plain text. The 404 and 405 rows have empty bodies, so
        // their type is left unchecked.
        if (res.result_int() >= 400 && !res.body().empty()) {
            EXPECT_EQ(std::string(res[http::field::content_type]), "text/plain; charset=utf-8");
        }
    }
}

// The table above checks answers; this test checks the values the handlers were given after
// decoding.
TEST_F(RouterTest, DecodedInputsReachTheHandler) {
    call(authorized(V::get, "/api/catalog/live/streams?cat="));
    // Stops the test here if no handler ran, since the lines below read through `seen`.
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->query.text("cat"), "");
    call(authorized(V::get, "/api/catalog/live/streams?other=1"));
    EXPECT_FALSE(seen->query.text("cat"));
    // Both `+` and `%20` decode to a space. `%2B7` decodes to `+7`, and the integer reader accepts
    // the leading plus, giving 7.
    call(authorized(V::get, "/api/catalog/movies/search?q=le+mans%20x&limit=%2B7"));
    EXPECT_EQ(seen->query.text("q"), "le mans x");
    EXPECT_EQ(seen->query.unsigned_value("limit"), 7u);
    call(authorized(V::get, "/api/catalog/movies/info?stream_id=-5"));
    EXPECT_EQ(seen->query.signed_value("stream_id"), -5);
    // The cast route is public, so this request carries no token.
    call(request(V::get, "/cast/tok123?x=1"));
    EXPECT_EQ(seen->param, "tok123");
    call(authorized(V::post, "/api/control/toggle_fullscreen", {{http::field::content_type, kJson}},
                    R"({"enable":null})"));
    EXPECT_EQ(seen->body, json::object());
    call(authorized(V::post, "/api/control/seek", {{http::field::content_type, kJson}}, R"({"delta":-10.5})"));
    // The outer parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(seen->body, (json{{"delta", -10.5}}));
}

// HEAD is served by the GET route: the headers must be those of the GET answer, with the body
// removed.
TEST_F(RouterTest, HeadKeepsHeadersWithoutBody) {
    RemoteResponse res = call(request(V::head, "/remote.css"));
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(res.body(), "");
    EXPECT_EQ(std::string(res[http::field::content_type]), "text/css; charset=utf-8");
    EXPECT_EQ(std::string(res[http::field::cache_control]), "no-store");
    // The length a GET would send, that of `body{}`, and not the 0 bytes this answer carries.
    EXPECT_EQ(std::string(res[http::field::content_length]), "6");
}

// A host name other than localhost is refused even though DNS could point it at this machine.
// Addresses are parsed strictly: 256 is no valid octet, `1.2.3` lacks a part, 99999 is above the
// highest port 65535, and an IPv6 address needs both brackets.
TEST_F(RouterTest, HostMustBeAnAddressOrLocalhost) {
    struct HostCase {
        // No value means the test sets no Host, which is accepted; an empty text sets an empty
        // one, which is refused.
        std::optional<std::string> host;
        bool allowed;
    };
    const std::vector<HostCase> cases = {
        {"rebind.example:7710", false}, {"rebind.example", false},  {"localhost", true}, {"LOCALHOST:7710", true},
        {"127.0.0.1:7710", true},       {"[::1]:7710", true},       {"[::1]", true},     {"10.0.0.5", true},
        {"10.0.0.5:99999", false},      {"10.0.0.256", false},      {"1.2.3", false},    {"[::1", false},
        {"[zz::1]:7710", false},        {"localhost.:7710", false}, {"", false},         {std::nullopt, true},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.host.value_or("(none)"));
        // Pages and the cast proxy are checked as well as the API.
        for (const char* target : {"/", "/cast/abc", "/api/state"}) {
            // The token is valid, so on `/api/state` a missing authorization cannot hide the
            // result of the Host check.
            RemoteRequest req = authorized(V::get, target);
            if (c.host) req.set(http::field::host, *c.host);
            RemoteResponse res = call(req);
            if (c.allowed) {
                EXPECT_NE(res.result_int(), 403) << target;
            } else {
                EXPECT_EQ(res.result_int(), 403) << target;
                // The cross-site refusal is a 403 too, so the text is what shows that the Host
                // check made the decision.
                EXPECT_EQ(res.body(), "Hôte non autorisé.");
            }
        }
    }
}

// An accepted token stamps its client with the router's clock; a refused token must leave the
// stamp alone.
TEST_F(RouterTest, BearerGuardDatesTheClientInMemory) {
    now_secs = 9000;
    EXPECT_EQ(call(authorized(V::get, "/api/state")).result_int(), 200);
    EXPECT_EQ(clients->file.clients[0].last_seen, 9000u);
    // The clock moves on before the refused call, so a wrong update would show as 9500 instead of
    // 9000.
    now_secs = 9500;
    EXPECT_EQ(
        call(request(V::get, "/api/state", {{http::field::authorization, "Bearer " + test::kOtherToken}})).result_int(),
        401);
    EXPECT_EQ(clients->file.clients[0].last_seen, 9000u);
}

// Calls the guard directly, without a router, so that each stored digest can be chosen freely.
TEST(BearerGuard, ComparesTheWholeDigest) {
    // Stored digests that differ from the presented token's at one end only belong to other
    // phones: a comparison that stops early, at either end, would let the token through.
    const std::string digest = remote_token_digest(test::kGoodToken);
    // Changes one character and keeps the length: `0` becomes `1`, and anything else becomes `0`,
    // so the result is sure to differ at that place.
    auto changed_at = [&](size_t at) {
        std::string other = digest;
        other[at] = other[at] == '0' ? '1' : '0';
        return other;
    };
    struct Case {
        const char* what;
        std::string stored;
        bool served;
    };
    // The last two rows differ in length only. They would pass a comparison limited to the shorter
    // of the two texts.
    const std::vector<Case> cases = {
        {"the same digest", digest, true},
        {"last digit differs", changed_at(digest.size() - 1), false},
        {"first digit differs", changed_at(0), false},
        {"one digit short", digest.substr(0, digest.size() - 1), false},
        {"one digit more", digest + "0", false},
    };
    for (const Case& c : cases) {
        // A new store per row, so the digest under test is the only one that can match.
        ClientsStore store;
        store.file.clients.push_back(RemoteClient{"c_1", "Phone", c.stored, 1, 1, ""});
        http::fields fields;
        fields.set(http::field::authorization, "Bearer " + test::kGoodToken);
        // An empty result means the request may go on; otherwise it holds the refusal to send.
        auto refused = remote_auth_guard(fields, store, 5);
        EXPECT_EQ(!refused.has_value(), c.served) << c.what;
        if (refused) EXPECT_EQ(refused->result_int(), 401u) << c.what;
    }
}

TEST(RemoteHttp, AnswerForms) {
    // The keys are given as b then a, and the answer must keep that order, unlike the sorted form
    // tested further down.
    RemoteResponse data = remote_json_response(json{{"b", 1}, {"a", "x y"}});
    EXPECT_EQ(data.body(), R"({"b":1,"a":"x y"})");
    EXPECT_EQ(std::string(data[http::field::content_type]), "application/json");
    // The byte 0xFF never occurs in UTF-8, so the writer cannot write this text; the failure must
    // become a 500 and not an exception reaching the caller.
    RemoteResponse bad = remote_json_response(json("\xff"));
    EXPECT_EQ(bad.result_int(), 500);
    RemoteResponse action = remote_no_content();
    EXPECT_EQ(action.result_int(), 204);
    // An answer without content must not announce a type either.
    EXPECT_EQ(action.count(http::field::content_type), 0u);
    EXPECT_EQ(action.body(), "");
}

}  // namespace
}  // namespace zx

namespace zx {
namespace {

// Answers made from the provider's JSON: every object's members in byte order of their keys, at
// any depth, the values written as the compact writer writes them; text that is not UTF-8 is a
// 500 with the writer's description.
TEST(JsonSortedAnswer, MembersInByteOrderAtEveryDepth) {
    // Byte order puts the empty key first, then capitals, then small letters, then `é`, whose
    // first byte is 0xC3. Arrays keep their order while the objects inside them are sorted. The
    // largest unsigned and smallest signed 64-bit integers must come through exactly, and -1.5e-7
    // is written with a two-digit exponent.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"z":1,"a":{"y":[{"b":2,"a":1}],"x":null},"Z":"é","é":true,"A":-1.5e-7,"":[]})",
         R"({"":[],"A":-1.5e-07,"Z":"é","a":{"x":null,"y":[{"a":1,"b":2}]},"z":1,"é":true})"},
        {R"([{"n":18446744073709551615,"m":-9223372036854775808},[],{},"a\"\\\u0001"])",
         R"([{"m":-9223372036854775808,"n":18446744073709551615},[],{},"a\"\\\u0001"])"},
        {"3", "3"},
    };
    for (const auto& [given, written] : cases) {
        RemoteResponse res = remote_json_sorted_response(json::parse(given));
        EXPECT_EQ(res.result_int(), 200u) << given;
        EXPECT_EQ(res[http::field::content_type], "application/json") << given;
        EXPECT_EQ(res.body(), written) << given;
    }
    // 0xC3 opens a two-byte character whose second byte is missing. The value is built in code
    // because the parser would already refuse such text, and it sits inside an object in an array
    // so that the error comes from a nested level.
    json broken = json::array({json::object({{"b", "ok"}, {"a", "\xC3"}})});
    RemoteResponse res = remote_json_sorted_response(broken);
    EXPECT_EQ(res.result_int(), 500u);
    EXPECT_EQ(res.body(), "[json.exception.type_error.316] incomplete UTF-8 string; last byte: 0xC3");
}

}  // namespace
}  // namespace zx
