// The sync client against a scripted loopback server: the shape of each request (address,
// headers, signature, body), how every kind of answer is judged, and the origin and header rules.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>

#include "support/test_server.h"
#include "sync/client/sync_client.h"
#include "util/runtime.h"

namespace zx {
namespace {

using namespace std::chrono_literals;

// The tests repeat both values as literals: the token after "Bearer " and the secret in each
// auth_request_mac call. A change here has to be made there too.
const SyncCredentials kLogin{"access-token-1", "install-secret-123"};

// Ties a loopback server, a runtime and the client under test together for one test. The members
// are declared in the order they depend on each other: the constructor asks the server for its
// address and hands the client a bare pointer to the runtime, so the client has to be the first of
// the three to go, which reverse destruction gives.
struct ClientFixture {
    test::TestServer server;
    std::unique_ptr<Runtime> runtime = Runtime::create(2, 4);
    std::unique_ptr<SyncHttpClient> client;

    // Without an origin the client talks to the fixture's own server. With one, that server still
    // starts but gets no request, which is how the tests aim the client elsewhere.
    explicit ClientFixture(std::optional<std::string> origin = std::nullopt,
                           std::chrono::milliseconds limit = kSyncTimeLimit) {
        SyncClientOptions o;
        o.runtime = runtime.get();
        o.time_limit = limit;
        std::string value = origin.value_or(server.base_url());
        // Captured by copy, because the client gets the function to keep while the local string
        // ends with this constructor.
        o.origin_variable = [value] { return std::optional<std::string>(value); };
        client = std::make_unique<SyncHttpClient>(std::move(o));
    }
    // The body runs before the members are destroyed, so the client still exists while the runtime
    // is joined, and a coroutine left on the runtime cannot outlive it.
    ~ClientFixture() {
        server.stop();
        runtime->stop_and_join();
    }

    // Turns a coroutine into a blocking call: a wrapper spawned on the runtime awaits the task and
    // fulfils a promise, while the calling thread waits on its future. Call it from the test's
    // thread, not from a coroutine on the runtime, whose thread it would hold up.
    template <typename T>
    T run(Task<T> task) {
        // Shared by both sides: future.get() can return while the runtime's thread is still inside
        // set_value, and the wrapper's own reference keeps the promise alive until that call is
        // over.
        auto done = std::make_shared<std::promise<T>>();
        auto future = done->get_future();
        // Task and promise come in as parameters, not captures. A coroutine moves its parameters
        // into its own frame, whereas captures would stay in this temporary lambda, which is gone
        // once the statement ends.
        runtime->spawn([](Task<T> t, std::shared_ptr<std::promise<T>> p) -> Task<void> {
            p->set_value(co_await std::move(t));
        }(std::move(task), done));
        return future.get();
    }

    // Sets the answer for whatever path is asked next. Tests call it again between requests and
    // count on the newest answer being the one served.
    void answer(int status, std::string body, std::string type = "application/json") {
        test::TestResponse r;
        r.status = status;
        r.body = std::move(body);
        r.content_type = std::move(type);
        server.route("*", r);
    }

