// Pairing a phone through the program's own route table, on the manual clock: the PIN's form, the
// two attempt limits, expiry and single use, the new client's name, agent, id and token, the cap
// of 20 clients, 50 phones at once, and the PIN drawn without modulo bias.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "remote/handlers/pair.h"
#include "remote/handlers/routes.h"
#include "remote/remote_support.h"
#include "support/app_fixture.h"

namespace zx {
namespace {

using namespace std::chrono_literals;
using test::request;
using V = http::verb;

// parsed stays null unless the status is 200, because refusals such as "PIN invalide" are plain
// text and not JSON.
struct Reply {
    unsigned status;
    std::string body;
    json parsed;
};

// The tests and the router share the PIN and client stores through the same pointers, so a test
// can prepare a store, send a request and then look at what the handler left there. Time moves
// only when a test advances fx.clock.
class PairTest : public ::testing::Test {
protected:
    // The order matters: the directory must exist before a pairing saves the client file, and
    // state must be filled before the router is built from it. Every test therefore starts with
    // 004211 as the valid PIN.
    PairTest() {
        std::filesystem::create_directories(fx.app.paths.data_dir);
        clients->path = fx.app.paths.data_dir / "remote-clients.json";
        state = RemoteServerState{&fx.app, pins, clients, 7710};
        router = std::make_unique<Router>(remote_router(state, {}));
        set_pin("004211");
    }

    // Puts a PIN in place directly, with a full lifetime from the current manual time. The
    // recorded attempts are left alone, so a new PIN does not lift a limit already reached. The
    // lock is needed because handlers run on the runtime's threads.
    void set_pin(const std::string& pin) {
        std::lock_guard lock(pins->lock);
        pins->pin = pin;
        pins->expiry = fx.clock->now_monotonic() + kPinLifetime;
    }
    // Gives no value once the PIN has been used, dropped or found expired.
    std::optional<std::string> stored_pin() {
        std::lock_guard lock(pins->lock);
        return pins->pin;
    }
    // Counts the tries in the list shared by all addresses, refused ones included.
    size_t global_attempts() {
        std::lock_guard lock(pins->lock);
        return pins->attempts.size();
    }

    static RemoteRequest pair_request(const json& body, test::Headers headers = {}) {
        RemoteRequest req = request(V::post, "/api/pair", headers, body.dump());
        req.set(http::field::content_type, "application/json");
        return req;
    }

    // Runs the handler on the fixture's runtime and waits for its answer, so the caller's request
    // outlives the call. Each test may name another address to stay clear of the per-address
    // limit.
    Reply send(const RemoteRequest& req, const std::string& ip = "192.168.1.50") {
        RemoteResponse res = test::run_task_on(fx.runtime->executor(), router->handle(req, ip));
        Reply out{res.result_int(), res.body(), nullptr};
        if (res.result_int() == 200) out.parsed = json::parse(res.body());
        return out;
    }
    Reply pair(const std::string& pin, const std::string& ip = "192.168.1.50") {
        return send(pair_request({{"pin", pin}}), ip);
    }

