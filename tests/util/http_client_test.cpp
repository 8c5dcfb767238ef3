/*
 * Checks the HTTP client against a local test server: a test registers canned responses by path,
 * builds a request with one small helper, adjusts its fields, performs it and looks at the
 * outcome. Two entry points are covered: `http_perform`, whose error keeps a cause that can be
 * queried, and `util_read_body_capped`, whose error is a text. How connections are handled is
 * judged from outside the client, by the process's own sockets and the connection ids in the
 * server's log.
 */
#include "util/http_client.h"

#include <gtest/gtest.h>

#include "support/own_sockets.h"
#include "support/test_server.h"

#include <set>
#include <thread>

using zx::test::TestResponse;
using zx::test::TestServer;

namespace {
// The five-second total bound makes a stuck transfer fail its test instead of holding it; callers
// change other fields on the returned copy.
zx::HttpRequest get(const std::string& url) {
    zx::HttpRequest r;
    r.url = url;
    r.total_timeout = std::chrono::seconds(5);
    return r;
}
}  // namespace

TEST(ReadBodyCapped, CapBoundariesAndEncoding) {
    TestServer server;
    struct Case {
        std::string name;
        std::string body;
        uint64_t cap;
        std::string expected_error;  // "" = success with the body
    };
    // The cap is inclusive: 1000 bytes pass a cap of 1000, 1001 do not. In "bad-last-byte",
    // "valid" fills bytes 0 to 4, so the unfinished sequence starts at 5. "chunked-over" sends
    // 65536 bytes by 4096, crossing 60000 within the fifteenth piece (14 × 4096 = 57344).
    const Case cases[] = {
        {"exact", std::string(1000, 'a'), 1000, ""},
        {"one-over", std::string(1001, 'a'), 1000, "Réponse trop volumineuse (> 1000 octets) — abandon"},
        {"empty", "", 10, ""},
        {"bad-last-byte", "valid\xc3", 100, "Réponse non-UTF8 : invalid utf-8 sequence at byte index 5"},
        {"chunked-over", std::string(64 * 1024, 'b'), 60000, "Réponse trop volumineuse (> 60000 octets) — abandon"},
    };
    for (const auto& c : cases) {
        TestResponse resp{.body = c.body};
        if (c.name == "chunked-over") resp.chunk_size = 4096;
        server.route("/" + c.name, resp);
        auto r = zx::util_read_body_capped(get(server.base_url() + "/" + c.name), c.cap);
        if (c.expected_error.empty()) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
            EXPECT_EQ(*r, c.body) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error(), c.expected_error) << c.name;
        }
    }
}

TEST(HttpClient, ErrorsKeepCauseForHints) {
    // A port that was just closed refuses connections.
    unsigned short port;
    {
        // The inner scope destroys the server before the request is made; only its port number is
        // kept.
        TestServer s;
        port = s.port();
    }
    auto refused = zx::http_perform(get("http://127.0.0.1:" + std::to_string(port) + "/"));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error.is_refused()) << refused.error.chain();

    TestServer stall;
    // Headers arrive but the body stalls, so the total timeout must cover the transfer, not just
    // the connection.
    stall.route("/slow", TestResponse{.stall_after_headers = true});
    auto req = get(stall.base_url() + "/slow");
    req.total_timeout = std::chrono::milliseconds(300);
    auto timed_out = zx::http_perform(req);
    ASSERT_FALSE(timed_out.ok());
    EXPECT_TRUE(timed_out.error.is_timeout()) << timed_out.error.chain();
    // The same request through the capped reader: the cause is now text behind a fixed prefix, and
    // only that prefix is compared.
    auto text = zx::util_read_body_capped(req, 100);
    ASSERT_FALSE(text.ok());
    EXPECT_TRUE(text.error().starts_with("Erreur réseau : ")) << text.error();
}