    // One default play event is the whole content. The two empty lists leave no key in the body,
    // as the first test's expected text shows.
    SyncResult<PushResponse> push() {
        return run(sync_push_request(*client, kLogin, sync_push_body({}, {}, {HistoryDto{}})));
    }
    SyncResult<PullResponse> pull(int64_t cursor = 0) { return run(sync_pull_request(*client, kLogin, cursor)); }
};

std::string code_of(const SyncError& e) { return sync_error_code(e); }

// A valid pull envelope of exactly `size` bytes.
std::string pull_envelope_of_size(size_t size) {
    // Fills the space between a fixed head and tail with 'x'. They take 50 and 3 bytes, so a size
    // of 100 gets 47 of them. A size below 53 would wrap the unsigned subtraction and ask for an
    // enormous string.
    std::string head = R"({"data":{"server_cursor":1,"server_time":1,"pad":")", tail = R"("}})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// The four requests go out first, each with an answer that its own decoder accepts, and the log is
// read afterwards. As run() blocks, the log has the order of the calls and log[i] pairs with
// expected[i].
TEST(SyncClient, RequestsCarryTheLoginTheAgentAndASignatureOverTheRoutePath) {
    ClientFixture f;
    f.answer(200, R"({"ok":true,"data":{"applied":{},"server_cursor":5,"server_time":9}})");
    ASSERT_TRUE(f.push());
    f.answer(200, R"({"ok":true,"data":{"server_cursor":7,"server_time":1}})");
    ASSERT_TRUE(f.pull(1234));
    ASSERT_TRUE(f.pull(-1));
    PrefsDto prefs{"{}", 1700000000};
    f.answer(200, R"({"ok":true,"data":{"blob":"{}","updated_at":1700000000}})");
    ASSERT_TRUE(f.run(sync_put_prefs(*f.client, kLogin, prefs)));

    auto log = f.server.requests();
    // An assertion that stops the test, since the loop below uses the log's size to index the four
    // expected rows.
    ASSERT_EQ(log.size(), 4u);
    struct Expected {
        const char* method;
        const char* target;
        bool has_type;
    };
    const Expected expected[] = {{"POST", "/api/sync/push", true},
                                 {"GET", "/api/sync/pull?cursor=1234", false},
                                 {"GET", "/api/sync/pull?cursor=-1", false},
                                 {"PUT", "/api/sync/prefs", true}};
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(expected[i].target);
        const auto& r = log[i];
        EXPECT_EQ(r.method, expected[i].method);
        EXPECT_EQ(r.target, expected[i].target);
        EXPECT_EQ(r.header("Authorization"), "Bearer access-token-1");
        EXPECT_EQ(r.header("User-Agent"), "Zephyrix-Desktop-Sync/0.1.10");
        EXPECT_EQ(r.header("Content-Type"), expected[i].has_type ? "application/json" : "");
        // The signing time is the client's own, so it is read back from the request and the
        // signature recomputed with it. The target includes the query string, which makes the
        // cursor part of what is signed.
        uint64_t ts = std::stoull(r.header("X-App-Signature-Timestamp"));
        EXPECT_EQ(r.header("X-App-Signature"), auth_request_mac("install-secret-123", r.method, r.target, ts, r.body));
    }
    EXPECT_EQ(
        log[0].body,
        R"({"history":[{"media_id":"","kind":"","position_ms":0,"duration_ms":0,"completed":false,"played_at":0}]})");
    EXPECT_EQ(log[1].body, "");
    EXPECT_EQ(log[3].body, R"({"blob":"{}","updated_at":1700000000})");

    // Known answers of the signature at a fixed time, over exactly what the client sends.
    EXPECT_EQ(auth_request_mac("install-secret-123", "GET", log[1].target, 1700000000, log[1].body),
              "fd79c8802f0959eb06ea85d8d29d9c770b75f68478dff94f2d6675925ee1bb49");
    // The loop above recomputes signatures with auth_request_mac itself, so a change in that
    // function could pass there unnoticed; fixed digests catch it. The GET covers a query string
    // with no body, this PUT a body with no query.
    EXPECT_EQ(auth_request_mac("install-secret-123", "PUT", log[3].target, 1700000000, log[3].body),
              "38f55f75c4f7ada1f3f49793d0717af7bb73cb05d22713881894668e5499cdf2");
}

TEST(SyncClient, AnOriginEndingInASlashDoublesItButSignsTheRoutePath) {
    test::TestServer probe;
    // A second server is needed because the origin must be known before the fixture is built,
    // while the fixture's own server only exists afterwards.
    ClientFixture f(probe.base_url() + "/");
    probe.route(
        "*", test::TestResponse{.status = 200, .body = R"({"data":{"applied":{},"server_cursor":5,"server_time":9}})"});
    ASSERT_TRUE(f.push());
    auto log = probe.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, "//api/sync/push");
    uint64_t ts = std::stoull(log[0].header("X-App-Signature-Timestamp"));
    // The signed path has one slash although the target received has two; a signature computed
    // over log[0].target would not match.
    EXPECT_EQ(log[0].header("X-App-Signature"),
              auth_request_mac("install-secret-123", "POST", "/api/sync/push", ts, log[0].body));
}

// Each row is one scripted answer and one request. Within a page, a bad record costs only itself:
// a favourite that does not decode, or one with a repeated key, is dropped and the page stands.
// The same repeated key in the envelope, in the page itself or in a member that holds no record
// fails the whole answer.
TEST(SyncClient, JudgesEveryAnswerOneWay) {
    struct Case {
        const char* name;
        bool pull;  // else a push
        int status;
        std::string body;
        std::string outcome;  // "ok" or the code
    };
    // With status 200 the body decides: `data` has to decode, and a false `ok` or an `error`
    // beside it changes nothing. With another status the outcome is error.code if there is one
    // ("stale_cursor"), else "http_" and the status ("http_500"). Size goes before both: an answer
    // one byte over the cap is "decode" even with status 500. The count 4294967296 is 2^32, one
    // more than a u32 holds.
    const Case cases[] = {
        {"data null", false, 200, R"({"ok":true,"data":null})", "decode"},
        {"no data", false, 200, R"({"ok":true})", "decode"},
        {"no ok, empty applied", false, 200, R"({"data":{"applied":{},"server_cursor":5,"server_time":9}})", "ok"},
        {"push without server_time", false, 200, R"({"ok":true,"data":{"applied":{},"server_cursor":5}})", "decode"},
        {"ok false with error but data", false, 200,
         R"({"ok":false,"error":{"code":"x"},"data":{"applied":{"history":1},"server_cursor":5,"server_time":9}})",
         "ok"},
        {"applied count past u32", false, 200,
         R"({"data":{"applied":{"history":4294967296},"server_cursor":5,"server_time":9}})", "decode"},
        {"fractional cursor", true, 200, R"({"data":{"server_cursor":7.5,"server_time":1}})", "decode"},
        {"bare pull page", true, 200, R"({"data":{"server_cursor":7,"server_time":1}})", "ok"},
        {"media_state null", true, 200, R"({"data":{"server_cursor":7,"server_time":1,"media_state":null}})", "decode"},
        {"one bad record is left out of the page", true, 200,
         R"({"data":{"server_cursor":7,"server_time":1,"favorites":[{"media_id":"a","kind":"live"}]}})", "ok"},
        {"records not in an array", true, 200,
         R"({"data":{"server_cursor":7,"server_time":1,"favorites":{"media_id":"a","kind":"live"}}})", "decode"},
        {"key twice", true, 200, R"({"data":{"server_cursor":7,"server_cursor":8,"server_time":1}})", "decode"},
        {"key twice in the envelope", true, 200, R"({"ok":true,"ok":true,"data":{"server_cursor":7,"server_time":1}})",
         "decode"},
        {"key twice in a record of a page", true, 200,
         R"({"data":{"server_cursor":7,"server_time":1,"favorites":[{"media_id":"a","media_id":"b"}],
             "prefs":{"blob":{"x":{"y":1,"y":2}},"updated_at":1}}})",
         "ok"},
        {"key twice in a page member that holds no record", true, 200,
         R"({"data":{"server_cursor":7,"server_time":1,"extra":{"a":1,"a":2}}})", "decode"},
        {"key twice in a push answer", false, 200,
         R"({"data":{"applied":{"history":1,"history":2},"server_cursor":5,"server_time":9}})", "decode"},
        {"trailing text", true, 200, R"({"data":{"server_cursor":7,"server_time":1}} x)", "decode"},
        {"ok not a boolean", true, 200, R"({"ok":"yes","data":{"server_cursor":7,"server_time":1}})", "decode"},
        {"not UTF-8", true, 200, "{\"data\":{\"server_cursor\":7,\"server_time\":1,\"x\":\"\xff\"}}", "decode"},
        {"html 404", true, 404, "<html><body>404</body></html>", "http_404"},
        {"409 with error", false, 409, R"({"ok":false,"error":{"code":"stale_cursor","detail":"d"}})", "stale_cursor"},
        {"500 without error", false, 500, R"({"ok":false})", "http_500"},
        {"401 error without code", false, 401, R"({"ok":false,"error":{"detail":"x"}})", "http_401"},
        {"503 empty", false, 503, "", "http_503"},
        {"302", true, 302, "", "http_302"},
        {"over the cap", true, 200, pull_envelope_of_size(kSyncAnswerCap + 1), "decode"},
        {"at the cap", true, 200, pull_envelope_of_size(kSyncAnswerCap), "ok"},
        {"over the cap on an error status", true, 500, std::string(kSyncAnswerCap + 1, ' '), "decode"},
    };
    ClientFixture f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One server serves the whole table, so without this the second row would already count
        // two requests.
        f.server.clear_log();
        f.answer(c.status, c.body);
        std::string outcome;
        if (c.pull) {
            auto r = f.pull();
            outcome = r ? "ok" : code_of(r.error());
        } else {
            auto r = f.push();
            outcome = r ? "ok" : code_of(r.error());
            // No accepted push row gives these two counts, so this checks that a count left out of
            // `applied` reads as 0.
            if (r) {
                EXPECT_EQ(r->applied.media_state, 0u);
                EXPECT_EQ(r->applied.favorites, 0u);
            }
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(f.server.request_count(), 1u);  // never sent again
    }
}