    // Declared first so that it is destroyed last: state holds a pointer to fx.app, and the router
    // is built from state.
    test::AppFixture fx;
    std::shared_ptr<PinStore> pins = std::make_shared<PinStore>();
    std::shared_ptr<ClientsStore> clients = std::make_shared<ClientsStore>();
    RemoteServerState state;
    // Held by pointer because it can only be built in the constructor body, after state has its
    // values.
    std::unique_ptr<Router> router;
};

TEST_F(PairTest, PinFormIsCheckedBeforeAnyAttemptIsCounted) {
    struct Case {
        const char* what;
        std::string pin;
        unsigned status;
    };
    // The PIN must be six ASCII digits. The full-width row has six characters of three bytes each,
    // so neither counting characters nor a Unicode digit test would be enough. The inner space
    // shows that trimming works at the ends only.
    const std::vector<Case> cases = {
        {"five digits", "04211", 400},
        {"seven digits", "0042110", 400},
        {"a letter", "00421a", 400},
        {"full-width digits", "\xef\xbc\x90\xef\xbc\x90\xef\xbc\x94\xef\xbc\x92\xef\xbc\x91\xef\xbc\x91", 400},
        {"empty", "", 400},
        {"digits with an inner space", "004 211", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reply r = pair(c.pin);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, "PIN invalide");
    }
    // A malformed PIN costs nothing: no try is recorded and the valid PIN stays in place.
    EXPECT_EQ(global_attempts(), 0u);
    EXPECT_EQ(stored_pin(), "004211");
    // White space around six digits (a no-break space included) is trimmed.
    Reply ok = pair(
        " \xc2\xa0"
        "004211\t ");
    EXPECT_EQ(ok.status, 200u) << ok.body;
    // A successful pairing uses up the PIN.
    EXPECT_EQ(stored_pin(), std::nullopt);
}

TEST_F(PairTest, FiveWrongTriesFromOneAddressLockItForAMinute) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pair("111111", "10.0.0.1").body, "PIN incorrect");
    // The sixth is refused even with the right PIN, which stays valid for other phones.
    Reply sixth = pair("004211", "10.0.0.1");
    EXPECT_EQ(sixth.status, 429u);
    EXPECT_EQ(sixth.body, "Trop de tentatives, réessaie dans une minute.");
    EXPECT_EQ(stored_pin(), "004211");
    // Five wrong tries and the refused sixth: a refusal by the per-address limit still counts
    // towards the shared one.
    EXPECT_EQ(global_attempts(), 6u);
    // The manual clock stood still during the tries, so they are all exactly 59 s old here. The
    // next advance brings them to 60.001 s, just out of the window, while the PIN is still within
    // its lifetime.
    fx.clock->advance(59s);
    EXPECT_EQ(pair("004211", "10.0.0.1").status, 429u);
    // Once the first five are more than a minute old, the address may try again.
    fx.clock->advance(1001ms);
    EXPECT_EQ(pair("004211", "10.0.0.1").status, 200u);
}

TEST_F(PairTest, ThirtyTriesFromAnyAddressesDropThePin) {
    // Six addresses, five tries each; refusals of the per-address limit count too.
    for (int i = 0; i < 28; ++i) pair("111111", "10.0.1." + std::to_string(i / 5));
    // The loop made 28 tries: i / 5 gives five each to the addresses ending in 0 to 4 and three to
    // the one ending in 5. These two are the 29th and 30th, still answered as wrong PINs, and the
    // PIN survives them.
    EXPECT_EQ(pair("111111", "10.0.2.1").status, 401u);
    EXPECT_EQ(pair("111111", "10.0.2.1").status, 401u);
    EXPECT_EQ(stored_pin(), "004211");
    // The 31st try within the minute is refused although its address is new and its PIN is right,
    // and it also removes the PIN.
    Reply refused = pair("004211", "10.0.3.1");
    EXPECT_EQ(refused.status, 429u);
    EXPECT_EQ(refused.body, "Trop de tentatives, réessaie dans une minute.");
    EXPECT_EQ(stored_pin(), std::nullopt);
    // A new PIN made within the minute is dropped by the next try as well.
    set_pin("123456");
    EXPECT_EQ(pair("123456", "10.0.3.2").status, 429u);
    EXPECT_EQ(stored_pin(), std::nullopt);
    // With every earlier try out of the window, a new PIN works again from the address refused
    // just before.
    fx.clock->advance(61s);
    set_pin("123456");
    EXPECT_EQ(pair("123456", "10.0.3.2").status, 200u);
}

TEST_F(PairTest, AttemptListsKeepOnlyTheLastMinute) {
    // Ten addresses with one try each. After 61 s the next try must clear the old entries from the
    // shared list and also remove the addresses left without tries, or the map would keep growing
    // with each new address.
    for (int i = 0; i < 10; ++i) pair("111111", "10.0.4." + std::to_string(i));
    fx.clock->advance(61s);
    pair("111111", "10.0.5.1");
    std::lock_guard lock(pins->lock);
    EXPECT_EQ(pins->attempts.size(), 1u);
    ASSERT_EQ(pins->attempts_by_address.size(), 1u);
    EXPECT_EQ(pins->attempts_by_address.begin()->first, "10.0.5.1");
}