TEST(HttpClient, OnlyHttpSchemesEvenThroughRedirects) {
    TestServer server;
    // The first request is plain HTTP, so the failure has to come from the redirect's target.
    server.route("/to-file", TestResponse{.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
    auto r = zx::http_perform(get(server.base_url() + "/to-file"));
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(zx::http_perform(get("file:///etc/passwd")).ok());
}

TEST(HttpClient, SendsUserAgentAndStreamsChunks) {
    TestServer server;
    server.route("/data", TestResponse{.body = std::string(10000, 'x'), .chunk_size = 1000});
    auto req = get(server.base_url() + "/data");
    req.user_agent = "Agent/1.0";
    size_t seen = 0;
    req.on_chunk = [&](std::string_view c) -> zx::Result<void> {
        seen += c.size();
        return {};
    };
    auto r = zx::http_perform(req);
    ASSERT_TRUE(r.ok()) << r.error.chain();
    EXPECT_EQ(seen, 10000u);
    // Chunks given to the callback are not collected in the body as well.
    EXPECT_TRUE(r.value.body.empty());
    EXPECT_EQ(server.requests().back().header("User-Agent"), "Agent/1.0");
}

TEST(HttpClient, ConnectionsAreNotInheritedByChildren) {
    TestServer server;
    server.route("/data", TestResponse{.body = std::string(10000, 'x'), .chunk_size = 1000});
    zx::HttpConnectionPool pool(64);
    // Runs once without a pool and once with one. The cast gives both list elements the same type,
    // which a bare `nullptr` would prevent.
    for (zx::HttpConnectionPool* with : {static_cast<zx::HttpConnectionPool*>(nullptr), &pool}) {
        auto req = get(server.base_url() + "/data");
        req.pool = with;
        // While the body arrives, the connection is open in this process.
        std::vector<zx::test::OwnSocket> open;
        req.on_chunk = [&](std::string_view) -> zx::Result<void> {
            // Looks sockets up until one is found; matching the peer port selects the client's end
            // of the connection.
            if (open.empty())
                for (const auto& s : zx::test::own_ip_sockets())
                    if (s.peer_port == server.port()) open.push_back(s);
            return {};
        };
        auto r = zx::http_perform(req);
        ASSERT_TRUE(r.ok()) << r.error.chain();
        // Must stop the test on failure, since `front()` needs an element.
        ASSERT_EQ(open.size(), 1u);
        EXPECT_FALSE(open.front().inheritable);
    }
}

TEST(HttpClient, PoolReusesIdleConnectionsAcrossRequestsAndThreads) {
    TestServer server;
    server.route("/img", TestResponse{.body = "png"});
    // Returns how many distinct connections served the requests. Clearing the log first keeps
    // earlier calls out of the count, and joining the workers ensures that every request has
    // finished before the log is read.
    auto connections_of = [&](zx::HttpConnectionPool* pool, int threads, int per_thread) {
        server.clear_log();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                for (int i = 0; i < per_thread; ++i) {
                    auto req = get(server.base_url() + "/img");
                    req.pool = pool;
                    auto r = zx::http_perform(req);
                    EXPECT_TRUE(r.ok()) << r.error.chain();
                    EXPECT_EQ(r.value.body, "png");
                }
            });
        for (auto& w : workers) w.join();
        std::set<uint64_t> seen;
        for (const auto& r : server.requests()) seen.insert(r.connection);
        EXPECT_EQ(server.request_count(), static_cast<size_t>(threads * per_thread));
        return seen.size();
    };
    // One after the other: every request after the first takes the idle connection.
    zx::HttpConnectionPool pool(64);
    EXPECT_EQ(connections_of(&pool, 1, 5), 1u);
    // Without a pool, each request opens its own.
    EXPECT_EQ(connections_of(nullptr, 1, 5), 5u);
    // Four threads at once never open more than one connection each.
    zx::HttpConnectionPool shared(64);
    // An upper bound, because a thread that starts late may take a connection another has already
    // released.
    EXPECT_LE(connections_of(&shared, 4, 10), 4u);
}