// Unknown keys are passed over at both levels (`extra`, `x`), and null stands for an absent
// device_id or tv_last_channel. That leniency does not reach the lists: the table above has a null
// media_state failing the page.
TEST(SyncClient, ReadsAFullPullPage) {
    ClientFixture f;
    f.answer(200, R"({"ok":true,"data":{"server_cursor":9,"server_time":1,"has_more":true,"extra":1,
        "media_state":[{"media_id":"m","kind":"movie","position_ms":5,"duration_ms":9,"completed":false,
                        "title_hint":"Été à Kyiv — Київ","last_played_at":1,"updated_at":2,"device_id":null,"x":[]}],
        "favorites":[],"tv_last_channel":null,"prefs":{"blob":"b","updated_at":3}}})");
    auto page = f.pull();
    ASSERT_TRUE(page) << page.error().text;
    EXPECT_EQ(page->server_cursor, 9);
    EXPECT_TRUE(page->has_more);
    ASSERT_EQ(page->media_state.size(), 1u);
    EXPECT_EQ(page->media_state[0].title_hint, "Été à Kyiv — Київ");
    EXPECT_FALSE(page->media_state[0].device_id);
    EXPECT_FALSE(page->tv_last_channel);
    EXPECT_EQ(page->prefs, (PrefsDto{"b", 3}));
}