TEST_F(PairTest, ExpiryAndSingleUse) {
    // The clock moves by "after" before the PIN is sent, so the waits of successive steps add up.
    struct Step {
        std::chrono::milliseconds after;
        std::string pin;
        unsigned status;
        std::string body;  // empty: a success
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // The limit is inclusive: 300 s still pairs and 301 s does not. The expired PIN is removed by
    // the try that finds it, so the same digits then get "PIN incorrect" and no longer "PIN
    // expiré".
    const std::vector<Case> cases = {
        {"expired after 300 s, then gone", {{301s, "004211", 401, "PIN expiré"}, {0s, "004211", 401, "PIN incorrect"}}},
        {"still valid at 300 s", {{300s, "004211", 200, ""}}},
        {"the right PIN twice", {{0s, "004211", 200, ""}, {0s, "004211", 401, "PIN incorrect"}}},
        {"a wrong PIN keeps it valid", {{0s, "004210", 401, "PIN incorrect"}, {1s, "004211", 200, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_pin("004211");
        int n = 0;
        for (const Step& s : c.steps) {
            fx.clock->advance(s.after);
            // A different address for each step keeps the per-address limit out of the result.
            Reply r = pair(s.pin, "10.1.0." + std::to_string(n++));
            EXPECT_EQ(r.status, s.status);
            if (!s.body.empty()) {
                EXPECT_EQ(r.body, s.body);
            }
        }
        // Lets this case's tries leave the one-minute window before the next case reuses the same
        // addresses.
        fx.clock->advance(61s);
    }
}

TEST_F(PairTest, NewClientFromNameAndUserAgent) {
    const std::string seventy(70, 'x');
    // Each "é" takes two bytes in UTF-8, so this is 70 characters in 140 bytes.
    const std::string seventy_accented = [] {
        std::string s;
        for (int i = 0; i < 70; ++i) s += "é";
        return s;
    }();
    struct Case {
        const char* what;
        json body;
        std::optional<std::string> agent;
        std::string name;
        std::string stored_agent;
    };
    // The name is trimmed, then cut to 60 characters, not bytes: the accented name keeps 120
    // bytes, which is 60 whole letters. An absent or blank name becomes "Téléphone". The agent is
    // cut to 120 characters, may contain a tab, and is stored empty as a whole when it holds a
    // non-ASCII character.
    const std::vector<Case> cases = {
        {"no name, no agent", {{"pin", "004211"}}, std::nullopt, "Téléphone", ""},
        {"blank name",
         {{"pin", "004211"}, {"name", " \t "}},
         "Mozilla/5.0 (iPhone)",
         "Téléphone",
         "Mozilla/5.0 (iPhone)"},
        {"leading spaces", {{"pin", "004211"}, {"name", "   Pixel 8 "}}, "A\tB", "Pixel 8", "A\tB"},
        {"70 characters",
         {{"pin", "004211"}, {"name", seventy}},
         std::string(130, 'u'),
         std::string(60, 'x'),
         std::string(120, 'u')},
        {"70 accented characters",
         {{"pin", "004211"}, {"name", seventy_accented}},
         "Agent/\xc3\xa9",
         seventy_accented.substr(0, 120),
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous pairing used up the PIN, so each case needs it set again.
        set_pin("004211");
        RemoteRequest req = pair_request(c.body);
        if (c.agent) req.set(http::field::user_agent, *c.agent);
        Reply r = send(req, "10.2.0." + std::to_string(n++));
        ASSERT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(r.parsed["name"], c.name);
        // Keys in their fixed order, then the shapes of the id and the token.
        EXPECT_EQ(r.body.find("{\"token\":"), 0u);
        EXPECT_LT(r.body.find("\"clientId\""), r.body.find("\"name\""));
        const std::string id = r.parsed["clientId"];
        const std::string token = r.parsed["token"];
        EXPECT_TRUE(std::regex_match(id, std::regex("c_[0-9a-f]{16}"))) << id;
        EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
        // Taken after the answer has arrived and released at the end of each pass, so the next
        // request's handler can reach the list.
        std::lock_guard lock(clients->lock);
        // New clients are appended, so the one just paired is the last.
        const RemoteClient& kept = clients->file.clients.back();
        EXPECT_EQ(kept.id, id);
        EXPECT_EQ(kept.name, c.name);
        EXPECT_EQ(kept.user_agent, c.stored_agent);
        // The store keeps a digest of the token; the token itself is what the phone receives in
        // the reply.
        EXPECT_EQ(kept.token, remote_token_digest(token));
        // The clock gives milliseconds, while the client record holds whole seconds.
        EXPECT_EQ(kept.paired_at, fx.clock->now_unix_ms() / 1000);
        EXPECT_EQ(kept.last_seen, kept.paired_at);
    }
    // The file holds every client, and the token opens the bearer routes.
    auto saved = remote_clients_parse([&] {
        std::ifstream in(clients->path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->clients.size(), cases.size());
    set_pin("004211");
    const std::string token = pair("004211", "10.2.1.1").parsed["token"];
    RemoteRequest caps = request(V::get, "/api/capabilities", {{http::field::authorization, "Bearer " + token}});
    EXPECT_EQ(send(caps).status, 200u);
}

TEST_F(PairTest, BodyNotAccepted) {
    struct Case {
        const char* what;
        std::string body;
        unsigned status;
    };
    // Valid JSON of the wrong shape gives 422, and text that is not JSON gives 400. A null name is
    // refused although a missing one is accepted.
    const std::vector<Case> cases = {
        {"no pin", R"({"name":"x"})", 422},
        {"pin as a number", R"({"pin":4211})", 422},
        {"null name", R"({"pin":"004211","name":null})", 422},
        {"name as a number", R"({"pin":"004211","name":7})", 422},
        {"not JSON", "{", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoteRequest req = request(V::post, "/api/pair", {{http::field::content_type, "application/json"}}, c.body);
        EXPECT_EQ(send(req).status, c.status);
    }
    // Cross-site: refused before any PIN check.
    RemoteRequest cross = pair_request(
        {{"pin", "004211"}}, {{http::field::origin, "http://evil.example"}, {http::field::host, "192.168.1.20:7710"}});
    EXPECT_EQ(send(cross).status, 403u);
    // None of these requests reached the PIN check, so no try was recorded.
    EXPECT_EQ(global_attempts(), 0u);
    EXPECT_EQ(stored_pin(), "004211");
}

TEST_F(PairTest, TwentiethClientEvictsTheEarliestPaired) {
    {
        std::lock_guard lock(clients->lock);
        for (int i = 0; i < 20; ++i) {
            // c_05 and c_12 share the earliest pairing time; c_05 is used this very moment.
            const uint64_t at = (i == 5 || i == 12) ? 1000 : 2000 + i;
            // 'a' + i % 6 stays within a to f, so each token is 64 valid hexadecimal characters.
            RemoteClient c = test::paired_client(fmt::format("c_{:02}", i), std::string(64, 'a' + i % 6), at);
            // Were the least recently used client evicted, c_05 would be spared; its late
            // last_seen shows that pairing time decides.
            c.last_seen = i == 5 ? 9'999'999'999 : at;
            clients->file.clients.push_back(c);
        }
    }
    ASSERT_EQ(pair("004211").status, 200u);
    std::lock_guard lock(clients->lock);
    ASSERT_EQ(clients->file.clients.size(), 20u);
    std::vector<std::string> ids;
    for (const auto& c : clients->file.clients) ids.push_back(c.id);
    // On equal pairing times the one earlier in the list goes. The others keep their order, with
    // c_00 still in front.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "c_05"), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "c_12"), 1);
    EXPECT_EQ(ids.front(), "c_00");
}

TEST_F(PairTest, APairingThatCannotBeSavedLeavesThePairedPhonesAsTheyWere) {
    // Twenty phones, their list as large as its file may be but for a few bytes: the new phone's
    // line (with its agent) is longer than the line of the phone paired first, which it would
    // push out, so the new list cannot be written.
    std::vector<std::string> before;
    {
        std::lock_guard lock(clients->lock);
        for (int i = 0; i < 20; ++i) {
            // c_00 has the earliest pairing time and would be the one evicted; its one-letter name
            // and empty agent make its line short.
            RemoteClient c = test::paired_client(fmt::format("c_{:02}", i), std::string(64, 'a' + i % 6), 1000 + i);
            c.name = "a";
            c.user_agent = "";
            clients->file.clients.push_back(c);
            before.push_back(c.id);
        }
        // The padded agent was empty when the text was measured, so each 'u' adds one byte and the
        // list ends 50 bytes under the limit. Swapping c_00 for a phone with a 120-character agent
        // adds more than those 50 bytes.
        clients->file.clients[5].user_agent =
            std::string(kClientsMaxBytes - 50 - remote_clients_text(clients->file).size(), 'u');
    }
    const Reply refused = send(pair_request({{"pin", "004211"}}, {{http::field::user_agent, std::string(120, 'p')}}));
    EXPECT_EQ(refused.status, 500u);
    EXPECT_NE(refused.body.find("remote-clients.json dépasserait 16777216 octets"), std::string::npos);
    std::lock_guard lock(clients->lock);
    std::vector<std::string> after;
    for (const auto& c : clients->file.clients) after.push_back(c.id);
    // The phone told of the failure is not paired, and the one paired first still is.
    EXPECT_EQ(after, before);
}

TEST_F(PairTest, FiftyPhonesWithTheRightPinAtOnce) {
    // The requests outlive the handlers, which read them by reference.
    std::vector<RemoteRequest> requests(50, pair_request({{"pin", "004211"}}));
    std::vector<std::future<RemoteResponse>> answers;
    for (int i = 0; i < 50; ++i) {
        const RemoteRequest& req = requests[i];
        // co_spawn starts the handler on the runtime and returns at once, so the requests overlap.
        // Each has its own address, so the per-address limit does not decide the outcome.
        answers.push_back(boost::asio::co_spawn(
            fx.runtime->executor(), router->handle(req, "10.3.0." + std::to_string(i)), boost::asio::use_future));
    }
    int paired = 0;
    // get() waits for each answer, and the comparison adds 1 for a success. Checking the PIN and
    // using it up must be one step, or two phones could both pass.
    for (auto& f : answers) paired += f.get().result_int() == 200;
    EXPECT_EQ(paired, 1);
    std::lock_guard lock(clients->lock);
    EXPECT_EQ(clients->file.clients.size(), 1u);
}

TEST(PinDraw, DrawsInTheTopBlockAreDrawnAgain) {
    struct Case {
        std::vector<uint32_t> draws;
        std::string pin;
        size_t used;
    };
    // A 32-bit draw has 4,294,967,296 values, and the largest multiple of 1,000,000 in that range
    // is 4,294,000,000. Draws below it are reduced modulo 1,000,000, so every PIN has 4,294 draws:
    // 4,293,999,999 gives 999999. 4,294,000,000 is drawn again, and the 7 that follows is padded
    // to 000007.
    const std::vector<Case> cases = {
        {{42}, "000042", 1},
        {{4'293'999'999u}, "999999", 1},
        {{4'294'000'000u, 7}, "000007", 2},
        {{4'294'967'295u, 4'294'500'123u, 123'456}, "123456", 3},
    };
    for (const Case& c : cases) {
        size_t next = 0;
        // at() throws if more numbers are drawn than the case lists, and the count below catches a
        // draw too few.
        EXPECT_EQ(remote_pin_draw([&] { return c.draws.at(next++); }), c.pin);
        EXPECT_EQ(next, c.used);
    }
}

}  // namespace
}  // namespace zx
