// Casting: the token rules and store, POST /api/cast/url, and the stream proxy /cast/:token over
// real sockets on loopback against the fake provider (and a scripted provider where a case needs
// a particular answer), on the manual clock.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <future>
#include <regex>
#include <thread>

#include "fakes/fake_provider.h"
#include "remote/auth.h"
#include "remote/cast/cast_store.h"
#include "remote/handlers/cast.h"
#include "remote/handlers/routes.h"
#include "remote/remote.h"
#include "remote/remote_support.h"
#include "sources/sources.h"
#include "support/app_fixture.h"
#include "support/test_server.h"
#include "util/ascii.h"
#include "util/atomic_write.h"
#include "util/http_client.h"
#include "xtream/xtream_client.h"

namespace zx {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// --- The rules ---------------------------------------------------------------------------------

TEST(CastRules, StreamId) {
    // Each text is paired with the id it must give, or nullopt. A whole number or a string of
    // digits with one optional sign passes, up to both ends of int64_t; "-0012" gives -12, so
    // leading zeros are decimal padding. 42.0 and 4e1 are refused although their values are whole.
    // A stream_id that is null does not fall back to "id": that key counts when stream_id is
    // absent.
    const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
        {R"({"stream_id":"42"})", 42},
        {R"({"stream_id":42})", 42},
        {R"({"stream_id":-3})", -3},
        {R"({"stream_id":"+5"})", 5},
        {R"({"stream_id":"-0012"})", -12},
        {R"({"id":7})", 7},
        {R"({"stream_id":9223372036854775807})", INT64_MAX},
        {R"({"stream_id":"-9223372036854775808"})", INT64_MIN},
        {R"({"stream_id":42.0})", std::nullopt},
        {R"({"stream_id":4e1})", std::nullopt},
        {R"({"stream_id":" 42"})", std::nullopt},
        {R"({"stream_id":"4 2"})", std::nullopt},
        {R"({"stream_id":"+"})", std::nullopt},
        {R"({"stream_id":"+-1"})", std::nullopt},
        {R"({"stream_id":"9223372036854775808"})", std::nullopt},
        {R"({"stream_id":9223372036854775808})", std::nullopt},
        {R"({"stream_id":null,"id":7})", std::nullopt},
        {R"({"stream_id":true})", std::nullopt},
        {R"({"name":"x"})", std::nullopt},
        {R"([{"stream_id":1}])", std::nullopt},
        {R"("42")", std::nullopt},
    };
    // The dereference needs text that parses, so a new row must be valid JSON; the refusals under
    // test come from the id rule and not from the parser. The root may still be of another type,
    // as with the array and the bare string.
    for (const auto& [text, id] : cases) EXPECT_EQ(cast_stream_id(*parse_json(text)), id) << text;
}