// A port on which nothing listens.
std::string closed_origin() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which makes bind pick a free one. The socket never
    // listens and is closed before the origin is used.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // getsockname reads this as the room available and then writes the real length, so it has to
    // be set first. The call replaces port 0 with the port chosen.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

TEST(SyncClient, UnreachableSilentOrRefusedOriginsAreNetworkFailures) {
    {
        ClientFixture f(closed_origin());
        auto r = f.pull();
        ASSERT_FALSE(r);
        EXPECT_EQ(code_of(r.error()), "network");
    }
    {
        // A server that takes the request and never answers: the limit ends it.
        ClientFixture f(std::nullopt, 300ms);
        test::TestResponse silent;
        // Far longer than the 300 ms limit, so within the test's time only the limit can end the
        // call.
        silent.delay_before = std::chrono::hours(1);
        f.server.route("*", silent);
        auto r = f.pull();
        ASSERT_FALSE(r);
        EXPECT_EQ(code_of(r.error()), "network");
    }
    // Only https, or http on loopback, is ever sent to.
    for (std::string origin : {"http://example.org", "ftp://127.0.0.1", "http://user@127.0.0.1", ""}) {
        SCOPED_TRACE(origin);
        ClientFixture f(origin);
        auto r = f.pull();
        ASSERT_FALSE(r);
        EXPECT_EQ(code_of(r.error()), "network");
        // "network" alone could also come from a connection that failed. That no URL is formed
        // shows the origin itself was turned down.
        EXPECT_FALSE(sync_api_url(*f.client));
    }
}

TEST(SyncClient, AHeaderValueWithALineBreakIsNeverSent) {
    ClientFixture f;
    f.answer(200, R"({"data":{"server_cursor":7,"server_time":1}})");
    // The last token is built with its length, 3, because a plain literal would stop at the zero
    // byte and leave just "a", a valid header value.
    for (std::string token : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
        auto r = f.run(sync_pull_request(*f.client, {token, "secret"}, 0));
        ASSERT_FALSE(r);
        EXPECT_EQ(code_of(r.error()), "network");
    }
    // The scripted answer is a good one, so a request that got out would have succeeded; the zero
    // shows the refusal comes before sending.
    EXPECT_EQ(f.server.request_count(), 0u);
}

}  // namespace
}  // namespace zx