// The extension ends up in the upstream path, so the rows check both where a default comes from
// and which given values replace it.
TEST(CastRules, ExtensionOnlyFromKnownContainers) {
    struct Case {
        std::string kind;
        std::string stream;
        std::string extension;
    };
    // Without a usable container_extension the kind decides: movie gives mp4, series gives mkv,
    // and the other kinds here give ts. Kinds are compared with their case, so "Movie" is not a
    // movie and gets ts. The extension itself is trimmed and lowered: " MKV " becomes mkv. An
    // empty string or a number counts as absent.
    const std::vector<Case> cases = {
        {"series", R"({"container_extension":"mp4"})", "mp4"},
        {"series", R"({})", "mkv"},
        {"movie", R"({})", "mp4"},
        {"live", R"({})", "ts"},
        {"", R"({})", "ts"},
        {"radio", R"({})", "ts"},
        {"Movie", R"({})", "ts"},
        {"movie", R"({"container_extension":""})", "mp4"},
        {"movie", R"({"container_extension":7})", "mp4"},
        {"movie", R"({"container_extension":" MKV "})", "mkv"},
        {"live", R"({"container_extension":"m3u8"})", "m3u8"},
        // Text that would change the upstream path or add a query falls back to the default.
        {"live", R"({"container_extension":"ts?x=1"})", "ts"},
        {"movie", R"({"container_extension":"../a"})", "mp4"},
        {"series", R"({"container_extension":"mkv/../../x"})", "mkv"},
        {"movie", R"({"container_extension":"mp4#"})", "mp4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cast_extension(c.kind, *parse_json(c.stream)), c.extension) << c.kind << " " << c.stream;
}

TEST(CastRules, UpstreamAddress) {
    CastEntry entry{.kind = "live",
                    .server = "http://h.example:8080//",
                    .username = "u",
                    .password = "p",
                    .extension = "ts",
                    .stream_id = -3};
    // Both trailing slashes of the server are dropped before the path is added, so no empty
    // segment appears, and a negative id is written with its sign.
    EXPECT_EQ(cast_upstream_url(entry), "http://h.example:8080/live/u/p/-3.ts");
    entry.kind = "movie";
    entry.username = "a/b c";
    entry.password = "p?w#d%/..";
    entry.extension = "mkv";
    entry.stream_id = 42;
    // User name and password are encoded as one path segment each: "a/b c" becomes a%2Fb%20c, and
    // the slash, question mark, hash and percent sign of the password are encoded too. The two
    // dots stay, but since the slash before them is now %2F they do not form a segment of their
    // own. Unencoded, the login would shift the path or start a query.
    EXPECT_EQ(cast_upstream_url(entry), "http://h.example:8080/movie/a%2Fb%20c/p%3Fw%23d%25%2F../42.mkv");
    entry.kind = "series";
    EXPECT_TRUE(cast_upstream_url(entry).starts_with("http://h.example:8080/series/"));
    // An empty kind uses the live path, in step with the ts default that cast_extension gives it.
    entry.kind = "";
    EXPECT_TRUE(cast_upstream_url(entry).starts_with("http://h.example:8080/live/"));
}

TEST(CastRules, MediaTypes) {
    // A missing or blank type is accepted, since a provider may send none. Case, parameters and
    // the space before a semicolon play no part, so "application/octet-stream ;q=1" is judged as
    // application/octet-stream.
    for (const char* accepted :
         {"", "  ", "video/mp2t", "Video/MP2T; charset=x", "audio/aac", "application/dash+xml", "APPLICATION/X-MPEGURL",
          "application/octet-stream ;q=1", "application/vnd.apple.mpegurl"})
        EXPECT_TRUE(cast_media_type_accepted(accepted)) << accepted;
    // The near misses matter here: "videos/x" shows that the family is matched with its slash, and
    // application/xml is refused although application/dash+xml passes.
    for (const char* refused :
         {"text/html", "application/json", "application/xml", "image/png", "videos/x", "text/plain"})
        EXPECT_FALSE(cast_media_type_accepted(refused)) << refused;
}

TEST(CastStore, ExpiryPruningAndBound) {
    // Time moves only through advance, so the limits below can be checked to the millisecond
    // without waiting.
    ManualClock clock;
    CastStore store;
    CastEntry entry{.kind = "live", .server = "http://h", .username = "u", .password = "p", .extension = "ts"};
    auto first = cast_token_issue(store, entry, clock);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{32}"))) << *first;
    EXPECT_EQ(cast_seconds_left(store, *first, clock), 600);
    clock.advance(1500ms);
    // 598.5 seconds remain after 1.5 have passed, and the count is rounded down, so a phone is not
    // promised time that the token lacks.
    EXPECT_EQ(cast_seconds_left(store, *first, clock), 598);

    // Bound to the first address that fetches it; the port plays no part.
    EXPECT_TRUE(cast_token_lookup(store, *first, "10.0.0.5", clock).entry);
    EXPECT_TRUE(cast_token_lookup(store, *first, "10.0.0.5", clock).entry);
    // The failure says why the lookup gave no entry: the token is known but bound to another
    // address. The proxy needs that difference to answer 403 here and 404 for a token it does not
    // know.
    auto other = cast_token_lookup(store, *first, "10.0.0.6", clock);
    EXPECT_FALSE(other.entry);
    EXPECT_EQ(other.failure, CastLookupFailure::OtherDevice);
    EXPECT_FALSE(cast_token_lookup(store, std::string(32, '0'), "10.0.0.5", clock).entry);
    // Tokens are compared with their case, so the same digits in capitals name no entry.
    EXPECT_FALSE(cast_token_lookup(store, ascii_upper(*first), "10.0.0.5", clock).entry);

    // Up to the last second, then gone for good; any issue drops every expired entry.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(cast_token_issue(store, entry, clock));
    // 1.5 s and 598.5 s make exactly 600 s, and the token still works at that instant; one
    // millisecond more ends it. The limit is therefore inclusive.
    clock.advance(598500ms);
    EXPECT_TRUE(cast_token_lookup(store, *first, "10.0.0.5", clock).entry);
    clock.advance(1ms);
    EXPECT_FALSE(cast_token_lookup(store, *first, "10.0.0.5", clock).entry);
    EXPECT_EQ(cast_seconds_left(store, *first, clock), 0);
    // The ten tokens issued at 1.5 s end at 601.5 s, and the clock now stands at 1200.001 s. The
    // next issue must clear them and the first one, which leaves its own entry alone in the store.
    clock.advance(600s);
    ASSERT_TRUE(cast_token_issue(store, entry, clock));
    EXPECT_EQ(store.entries.size(), 1u);

    // At most 256 live tokens: the next issue is refused until some expire.
    for (size_t i = 1; i < kCastMaxTokens; ++i) ASSERT_TRUE(cast_token_issue(store, entry, clock));
    auto refused = cast_token_issue(store, entry, clock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kCastTooManyTokens);
    // A refused issue must leave the store as it was: nothing added, and no live token pushed out
    // to make room.
    EXPECT_EQ(store.entries.size(), kCastMaxTokens);
    clock.advance(601s);
    EXPECT_TRUE(cast_token_issue(store, entry, clock));
}

TEST(CastStore, APhoneKeepsItsNewestTokensOnly) {
    // One phone asks for far more tokens than its share: its oldest go, the others' stay, and the
    // store that every phone shares never fills.
    ManualClock clock;
    // The clock stands still through this test, so all tokens share one expiry. Which of them is
    // oldest must therefore follow from the order of issue, not from the time left.
    CastStore store;
    CastEntry theirs{.kind = "live", .server = "http://h", .username = "u", .password = "p", .extension = "ts"};
    theirs.owner = "c_2";
    auto kept = cast_token_issue(store, theirs, clock);
    ASSERT_TRUE(kept);
    CastEntry mine = theirs;
    mine.owner = "c_1";
    std::vector<std::string> issued;
    // Ten more than the whole store holds. Each issue must succeed, because a phone at its share
    // gives up its own oldest token instead of being refused.
    for (size_t i = 0; i < kCastMaxTokens + 10; ++i) {
        auto token = cast_token_issue(store, mine, clock);
        ASSERT_TRUE(token) << i << ": " << token.error();
        issued.push_back(*token);
    }
    // The share of c_1 plus the single token of c_2.
    EXPECT_EQ(store.entries.size(), kCastMaxTokensPerClient + 1);
    // Of n tokens issued with a share of s, those at index n - s and above must remain. Checking
    // each index, and not just the size, catches a store that drops the wrong ones.
    for (size_t i = 0; i < issued.size(); ++i)
        EXPECT_EQ(store.entries.contains(issued[i]), i >= issued.size() - kCastMaxTokensPerClient) << i;
    EXPECT_TRUE(store.entries.contains(*kept));
    // A third owner still finds room, although the first asked for more tokens than the store can
    // hold.
    theirs.owner = "c_3";
    EXPECT_TRUE(cast_token_issue(store, theirs, clock));
}

// --- Over sockets ------------------------------------------------------------------------------

struct Got {
    unsigned status = 0;
    std::string body;
    // Copied field by field with repeats kept, so a test can count how often a header came.
    http::fields headers;
    bool complete = false;  // the whole message arrived
    // Why the read ended, or no error when the message was read to its end. It tells a connection
    // cut by the server from other failures.
    boost::system::error_code error;
};

// One request on a connection of its own, from `source` (another loopback address stands for
// another device).
Got fetch(uint16_t port, http::verb method, const std::string& target, test::Headers headers = {},
          std::optional<std::string> body = std::nullopt, const std::string& source = "127.0.0.1") {
    // The calls on this socket are all blocking, so the context is never run; asio just needs one
    // to make a socket.
    asio::io_context io;
    tcp::socket s(io);
    s.open(tcp::v4());
    // The bind comes before the connect because it fixes the address that the server sees as the
    // peer. Port 0 lets the system choose, so two fetches from one source usually differ in port
    // and agree in address, which is what the token binding looks at.
    s.bind({asio::ip::make_address(source), 0});
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    // A test never hangs on a broken proxy.
    timeval limit{30, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    RemoteRequest req = test::request(method, target, headers, std::move(body));
    req.set(http::field::host, fmt::format("127.0.0.1:{}", port));
    http::write(s, req);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Beast limits a response body to 8 MB unless told otherwise, and a film may be larger.
    parser.body_limit(boost::none);
    // An answer to HEAD may carry the Content-Length of a body that is not sent. Without skip the
    // parser would wait for those bytes.
    if (method == http::verb::head) parser.skip(true);
    boost::system::error_code ec;
    http::read(s, buffer, parser, ec);
    Got got;
    got.complete = !ec && parser.is_done();
    got.error = ec;
    got.status = parser.get().result_int();
    // Status and body are taken even when the read failed, so a stream that was cut still shows
    // what arrived before the cut.
    got.body = parser.get().body();
    for (const auto& f : parser.get()) got.headers.insert(f.name_string(), f.value());
    return got;
}

// An absent header and an empty one both give "". Tests that must tell them apart count the field
// in headers instead.
std::string header(const Got& got, http::field name) {
    auto it = got.headers.find(name);
    return it == got.headers.end() ? std::string() : std::string(it->value());
}

class CastTest : public ::testing::Test {
protected:
    explicit CastTest(std::chrono::milliseconds stream_write_timeout = ServerLimits{}.stream_write_timeout,
                      size_t max_connections = ServerLimits{}.max_connections) {
        // The paired phones are written to disk before the remote control is built and enabled, so
        // the requests with their tokens are accepted without going through pairing. Two phones
        // are needed to show that one cannot use up the share of the other.
        ClientsFile file;
        file.clients.push_back(test::paired_client("c_1", test::kGoodToken));
        file.clients.push_back(test::paired_client("c_2", test::kOtherToken));
        EXPECT_TRUE(storage_write_atomic(fx.app.paths.data_dir / "remote-clients.json", remote_clients_text(file)));
        RemoteOptions options;
        options.router = [](const RemoteServerState& s) { return remote_router(s, cast_address_issuer(s)); };
        options.bind_address = "127.0.0.1";
        // The address is read from the fixture at each call, so a test can reset lan_ip while the
        // server runs and see the answer for a machine that is offline.
        options.lan_ip = [this] { return lan_ip; };
        options.limits.drain = 300ms;
        options.limits.stream_write_timeout = stream_write_timeout;
        options.limits.max_connections = max_connections;
        // This limit runs in real time, unlike the life of a token: the stall test waits for it
        // without moving the manual clock. One second keeps that test short.
        options.cast_limits.stall_time = 1s;
        remote = std::make_unique<RemoteControl>(fx.app, std::move(options));
        // Port 0 asks the system for a free port, so tests running side by side do not collide.
        // The port really taken is read back below and used by the requests.
        auto on = remote->enable(0);
        EXPECT_TRUE(on) << (on ? "" : on.error());
        port = *remote->port();
    }
    // The server is stopped while the fixture members it was built on still exist. A provider that
    // belongs to a derived fixture is already destroyed at this point, since derived members go
    // first.
    ~CastTest() override { remote->disable(); }

    // Adding the source is enough to make it the active one: without this call POST /api/cast/url
    // answers 503. The ASSERT leaves just this method, not the test, and it lives in a method
    // because GoogleTest does not allow it in a constructor, from which the fixtures call this.
    void activate(const std::string& server, const std::string& user, const std::string& pass) {
        Source s;
        s.name = "Fournisseur";
        s.server = server;
        s.username = user;
        s.password = pass;
        auto added = sources_add(fx.credentials, s, [] { return uint64_t{1'700'000'000'000}; });
        ASSERT_TRUE(added) << added.error();
    }

    // POST /api/cast/url from the phone of `token`.
    Got cast_url(const std::string& body, test::Headers more = {}, const std::string& token = test::kGoodToken) {
        std::vector<std::pair<http::field, std::string>> headers(more);
        headers.emplace_back(http::field::authorization, "Bearer " + token);
        headers.emplace_back(http::field::content_type, "application/json");
        asio::io_context io;
        RemoteRequest req = test::request(http::verb::post, "/api/cast/url", {}, body);
        // set replaces an earlier field of the same name, so the authorization and content type
        // appended above win over values passed in more.
        for (const auto& [k, v] : headers) req.set(k, v);
        tcp::socket s(io);
        s.connect({asio::ip::make_address("127.0.0.1"), port});
        // A default Host is filled in just when the caller gave none, so that a test can present
        // another name for the server.
        if (req.find(http::field::host) == req.end()) req.set(http::field::host, fmt::format("127.0.0.1:{}", port));
        http::write(s, req);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(s, buffer, res);
        // The reading overload used here throws on failure, so reaching this line means that the
        // whole message arrived. The headers are left empty, and header() on this result gives "".
        return Got{res.result_int(), res.body(), {}, true};
    }

    // The cast path ("/cast/<token>") of a new address for `stream`.
    std::string issue(const std::string& stream, const std::string& kind = "movie") {
        // The doubled braces are literal ones for fmt. stream is inserted as raw JSON, so callers
        // pass a complete object and not a quoted string.
        Got got = cast_url(fmt::format(R"({{"stream":{},"kind":"{}"}})", stream, kind));
        EXPECT_EQ(got.status, 200u) << got.body;
        auto answer = parse_json(got.body);
        // After a failed request this path names no valid token, so the test goes on to fail at
        // its own checks instead of throwing on a missing key.
        if (!answer || !answer->contains("url")) return "/cast/none";
        const std::string url = (*answer)["url"];
        // Scheme, host and port are cut off because the address names the LAN machine, while the
        // tests connect to the same server on loopback.
        return url.substr(url.find("/cast/"));
    }

    test::AppFixture fx;
    // Declared before remote, whose options refer to it, so it is destroyed after remote.
    std::optional<std::string> lan_ip = "192.168.1.20";
    std::unique_ptr<RemoteControl> remote;
    uint16_t port = 0;
};

class CastFakeProvider : public CastTest {
protected:
    CastFakeProvider() {
        EXPECT_TRUE(provider.prepare_media());
        activate(provider.server(), provider.username(), provider.password());
    }
    static test::FakeProviderOptions options() {
        // A space, a slash, a question mark and a hash in the login make an address that was built
        // without encoding go to the wrong path.
        test::FakeProviderOptions o;
        o.username = "zx user/7f";
        o.password = "pw?9c#1e";
        return o;
    }
    // The provider's own address of a film, percent-encoded as a player would send it.
    std::string direct(const std::string& path) const {
        // The encoded login is written out by hand, so the reference fetch does not depend on the
        // encoding function that the proxy's address relies on.
        return fmt::format("{}/{}/{}/{}", provider.server(), "movie", "zx%20user%2F7f/pw%3F9c%231e", path);
    }
    // options() is static because it is called while the members are still being built.
    test::FakeProvider provider{options()};
};

TEST_F(CastFakeProvider, UrlNamesTheLanAddressAndTheProxyFetchesTheStreamWithTheLogin) {
    // The phone reached the server through another name: the address still names the LAN one.
    Got got = cast_url(R"({"stream":{"stream_id":"100001","container_extension":"mkv"},"kind":"movie","x":1})",
                       {{http::field::host, fmt::format("localhost:{}", port)}});
    ASSERT_EQ(got.status, 200u) << got.body;
    auto answer = parse_json(got.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->begin().key(), "url");
    const std::string url = (*answer)["url"];
    // The port must be the one the server took, not the one named in the Host header's place on
    // the LAN, and the token is 32 lowercase hex digits. The braces of the repeat count are
    // doubled for fmt, and the dots of the address are escaped for the regex.
    EXPECT_TRUE(
        std::regex_match(url, std::regex(fmt::format("http://192\\.168\\.1\\.20:{}/cast/[0-9a-f]{{32}}", port))))
        << url;
    const int64_t expires = (*answer)["expiresIn"];
    EXPECT_TRUE(expires == 599 || expires == 600) << expires;

    // HEAD asks the provider with HEAD: the film's head, no body.
    provider.http().clear_log();
    Got head = fetch(port, http::verb::head, url.substr(url.find("/cast/")));
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(header(head, http::field::content_type), "video/mp2t");
    EXPECT_NE(header(head, http::field::content_length), "");
    EXPECT_EQ(header(head, http::field::accept_ranges), "bytes");
    auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "HEAD");
    // The id was sent as the string "100001" and comes out as a plain number. In the login the
    // space is %20, the slash %2F, the question mark %3F and the hash %23.
    EXPECT_EQ(requests[0].path, "/movie/zx%20user%2F7f/pw%3F9c%231e/100001.mkv");
    EXPECT_EQ(requests[0].header("User-Agent"), "TiviMate/4.7.0 (Linux; Android 11; TV Box Build/RTM1.1)");
}

TEST_F(CastFakeProvider, UrlRefusals) {
    struct Case {
        std::string body;
        unsigned status;
        std::string text;
    };
    // Two kinds of refusal: 422 when the body does not have the expected shape, with stream
    // missing or kind not a string, and 400 when the shape is right but no id can be taken from
    // it. A stream that is present but null belongs to the second kind. An empty text means that
    // the body is not compared.
    const std::vector<Case> cases = {
        {R"({"stream":{"stream_id":42.0},"kind":"movie"})", 400, "stream_id manquant"},
        {R"({"stream":{"stream_id":null,"id":7},"kind":"movie"})", 400, "stream_id manquant"},
        {R"({"stream":null,"kind":"live"})", 400, "stream_id manquant"},
        {R"({"kind":"live"})", 422, ""},
        {R"({"stream":{"id":1},"kind":3})", 422, ""},
    };
    for (const Case& c : cases) {
        Got got = cast_url(c.body);
        EXPECT_EQ(got.status, c.status) << c.body;
        if (!c.text.empty()) {
            EXPECT_EQ(got.body, c.text) << c.body;
        }
    }
    // Only a paired phone gets an address.
    Got stranger = fetch(port, http::verb::post, "/api/cast/url", {{http::field::content_type, "application/json"}},
                         R"({"stream":{"id":1},"kind":"live"})");
    EXPECT_EQ(stranger.status, 401u);
    // The server keeps running; the next request asks for the LAN address again and finds none.
    lan_ip.reset();
    Got offline = cast_url(R"({"stream":{"id":1},"kind":"live"})");
    EXPECT_EQ(offline.status, 500u);
    EXPECT_EQ(offline.body, "IP LAN introuvable (offline ?)");
}

TEST_F(CastFakeProvider, OnePhoneAskingAgainAndAgainLeavesCastingToTheOthers) {
    // The first phone asks for more addresses than the whole store holds: each is given, its
    // oldest stop working, and the second phone is still given one.
    const std::string body = R"({"stream":{"stream_id":100001},"kind":"movie"})";
    std::string first;
    // One request more than the whole store holds, so without a share for each phone the last one
    // would be refused.
    for (size_t i = 0; i < kCastMaxTokens + 1; ++i) {
        Got got = cast_url(body);
        ASSERT_EQ(got.status, 200u) << i << ": " << got.body;
        if (i == 0) first = got.body;
    }
    Got other = cast_url(body, {}, test::kOtherToken);
    EXPECT_EQ(other.status, 200u) << other.body;
    auto answer = parse_json(first);
    ASSERT_TRUE(answer);
    const std::string url = (*answer)["url"];
    // The clock has not moved, so this token did not expire: it was pushed out by newer ones of
    // the same phone. To the device that looks the same as an unknown token.
    EXPECT_EQ(fetch(port, http::verb::get, url.substr(url.find("/cast/"))).status, 404u);
}

TEST_F(CastTest, UrlWithoutActiveSource) {
    Got got = cast_url(R"({"stream":{"id":1},"kind":"live"})");
    EXPECT_EQ(got.status, 503u);
    EXPECT_EQ(got.body, "Aucune source Xtream active.");
}

TEST_F(CastFakeProvider, ProxyPassesTheFilmAndItsRanges) {
    HttpRequest request;
    // The film is first fetched straight from the provider, to have a reference that did not pass
    // through the proxy.
    request.url = direct("100001.mkv");
    auto whole = http_perform(request);
    ASSERT_TRUE(whole.ok()) << whole.error.chain();
    ASSERT_EQ(whole.value.status, 200);
    const std::string film = whole.value.body;
    ASSERT_GT(film.size(), 100'000u);

    const std::string path = issue(R"({"stream_id":100001,"container_extension":"mkv"})");
    Got got = fetch(port, http::verb::get, path);
    ASSERT_TRUE(got.complete);
    EXPECT_EQ(got.status, 200u);
    EXPECT_EQ(header(got, http::field::content_length), std::to_string(film.size()));
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not the whole film.
    EXPECT_TRUE(got.body == film) << got.body.size() << " bytes of " << film.size();

    // A seek: the Range reaches the provider as it came, its 206 comes back with its headers.
    provider.http().clear_log();
    Got part = fetch(port, http::verb::get, path, {{http::field::range, "bytes=1000-"}});
    ASSERT_TRUE(part.complete);
    EXPECT_EQ(part.status, 206u);
    // An open range runs to the last byte, whose index is one less than the size. The length is
    // then the size minus the 1000 bytes skipped.
    EXPECT_EQ(header(part, http::field::content_range), fmt::format("bytes 1000-{}/{}", film.size() - 1, film.size()));
    EXPECT_EQ(header(part, http::field::accept_ranges), "bytes");
    EXPECT_EQ(header(part, http::field::content_length), std::to_string(film.size() - 1000));
    EXPECT_TRUE(part.body == film.substr(1000));
    ASSERT_EQ(provider.requests().size(), 1u);
    EXPECT_EQ(provider.requests()[0].header("Range"), "bytes=1000-");

    // Several requests on one keep-alive connection, as players seek.
    asio::io_context io;
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    // One buffer serves both answers: bytes of the second that arrive with the first stay in it
    // for the next read.
    boost::beast::flat_buffer buffer;
    for (const char* range : {"bytes=0-99", "bytes=500-599"}) {
        RemoteRequest req = test::request(http::verb::get, path, {{http::field::range, range}});
        req.set(http::field::host, "127.0.0.1");
        http::write(s, req);
        http::response<http::string_body> res;
        http::read(s, buffer, res);
        EXPECT_EQ(res.result_int(), 206u);
        // range[6] is the first digit after "bytes=": '0' selects offset 0 and '5' offset 500.
        // Both ends of a range are included, so 0-99 is 100 bytes.
        EXPECT_EQ(res.body(), film.substr(range[6] == '0' ? 0 : 500, 100));
    }
}

TEST_F(CastFakeProvider, TokenIsBoundToItsFirstDeviceAndExpires) {
    const std::string path = issue(R"({"stream_id":100001,"container_extension":"mkv"})");
    EXPECT_EQ(fetch(port, http::verb::head, path).status, 200u);
    // The same device on another connection (another port) is served; another device is not.
    EXPECT_EQ(fetch(port, http::verb::head, path).status, 200u);
    Got other = fetch(port, http::verb::head, path, {}, std::nullopt, "127.0.0.2");
    EXPECT_EQ(other.status, 403u);
    // The same refusal is asked for with GET, because the answer to HEAD has no body in which to
    // read the text.
    Got other_get = fetch(port, http::verb::get, path, {}, std::nullopt, "127.0.0.2");
    EXPECT_EQ(other_get.body, "Cette URL de cast est réservée à un autre appareil.");
    EXPECT_EQ(header(other_get, http::field::content_type), "text/plain; charset=utf-8");

    // 601 seconds later the token is gone, however often it was used.
    fx.clock->advance(601s);
    for (int i = 0; i < 2; ++i) {
        Got gone = fetch(port, http::verb::get, path);
        EXPECT_EQ(gone.status, 404u);
        EXPECT_EQ(gone.body, "Token de cast inconnu ou expiré.");
    }
    // A token of the right form that was not issued gets the same status as an expired one.
    EXPECT_EQ(fetch(port, http::verb::get, "/cast/" + std::string(32, 'a')).status, 404u);

    // A refusal to HEAD is a head alone: a player that goes on with a GET on the same
    // connection reads that answer, not the rest of the first.
    asio::io_context io;
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    boost::beast::flat_buffer buffer;
    for (http::verb method : {http::verb::head, http::verb::get}) {
        RemoteRequest req = test::request(method, path);
        req.set(http::field::host, "127.0.0.1");
        http::write(s, req);
        http::response_parser<http::string_body> parser;
        parser.skip(method == http::verb::head);
        http::read(s, buffer, parser);
        EXPECT_EQ(parser.get().result_int(), 404u);
        // The text has 32 characters, but é takes two bytes in UTF-8, hence 33. HEAD must announce
        // the length that GET sends.
        EXPECT_EQ(parser.get()[http::field::content_length], "33");
        if (method == http::verb::get) {
            EXPECT_EQ(parser.get().body(), "Token de cast inconnu ou expiré.");
        }
    }
}

TEST_F(CastFakeProvider, EightStreamsAtOnceWhileCommandsStillAnswer) {
    // Eight televisions play live channels and read nothing more: their transfers wait on
    // threads of their own.
    asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> tvs;
    // Each turn issues a token of its own and keeps its socket open in tvs, so the eight transfers
    // exist at the same time.
    for (int i = 0; i < 8; ++i) {
        const std::string path = issue(fmt::format(R"({{"stream_id":{}}})", i + 1), "live");
        auto s = std::make_unique<tcp::socket>(io);
        s->connect({asio::ip::make_address("127.0.0.1"), port});
        timeval limit{30, 0};
        setsockopt(s->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        RemoteRequest req = test::request(http::verb::get, path);
        req.set(http::field::host, "127.0.0.1");
        http::write(*s, req);
        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // Just the head is read. The media that follows is left in the socket, which keeps the
        // transfer open and its slot taken.
        http::read_header(*s, buffer, parser);
        ASSERT_EQ(parser.get().result_int(), 200u);
        tvs.push_back(std::move(s));
    }
    // The address is still given while the slots are full: the limit is on running streams and is
    // met when the address is fetched.
    const std::string ninth = issue(R"({"stream_id":9})", "live");
    Got refused = fetch(port, http::verb::get, ninth);
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(refused.body, "Trop de diffusions en cours (8 au maximum), réessayez plus tard.");

    // A provider command of a phone still answers: the shared blocking pool is free.
    auto categories = std::async(std::launch::async, [this] {
        return fetch(port, http::verb::get, "/api/catalog/live/categories",
                     {{http::field::authorization, "Bearer " + test::kGoodToken}});
    });
    ASSERT_EQ(categories.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(categories.get().status, 200u);

    // A television that leaves frees its slot.
    tvs.front()->close();
    const auto until = std::chrono::steady_clock::now() + 20s;
    unsigned status = 0;
    // The server learns of the closed socket some time after the close, so the probe repeats while
    // the answer is 503. It uses HEAD, which leaves no stream behind to take the slot that it is
    // looking for.
    while (std::chrono::steady_clock::now() < until) {
        status = fetch(port, http::verb::head, ninth).status;
        if (status != 503) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, 200u);
}

// Two places: a television's stream and a paired phone's connection can take them all.
class CastAtTheCap : public CastTest {
protected:
    // The stream timeout is passed at its default because the connection limit comes after it in
    // the constructor.
    CastAtTheCap() : CastTest(ServerLimits{}.stream_write_timeout, 2) {
        EXPECT_TRUE(provider.prepare_media());
        activate(provider.server(), provider.username(), provider.password());
    }
    test::FakeProvider provider;
};

TEST_F(CastAtTheCap, AStreamingTelevisionKeepsItsPlace) {
    const std::string path = issue(R"({"stream_id":1})", "live");
    asio::io_context io;
    tcp::socket tv(io);
    tv.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval limit{30, 0};
    setsockopt(tv.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    RemoteRequest req = test::request(http::verb::get, path);
    req.set(http::field::host, "127.0.0.1");
    http::write(tv, req);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    // Reading stops after the head: the stream is now running and takes the first of the two
    // places.
    http::read_header(tv, buffer, parser);
    ASSERT_EQ(parser.get().result_int(), 200u);
    // The paired phone keeps its connection: the other place. It is there once the server has
    // ended the connection that asked for the address, also paired: until then a new connection
    // finds no place it may take and is closed unanswered, so the phone tries again.
    tcp::socket phone(io);
    RemoteRequest state = test::request(http::verb::get, "/api/catalog/live/categories",
                                        {{http::field::authorization, "Bearer " + test::kGoodToken}});
    state.set(http::field::host, "127.0.0.1");
    unsigned phone_status = 0;
    // 0 means that no answer has come yet; whatever status arrives ends the loop, and the check
    // below judges it.
    for (const auto until = std::chrono::steady_clock::now() + 20s;
         phone_status == 0 && std::chrono::steady_clock::now() < until;) {
        // A socket whose attempt failed is not used again. Assigning a new one closes the old, and
        // the one that succeeds stays open after the loop and so holds the second place.
        phone = tcp::socket(io);
        boost::system::error_code phone_ec;
        phone.open(tcp::v4(), phone_ec);
        // The phone comes from another address than the television, and the newcomer below from a
        // third, so the three count as separate devices.
        if (!phone_ec) phone.bind({asio::ip::make_address("127.0.0.2"), 0}, phone_ec);
        if (!phone_ec) phone.connect({asio::ip::make_address("127.0.0.1"), port}, phone_ec);
        if (!phone_ec) http::write(phone, state, phone_ec);
        boost::beast::flat_buffer phone_buffer;
        http::response<http::string_body> answer;
        if (!phone_ec) http::read(phone, phone_buffer, answer, phone_ec);
        if (!phone_ec)
            phone_status = answer.result_int();
        else
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(phone_status, 200u);

    // A newcomer finds no place it may take: the stream, which has answered no request yet, goes
    // on, and the newcomer is refused.
    tcp::socket newcomer(io);
    newcomer.open(tcp::v4());
    newcomer.bind({asio::ip::make_address("127.0.0.3"), 0});
    newcomer.connect({asio::ip::make_address("127.0.0.1"), port});
    setsockopt(newcomer.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    RemoteRequest page = test::request(http::verb::get, "/pair.html");
    page.set(http::field::host, "127.0.0.1");
    boost::system::error_code ec;
    http::write(newcomer, page, ec);
    boost::beast::flat_buffer newcomer_buffer;
    http::response<http::string_body> newcomer_answer;
    http::read(newcomer, newcomer_buffer, newcomer_answer, ec);
    // Here the error is the expected outcome: the connection ends without an answer. ec is then
    // cleared, since the next read on the television's socket reports through it.
    EXPECT_TRUE(ec) << "a place was made for a newcomer: " << newcomer_answer.result_int();
    ec = {};
    std::array<char, 4096> chunk;
    // More media can still be read, so the television's stream was not given up to make room.
    EXPECT_GT(tv.read_some(asio::buffer(chunk), ec), 0u);
    EXPECT_FALSE(ec) << ec.message();
}

// Televisions that vanish without closing: their connections stay open but read nothing more.
class CastVanishingDevices : public CastTest {
protected:
    // Half a second without progress in writing is enough to give up, which keeps the wait for the
    // abandoned streams short.
    CastVanishingDevices() : CastTest(500ms) {
        EXPECT_TRUE(provider.prepare_media());
        activate(provider.server(), provider.username(), provider.password());
    }
    static test::FakeProviderOptions options() {
        test::FakeProviderOptions o;
        // Far more than the socket buffers and the proxy's queue hold.
        o.film_bytes = 256ull << 20;
        return o;
    }
    test::FakeProvider provider{options()};
};

TEST_F(CastVanishingDevices, AStreamNobodyReadsGivesItsSlotBack) {
    // Films of the provider, as the phone has them from the catalogue.
    const json films = json::parse(provider.player_api_body("get_vod_streams"));
    // Eight films fill the slots and a ninth serves as the probe.
    ASSERT_GE(films.size(), 9u);
    asio::io_context io;
    // A television that asks for a film and then reads nothing: the answer's status, and its socket.
    auto vanishing = [&](const json& film) -> std::pair<unsigned, std::unique_ptr<tcp::socket>> {
        const std::string path = issue(film.dump());
        auto s = std::make_unique<tcp::socket>(io);
        s->open(tcp::v4());
        // A small window, so that the proxy's writes stop soon.
        s->set_option(asio::socket_base::receive_buffer_size(4096));
        s->connect({asio::ip::make_address("127.0.0.1"), port});
        timeval limit{30, 0};
        setsockopt(s->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        RemoteRequest req = test::request(http::verb::get, path);
        req.set(http::field::host, "127.0.0.1");
        http::write(*s, req);
        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        http::read_header(*s, buffer, parser);
        // The buffer is dropped here together with any media that came along with the head; the
        // socket is handed back unread from then on.
        return {parser.get().result_int(), std::move(s)};
    };
    std::vector<std::unique_ptr<tcp::socket>> tvs;
    for (int i = 0; i < 8; ++i) {
        auto [status, s] = vanishing(films[i]);
        ASSERT_EQ(status, 200u);
        tvs.push_back(std::move(s));
    }
    // None of them closes, yet the slots come back once their writes have made no progress.
    const std::string ninth = issue(films[8].dump());
    auto until = std::chrono::steady_clock::now() + 30s;
    unsigned status = 0;
    while (std::chrono::steady_clock::now() < until) {
        // The televisions are still connected and silent, so a 200 here means that a slot was
        // freed by the server's own time limit.
        status = fetch(port, http::verb::head, ninth).status;
        if (status == 200) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(status, 200u);
    // Every one of the eight slots comes back, so every abandoned answer has been ended (the first
    // slot back says so of one of them only).
    std::vector<std::unique_ptr<tcp::socket>> again;
    until = std::chrono::steady_clock::now() + 30s;
    while (again.size() < 8 && std::chrono::steady_clock::now() < until) {
        // The film is chosen by the number of streams won so far, so a refused film is asked for
        // again, with a new address, until it gets a slot.
        auto [code, s] = vanishing(films[again.size()]);
        if (code == 200)
            again.push_back(std::move(s));
        else
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(again.size(), 8u);
    // The abandoned answers were ended: a television that reads again finds its stream cut short.
    boost::system::error_code ec;
    uint64_t got = 0;
    while (!ec) {
        std::array<char, 65536> chunk;
        // Bytes already under way when the proxy gave up are still delivered first; the end shows
        // once they are read out.
        got += tvs.front()->read_some(asio::buffer(chunk), ec);
    }
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    // 256ull << 20 is 268,435,456 bytes, the size of the whole film. Fewer bytes than that, heads
    // included, prove that it was not delivered in full.
    EXPECT_LT(got, 256ull << 20);
}

TEST_F(CastFakeProvider, DisableCutsStreamsAndForgetsTokens) {
    const std::string path = issue(R"({"stream_id":1})", "live");
    asio::io_context io;
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval limit{30, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    RemoteRequest req = test::request(http::verb::get, path);
    req.set(http::field::host, "127.0.0.1");
    http::write(s, req);
    std::string seen;
    boost::system::error_code ec;
    // Reading 100,000 bytes first makes sure that the media is flowing, so the disable below hits
    // a running transfer and not one that is just starting.
    while (seen.size() < 100'000 && !ec) {
        std::array<char, 65536> chunk;
        seen.append(chunk.data(), s.read_some(asio::buffer(chunk), ec));
    }
    ASSERT_FALSE(ec) << ec.message();
    remote->disable();
    // The stream ends: the connection is closed (no time-out of the socket).
    while (!ec) {
        std::array<char, 65536> chunk;
        s.read_some(asio::buffer(chunk), ec);
    }
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    // The server returns on the same port and the clock has not moved, so the 404 below comes from
    // the tokens being forgotten and not from expiry.
    ASSERT_TRUE(remote->enable(port));
    EXPECT_EQ(fetch(port, http::verb::get, path).status, 404u);
}

// A provider whose refusals repeat the address asked for and the login, as some panels do; the
// login holds every character that means something in an address.
class CastEchoingProvider : public CastTest {
protected:
    CastEchoingProvider() {
        EXPECT_TRUE(provider.prepare_media());
        activate(provider.server(), provider.username(), provider.password());
    }
    static test::FakeProviderOptions options() {
        test::FakeProviderOptions o;
        o.username = "zx:user@7f";
        o.password = "p/w:9@c?1#e&f";
        o.echo_media_errors = true;
        return o;
    }
    // Whether `text` gives away any form of the login.
    bool holds_login(const std::string& text) const {
        // Both the plain and the encoded forms are searched, because a page may repeat the address
        // as it was requested or the login as it was decoded.
        for (const std::string& secret :
             {provider.username(), provider.password(), xtream_percent_encode(provider.username()),
              xtream_percent_encode(provider.password())})
            if (text.find(secret) != std::string::npos) return true;
        return false;
    }
    test::FakeProvider provider{options()};
};

TEST_F(CastEchoingProvider, ProviderErrorPagesNeverReachTheDevice) {
    // The provider's own page does give the login away.
    HttpRequest direct;
    // The fetch goes around the proxy, for a film that the provider does not have.
    direct.url = fmt::format("{}/movie/{}/{}/999999.mp4", provider.server(), xtream_percent_encode(provider.username()),
                             xtream_percent_encode(provider.password()));
    auto page = http_perform(direct);
    ASSERT_TRUE(page.ok()) << page.error.chain();
    ASSERT_EQ(page.value.status, 404);
    // The precondition of the whole test: if the provider's page did not hold the login, finding
    // none in the proxy's answers would prove nothing.
    ASSERT_TRUE(holds_login(page.value.body)) << page.value.body;

    struct Case {
        const char* what;
        std::string stream;
        std::string kind;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {"no such film", R"({"stream_id":999999})", "movie", 404},
        {"not the film's own container", R"({"stream_id":100001,"container_extension":"mp4"})", "movie", 404},
        {"no such channel", R"({"stream_id":999999})", "live", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = issue(c.stream, c.kind);
        // One address serves both methods, since the second request comes from the same device.
        for (http::verb method : {http::verb::get, http::verb::head}) {
            Got got = fetch(port, method, path);
            EXPECT_EQ(got.status, c.status);
            if (method == http::verb::get) {
                EXPECT_EQ(got.body, fmt::format("Upstream : le fournisseur a répondu {}", c.status));
                EXPECT_EQ(header(got, http::field::content_type), "text/plain; charset=utf-8");
            }
            EXPECT_FALSE(holds_login(got.body)) << got.body;
            // The headers are searched too, as a login could also leak through a field copied from
            // the provider.
            for (const auto& field : got.headers) EXPECT_FALSE(holds_login(std::string(field.value())));
        }
    }
}

TEST_F(CastEchoingProvider, HeadAsksTheProviderForTheHeadOnly) {
    const std::string path = issue(R"({"stream_id":100001,"container_extension":"mkv"})");
    provider.http().clear_log();
    Got head = fetch(port, http::verb::head, path);
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(header(head, http::field::content_type), "video/mp2t");
    EXPECT_EQ(head.body, "");
    // Never a GET: a HEAD opens no stream at the provider.
    for (const auto& request : provider.requests()) EXPECT_EQ(request.method, "HEAD") << request.target;
}

TEST_F(CastEchoingProvider, ARangeHoldingAControlByteIsRefused) {
    const std::string path = issue(R"({"stream_id":100001,"container_extension":"mkv"})");
    provider.http().clear_log();
    // The literal is split after \x7f because a hex escape takes in all the hex digits that
    // follow: joined, the 100 would become part of the escape. The three values hold 0x01, 0x7f
    // and a carriage return that is not the one of the line end.
    for (const char* range : {"bytes=0-\x01",
                              "bytes=\x7f"
                              "100-",
                              "bytes=0-\r"}) {
        SCOPED_TRACE(range);
        asio::io_context io;
        tcp::socket s(io);
        s.connect({asio::ip::make_address("127.0.0.1"), port});
        timeval limit{30, 0};
        setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // The request is written as raw text so that the control bytes reach the server exactly as
        // they stand, without an HTTP library handling the field on the way.
        asio::write(s,
                    asio::buffer(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: {}\r\n\r\n", path, range)));
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> res;
        boost::system::error_code ec;
        http::read(s, buffer, res, ec);
        // A complete answer is required: closing the connection without a word would not pass.
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(res.result_int(), 400u);
    }
    // The provider was never asked.
    EXPECT_EQ(provider.http().request_count(), 0u);
}

// A provider whose answer each case scripts.
class CastScripted : public CastTest {
protected:
    CastScripted() { activate(upstream.base_url(), "zx-user-7f3a", "pw-9c1e"); }
    Got through(test::TestResponse answer, http::verb method = http::verb::get) {
        // The script is set before the address is issued and fetched. Each call replaces the
        // previous answer for all paths, so the cases can follow one another on one server.
        upstream.route("*", answer);
        return fetch(port, method, issue(R"({"stream_id":3})", "live"));
    }
    test::TestServer upstream;
};

TEST_F(CastScripted, StatusesAndMediaTypes) {
    struct Case {
        const char* what;
        int status;
        std::string type;
        unsigned answered;
        std::string body;  // "" : the upstream body
    };
    // The media type is judged before the status: a 404 with text/html gives 502 and the message
    // about the type. With an accepted type, 200 passes, 404 and 416 keep their number, and the
    // other refusals become 502. Statuses of 600 and above are invalid and are reported with a
    // message of their own.
    const std::vector<Case> cases = {
        {"capitals and a parameter", 200, "Video/MP2T; charset=x", 200, ""},
        {"no type", 200, "", 200, ""},
        // A provider's error page is not passed on: it may repeat the address, login included.
        {"octet-stream error", 404, "application/octet-stream", 404, "Upstream : le fournisseur a répondu 404"},
        {"untyped error", 500, "", 502, "Upstream : le fournisseur a répondu 500"},
        {"range past the end", 416, "", 416, "Upstream : le fournisseur a répondu 416"},
        {"refused", 403, "video/mp2t", 502, "Upstream : le fournisseur a répondu 403"},
        // Redirections that end here (no place to go) are not media either, whatever their type.
        {"multiple choices", 300, "video/mp2t", 502, "Upstream : le fournisseur a répondu 300"},
        {"redirect without a location", 302, "", 502, "Upstream : le fournisseur a répondu 302"},
        {"last of the 3xx", 399, "application/octet-stream", 502, "Upstream : le fournisseur a répondu 399"},
        {"page", 200, "text/html", 502, "Type de média upstream non supporté : text/html"},
        {"error page", 404, "text/html; charset=UTF-8", 502,
         "Type de média upstream non supporté : text/html; charset=UTF-8"},
        {"status past 599", 600, "video/mp2t", 502, "Upstream : statut HTTP invalide (600)"},
        {"status 999", 999, "video/mp2t", 502, "Upstream : statut HTTP invalide (999)"},
    };
    for (const Case& c : cases) {
        Got got = through(test::TestResponse{.status = c.status, .body = "media bytes", .content_type = c.type});
        EXPECT_EQ(got.status, c.answered) << c.what;
        EXPECT_EQ(got.body, c.body.empty() ? "media bytes" : c.body) << c.what;
        // From here on the checks concern media that was passed through; an error answer carries
        // the proxy's own text type instead.
        if (c.answered >= 400) continue;
        EXPECT_EQ(header(got, http::field::content_type), c.type) << c.what;
        // When the provider sends no type, none is made up: the field must be absent, and header()
        // alone could not show that.
        EXPECT_EQ(got.headers.count(http::field::content_type), c.type.empty() ? 0u : 1u) << c.what;
    }
    // A status line of the informational kind as the final answer.
    Got early =
        through(test::TestResponse{.raw = "HTTP/1.1 101 Switching Protocols\r\nContent-Type: video/mp2t\r\n\r\nx"});
    EXPECT_EQ(early.status, 502u);
    EXPECT_EQ(early.body, "Upstream : statut HTTP invalide (101)");
    // Only the listed headers pass.
    Got got = through(test::TestResponse{
        .headers = {{"Set-Cookie", "a=b"}, {"Cache-Control", "no-cache"}}, .body = "x", .content_type = "video/mp2t"});
    EXPECT_EQ(header(got, http::field::cache_control), "no-cache");
    EXPECT_EQ(got.headers.count(http::field::set_cookie), 0u);
}

TEST_F(CastScripted, ABodyOfUnknownLengthGoesOnInChunks) {
    // A live channel: no Content-Length, pieces of every size as the provider sends them.
    auto piece_size = [](int i) { return static_cast<size_t>(i * 7919 % 40'000 + 1); };
    std::string sent;
    // The letter changes from one piece to the next, so a piece that is lost, repeated or out of
    // place changes the text and not just its length.
    for (int i = 0; i < 40; ++i) sent.append(piece_size(i), static_cast<char>('a' + i % 26));
    upstream.route("*", [&](const test::TestRequest&) {
        // Every request gets a counter of its own, so the second round starts again at piece 0. It
        // is shared because the callback that holds it may be copied.
        auto next = std::make_shared<int>(0);
        return test::TestResponse{.content_type = "video/mp2t", .stream = [next, piece_size](std::string& piece) {
                                      const int i = (*next)++;
                                      // Pieces 0 to 39 have been sent; false tells the server that
                                      // the body is over.
                                      if (i == 40) return false;
                                      piece.append(piece_size(i), static_cast<char>('a' + i % 26));
                                      return true;
                                  }};
    });
    const std::string path = issue(R"({"stream_id":3})", "live");
    // Twice on one connection: the first body ends with its last chunk, so the second follows.
    asio::io_context io;
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    timeval limit{30, 0};
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    boost::beast::flat_buffer buffer;
    for (int round = 0; round < 2; ++round) {
        RemoteRequest req = test::request(http::verb::get, path);
        req.set(http::field::host, "127.0.0.1");
        http::write(s, req);
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        boost::system::error_code ec;
        http::read(s, buffer, parser, ec);
        ASSERT_FALSE(ec) << "round " << round << ": " << ec.message();
        EXPECT_EQ(parser.get().result_int(), 200u);
        EXPECT_TRUE(parser.get().chunked());
        // The parser has already removed the chunk framing, so the body is compared with the plain
        // bytes that were sent.
        EXPECT_TRUE(parser.get().body() == sent) << parser.get().body().size() << " bytes of " << sent.size();
    }
}

TEST_F(CastScripted, StalledUpstreamEndsTheStream) {
    // The provider sends its head and a few bytes, then nothing. By the time the stall limit
    // passes, the status 200 has already gone to the device, so cutting the connection is the
    // remaining way to show that the stream failed.
    Got got =
        through(test::TestResponse{.body = "first bytes", .content_type = "video/mp2t", .stall_after_headers = true});
    EXPECT_EQ(got.status, 200u);
    EXPECT_EQ(got.body, "first bytes");
    // Cut by the proxy (not by the test's own time limit): the device sees a body that did not end.
    EXPECT_FALSE(got.complete);
    EXPECT_NE(got.error, asio::error::would_block) << got.error.message();
    EXPECT_NE(got.error, asio::error::timed_out) << got.error.message();
}

TEST_F(CastScripted, NoCredentialInAnswersOrLogs) {
    // Both outputs are captured before the first request, so that what the server logs while it
    // handles the failures is examined along with its answers.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::vector<std::string> bodies;
    // Three ways to fail: a type that is refused, a connection dropped without an answer and,
    // after stop, a provider that no longer listens. Each takes a different path to its error
    // text.
    bodies.push_back(through(test::TestResponse{.status = 200, .body = "x", .content_type = "text/html"}).body);
    bodies.push_back(through(test::TestResponse{.drop = true}).body);
    upstream.stop();
    bodies.push_back(through(test::TestResponse{}).body);
    const std::string logs = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    EXPECT_TRUE(bodies[1].starts_with("Upstream : ")) << bodies[1];
    EXPECT_TRUE(bodies[2].starts_with("Upstream : ")) << bodies[2];
    for (const std::string& text : {bodies[0], bodies[1], bodies[2], logs}) {
        // "/live/" stands for the upstream path: if it appears, the address that holds the login
        // was printed.
        for (const char* secret : {"zx-user-7f3a", "pw-9c1e", "/live/"})
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        // The port is searched as text because the messages of network errors tend to name the
        // address they failed to reach.
        EXPECT_EQ(text.find(fmt::format("{}", upstream.port())), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace zx
