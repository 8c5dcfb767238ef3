// The account check of a login against a scripted provider on loopback: every probe, its error
// wording and the masking of the login in every text.

#include "xtream/diagnostics.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "fakes/fake_provider.h"
#include "support/app_fixture.h"
#include "support/test_server.h"
#include "xtream/provider_commands.h"

using zx::json;
using zx::test::TestRequest;
using zx::test::TestResponse;
using zx::test::TestServer;

namespace {

// The status is left at TestResponse's default, so a test that needs another one sets it on the
// returned value.
TestResponse json_answer(const json& value) {
    TestResponse r;
    r.body = value.dump();
    r.content_type = "application/json";
    return r;
}

// A body sent with "Transfer-Encoding: chunked" (no length announced), in pieces of 1000 bytes.
TestResponse chunked(std::string body) {
    TestResponse r;
    r.headers = {{"Transfer-Encoding", "chunked"}};
    // The text still to send and the end flag live behind shared pointers because the handler
    // returns a copy of the stored answer, and with it a copy of this lambda. All copies share one
    // position: once the body has been sent, a second request for the same answer would get
    // nothing, so build a new one for each Scenario.
    auto rest = std::make_shared<std::string>(std::move(body));
    auto done = std::make_shared<bool>(false);
    r.stream = [rest, done](std::string& piece) {
        // Three stages, in this order: data chunks, then the zero-size chunk that ends a chunked
        // body, then false. The end flag is tested first, otherwise the empty remainder would send
        // the closing chunk for ever. 7000 bytes make seven data chunks, one closing chunk and a
        // ninth call that returns false.
        if (*done) return false;
        if (rest->empty()) {
            piece = "0\r\n\r\n";
            *done = true;
            return true;
        }
        std::string part = rest->substr(0, 1000);
        rest->erase(0, part.size());
        // The framing is written by hand: size in hexadecimal, CRLF, data, CRLF. A full piece
        // starts with "3e8" (1000), and the 8 bytes of "#EXTM3U\n" go out as "8\r\n#EXTM3U\n\r\n".
        piece = fmt::format("{:x}\r\n{}\r\n", part.size(), part);
        return true;
    };
    return r;
}

// Builds a page of exactly `size` bytes, filled up with spaces, so that a test can sit on either
// side of a size limit. The tags take 26 bytes: "captcha" gives 33, and a size of 100 adds 67
// spaces. A size below the text would cut it.
std::string padded(std::string word, size_t size) {
    std::string body = "<html><body>" + word + "</body></html>";
    body.resize(size, ' ');
    return body;
}

// A provider whose every answer the test may replace; the defaults make a healthy account.
struct Scenario {
    TestServer server;
    // Guards `answers`, which the route handler reads while serving and set() writes from the
    // test.
    std::mutex lock;
    std::map<std::string, TestResponse> answers;  // by path, or by "player_api.php:" + action

    // Numbers and texts are mixed on purpose in these answers: "max_connections" is text and
    // "active_cons" a number, film category ids are text and the series one a number. The healthy
    // run must read both forms.
    Scenario() {
        set("login", json_answer({{"user_info",
                                   {{"auth", 1},
                                    {"username", "bob"},
                                    {"status", "Active"},
                                    {"exp_date", "1893456000"},
                                    {"max_connections", "2"},
                                    {"active_cons", 0}}}}));
        set("get_live_categories", json_answer(json::array({{{"category_id", "1"}, {"category_name", "News"}}})));
        set("get_vod_categories", json_answer(json::array({{{"category_id", "7"}, {"category_name", "Films"}},
                                                           {{"category_id", "8"}, {"category_name", "More"}}})));
        set("get_series_categories", json_answer(json::array({{{"category_id", 9}, {"category_name", "Shows"}}})));
        set("get_vod_streams", json_answer(json::array({{{"stream_id", 123}, {"name", "A film"}}})));
        set("get_series", json_answer(json::array({{{"series_id", "55"}, {"name", "A show"}}})));
        set("get_vod_info", json_answer({{"info", {{"plot", "x"}}}, {"movie_data", {{"stream_id", 123}}}}));
        set("get_series_info", json_answer({{"seasons", json::array()}, {"info", json::object()}}));
        // 8 + 15 + 14 bytes, the 37 that the healthy account expects as m3u_size; changing this
        // text changes that number.
        TestResponse m3u;
        m3u.body = "#EXTM3U\n#EXTINF:-1,One\nhttp://x/1.ts\n";
        set("/get.php", m3u);
        set("/xmltv.php", chunked(std::string(7000, 'x')));
        // The line end is part of the test: the reported address must come without it.
        TestResponse ip;
        ip.body = "203.0.113.7\n";
        set("/ip", ip);
        // One handler serves every path. A player_api.php request is looked up by its action, or
        // as "login" when it has none; other parameters do not choose the answer, so category_id=7
        // and category_id=8 get the same film list. Tests that care about the ids look at
        // queries() instead. A key without an answer gives 404.
        server.route("*", [this](const TestRequest& req) {
            std::lock_guard l(lock);
            std::string key = req.path;
            if (req.path == "/player_api.php") key = req.param("action").empty() ? "login" : req.param("action");
            auto it = answers.find(key);
            if (it == answers.end()) return TestResponse{.status = 404};
            return it->second;
        });
    }
    // Replaces the default for a key, so call it before run(). A misspelt key goes unnoticed: the
    // entry is stored, never looked up, and the healthy default stays in force.
    void set(const std::string& key, TestResponse r) {
        std::lock_guard l(lock);
        answers[key] = std::move(r);
    }
    // The final slash and the "&" in the password are deliberate. The slash must not be doubled in
    // the requests, and an unencoded "&" would cut the password short and start another parameter.
    zx::XtreamCredentials creds(const std::string& password = "s3cr3t&x") const {
        return {server.base_url() + "/", "bob", password};
    }
    // The public address look-up is pointed at the scripted server too, so a run asks nothing
    // outside the test.
    zx::DiagnosticsOptions options() const {
        zx::DiagnosticsOptions o;
        o.call.time_limit = std::chrono::milliseconds(5000);
        o.public_address_url = server.base_url() + "/ip";
        return o;
    }
    zx::DiagnosticsResult run() {
        // A run that returns an error is recorded as a failure without ending the test; the caller
        // then goes on with a default result.
        auto r = zx::diagnostics_run(creds(), options());
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : zx::DiagnosticsResult{};
    }
    // The "?" is added even to a request without parameters, so the address look-up reads "/ip?".
    // Queries are kept as sent, still percent-encoded.
    std::vector<std::string> queries() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.path + "?" + r.query);
        return out;
    }
};

// Compares whole entries, so the order of the parameters counts as much as their values.
bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

TEST(Diagnostics, HealthyAccountFillsEveryField) {
    Scenario s;
    auto r = s.run();
    auto j = zx::diagnostics_result_json(r);
    // The duration differs from run to run and would break the comparison of the whole text.
    j.erase("elapsed_ms");
    // Comparing the dumped text pins the order of the fields as well as their values. Counts are
    // of categories, not items: vod_count is 2 although the film list holds one film. xmltv_size
    // is 7000, the body without its chunk framing. The number 0 of active_cons comes out as "0",
    // while the text of exp_date becomes a number.
    EXPECT_EQ(j.dump(),
              R"({"auth_ok":true,"auth_error":null,"max_connections":"2","active_connections":"0",)"
              R"("exp_date_unix":1893456000,"status":"Active","username_echo":"bob","m3u_ok":true,"m3u_size":37,)"
              R"("m3u_error":null,"xmltv_ok":true,"xmltv_size":7000,"xmltv_error":null,"live_count":1,)"
              R"("live_error":null,"vod_count":2,"vod_error":null,"series_count":1,"series_error":null,)"
              R"("vod_drilldown_ok":true,"vod_drilldown_error":null,"series_drilldown_ok":true,)"
              R"("series_drilldown_error":null,"public_ip":"203.0.113.7"})");
    // The addresses: trailing slash dropped, the login percent-encoded, the drill-downs opened
    // from the first category and the first item (a numeric category id written in decimal).
    const std::string login = "username=bob&password=s3cr3t%26x";
    auto q = s.queries();
    EXPECT_TRUE(has(q, "/get.php?" + login + "&type=m3u_plus&output=ts"));
    EXPECT_TRUE(has(q, "/xmltv.php?" + login));
    EXPECT_TRUE(has(q, "/player_api.php?" + login + "&action=get_vod_streams&category_id=7"));
    EXPECT_TRUE(has(q, "/player_api.php?" + login + "&action=get_vod_info&vod_id=123"));
    EXPECT_TRUE(has(q, "/player_api.php?" + login + "&action=get_series&category_id=9"));
    EXPECT_TRUE(has(q, "/player_api.php?" + login + "&action=get_series_info&series_id=55"));
    // Holds for the public address look-up as well as for the provider's own routes.
    for (const auto& req : s.server.requests())
        EXPECT_EQ(req.header("User-Agent"), zx::kProviderUserAgent) << req.target;
}

TEST(Diagnostics, LoginVariants) {
    struct Case {
        json user_info;   // null: the whole answer is `raw`
        std::string raw;  // a body that is not built from user_info
        int status;
        bool ok;
        std::string error;
    };
    // Used with two statuses: under 200 its wording makes it a block page, under 401 the status
    // wins and the body is not classified.
    const std::string page = "<html><head><title>Attention</title></head><body>cf-ray: 1234</body></html>";
    // Longer than the 200 characters that a parse error quotes from the body.
    const std::string text = std::string(250, 'z');
    // `auth` passes as the integer 1 or as text that reads entirely as the integer 1, so "+1" and
    // "01" are accepted while "01 ", "true" and the fraction 1.0 are not. Valid JSON of another
    // shape, such as [1,2], counts as bad credentials; only a body that is not JSON gives a parse
    // error.
    const Case cases[] = {
        {{{"auth", 1}}, "", 200, true, ""},
        {{{"auth", "1"}}, "", 200, true, ""},
        {{{"auth", "+1"}}, "", 200, true, ""},
        {{{"auth", "01"}}, "", 200, true, ""},
        {{{"auth", 1.0}}, "", 200, false, "[i18n]xtream.error.bad_creds"},
        {{{"auth", "true"}}, "", 200, false, "[i18n]xtream.error.bad_creds"},
        {{{"auth", "01 "}}, "", 200, false, "[i18n]xtream.error.bad_creds"},
        {{{"auth", 0}}, "", 200, false, "[i18n]xtream.error.bad_creds"},
        {{{"other", 1}}, "", 200, false, "[i18n]xtream.error.bad_creds"},
        {nullptr, "[1,2]", 200, false, "[i18n]xtream.error.bad_creds"},
        {nullptr, page, 200, false, "[i18n]xtream.error.cloudflare_blocked"},
        {nullptr, text, 200, false, "Parse: " + std::string(200, 'z')},
        {nullptr, "", 200, false, "Parse: "},
        {nullptr, page, 401, false, "HTTP 401 Unauthorized"},
        {nullptr, "\xff\xfe", 200, false, "Read : Réponse non-UTF8 : invalid utf-8 sequence at byte index 0"},
    };
    for (const auto& c : cases) {
        Scenario s;
        TestResponse login;
        login.status = c.status;
        login.body = c.user_info.is_null() ? c.raw : json{{"user_info", c.user_info}}.dump();
        s.set("login", login);
        auto r = s.run();
        EXPECT_EQ(r.auth_ok, c.ok) << login.body;
        EXPECT_EQ(r.auth_error.value_or(""), c.error) << login.body;
        if (c.ok) continue;
        // A refused login ends the run: one request, every other field empty.
        EXPECT_EQ(s.server.request_count(), 1u);
        auto j = zx::diagnostics_result_json(r);
        // Goes through whatever the result holds instead of a list of names, so a field added
        // later is checked too: after a refused login it must be null or false.
        for (auto& [key, value] : j.items()) {
            if (key == "auth_error" || key == "elapsed_ms") continue;
            EXPECT_TRUE(value.is_null() || value == false) << key;
        }
    }
}

// Three readers of one JSON value. as_string takes text only; as_i64 takes an integer or text that
// is entirely one within 64 signed bits; to_string takes text unchanged or an integer in decimal.
// Fractions, booleans and null give nothing in all three.
TEST(Diagnostics, AccountFactsReaders) {
    struct Case {
        json value;
        std::optional<std::string> as_string;
        std::optional<int64_t> as_i64;
        std::optional<std::string> to_string;
    };
    // The limits are tested on both sides: INT64_MIN is read, while 9223372036854775808, one above
    // INT64_MAX, is not. As text that value still passes through to_string; as an unsigned number
    // it gives nothing anywhere. Spaces are not skipped, so " 5" is text but no number.
    const Case cases[] = {
        {2, std::nullopt, 2, "2"},
        {"2", "2", 2, "2"},
        {2.5, std::nullopt, std::nullopt, std::nullopt},
        {nullptr, std::nullopt, std::nullopt, std::nullopt},
        {true, std::nullopt, std::nullopt, std::nullopt},
        {"1893456000", "1893456000", 1893456000, "1893456000"},
        {"", "", std::nullopt, ""},
        {"null", "null", std::nullopt, "null"},
        {"-", "-", std::nullopt, "-"},
        {"-9223372036854775808", "-9223372036854775808", INT64_MIN, "-9223372036854775808"},
        {"9223372036854775808", "9223372036854775808", std::nullopt, "9223372036854775808"},
        {json(uint64_t{9223372036854775808ull}), std::nullopt, std::nullopt, std::nullopt},
        {" 5", " 5", std::nullopt, " 5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zx::diagnostics_value_as_string(&c.value), c.as_string) << c.value.dump();
        EXPECT_EQ(zx::diagnostics_value_as_i64(&c.value), c.as_i64) << c.value.dump();
        EXPECT_EQ(zx::diagnostics_value_to_string(&c.value), c.to_string) << c.value.dump();
    }
    // A null pointer is distinct from the JSON null in the table and must be accepted too.
    EXPECT_EQ(zx::diagnostics_value_as_i64(nullptr), std::nullopt);
}

// An announced length is taken as the size. Without one the body is read and counted, and a body
// under 5000 bytes is also searched for block page wording, in capitals or not: "captcha" fails at
// 4999 bytes and passes at 5000. A failed check reports no size.
TEST(Diagnostics, PlaylistAndGuideSizes) {
    struct Case {
        std::string name;
        TestResponse answer;
        bool ok;
        std::optional<uint64_t> size;
        std::string error;
    };
    TestResponse empty;  // Content-Length: 0
    TestResponse announced;
    announced.body = padded("captcha", 100);  // announced: never read, never classified
    TestResponse missing;
    missing.status = 404;
    const Case cases[] = {
        {"length 0", empty, true, 0, ""},
        {"announced", announced, true, 100, ""},
        {"chunked short block page", chunked(padded("Please solve the CAPTCHA", 4000)), false, std::nullopt,
         "[i18n]xtream.error.captcha_required"},
        {"chunked long page", chunked(padded("captcha", 6000)), true, 6000, ""},
        {"chunked just under", chunked(padded("captcha", 4999)), false, std::nullopt,
         "[i18n]xtream.error.captcha_required"},
        {"chunked exactly 5000", chunked(padded("captcha", 5000)), true, 5000, ""},
        {"chunked short playlist", chunked("#EXTM3U\n"), true, 8, ""},
        {"status", missing, false, std::nullopt, "HTTP 404 Not Found"},
    };
    // Each chunked answer can be sent only once, which is enough here: every case has its own
    // Scenario and its own answer.
    for (const auto& c : cases) {
        Scenario s;
        s.set("/get.php", c.answer);
        auto r = s.run();
        EXPECT_EQ(r.m3u_ok, c.ok) << c.name;
        EXPECT_EQ(r.m3u_size, c.size) << c.name;
        EXPECT_EQ(r.m3u_error.value_or(""), c.error) << c.name;
    }
}

TEST(Diagnostics, UnannouncedBodyIsCountedUpToTheCap) {
    // An endless playlist: the count stops at the cap and the check passes with it.
    Scenario s;
    TestResponse endless;
    // Never returns false, so the transfer ends only when the client stops reading. If the cap
    // were not applied, only the time limit could end the run.
    endless.stream = [](std::string& piece) {
        piece.assign(64 * 1024, '#');
        return true;
    };
    s.set("/get.php", endless);
    auto options = s.options();
    // Not a multiple of the 65,536-byte pieces: fifteen make 983,040 and the sixteenth goes past
    // the cap. The expected size is exactly 1,000,000, so the count is cut at the cap and not at
    // the end of a piece.
    options.count_cap = 1'000'000;
    auto r = zx::diagnostics_run(s.creds(), options);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->m3u_ok);
    EXPECT_EQ(r->m3u_size, 1'000'000u);
}

// Each drill-down goes from the category list to the items of the first category, then to the
// details of the first item. The cases break one step at a time and check that the error names
// that step, and that the film and series paths do not affect each other.
TEST(Diagnostics, CategoriesAndDrilldowns) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> answers;  // action, raw body
        std::optional<uint64_t> vod_count;
        // vod_error belongs to the category list, the other two to the drill-downs. An empty drill
        // text means that the drill-down must succeed.
        std::string vod_error, vod_drill, series_drill;
        std::string expected_query;  // a request the run must have made, "" for none
    };
    const std::string html(300, 'h');
    // Only the first category counts: in the first case the second one has a usable id, yet the
    // drill-down is skipped while vod_count stays 2. Item ids may be text if they are whole
    // numbers, so "123" is opened and "12a" is not. For details the presence of a known key is
    // enough, even with a null value, but the keys differ by kind: "movie_data" alone does not
    // make a series.
    const Case cases[] = {
        {"first film category without an id",
         {{"get_vod_categories", R"([{"category_name":"x"},{"category_id":"8"}])"}},
         2,
         "",
         "[i18n]diagnostics.skipped_no_categories",
         "",
         ""},
        {"fractional category id",
         {{"get_vod_categories", R"([{"category_id":1.5}])"}},
         1,
         "",
         "[i18n]diagnostics.skipped_no_categories",
         "",
         ""},
        {"empty category list",
         {{"get_vod_categories", "[]"}},
         0,
         "",
         "[i18n]diagnostics.skipped_no_categories",
         "",
         ""},
        {"category list not an array",
         {{"get_vod_categories", R"({"a":1})"}},
         std::nullopt,
         R"(Parse: {"a":1})",
         "[i18n]diagnostics.skipped_no_categories",
         "",
         ""},
        {"stream id as text",
         {{"get_vod_streams", R"([{"stream_id":"123"}])"}},
         2,
         "",
         "",
         "",
         "&action=get_vod_info&vod_id=123"},
        {"empty film list", {{"get_vod_streams", "[]"}}, 2, "", "[i18n]diagnostics.no_item_in_category", "", ""},
        {"film id not a number",
         {{"get_vod_streams", R"([{"stream_id":"12a"}])"}},
         2,
         "",
         "[i18n]diagnostics.no_item_in_category",
         "",
         ""},
        {"film list is a page", {{"get_vod_streams", html}}, 2, "", "Streams parse: " + std::string(200, 'h'), "", ""},
        {"film detail info null", {{"get_vod_info", R"({"info":null})"}}, 2, "", "", "", ""},
        {"film detail empty", {{"get_vod_info", "{}"}}, 2, "", "[i18n]diagnostics.empty_drilldown", "", ""},
        {"film detail not json", {{"get_vod_info", "nope"}}, 2, "", "Info parse: nope", "", ""},
        {"series detail with episodes only", {{"get_series_info", R"({"episodes":{}})"}}, 2, "", "", "", ""},
        {"series detail with movie_data only",
         {{"get_series_info", R"({"movie_data":{}})"}},
         2,
         "",
         "",
         "[i18n]diagnostics.empty_drilldown",
         ""},
        {"series list is a block page",
         {{"get_series", "<html>Just a moment...</html>"}},
         2,
         "",
         "",
         "[i18n]xtream.error.cloudflare_blocked",
         ""},
    };
    for (const auto& c : cases) {
        Scenario s;
        // Only the listed actions are replaced; the rest of the account stays healthy, so a
        // failure comes from the step under test.
        for (const auto& [action, body] : c.answers) {
            TestResponse r;
            r.body = body;
            s.set(action, r);
        }
        auto r = s.run();
        EXPECT_EQ(r.vod_count, c.vod_count) << c.name;
        EXPECT_EQ(r.vod_error.value_or(""), c.vod_error) << c.name;
        // The flag and the text are both checked against the one expected string, so they cannot
        // disagree: success without an error, or failure with one.
        EXPECT_EQ(r.vod_drilldown_ok, c.vod_drill.empty()) << c.name;
        EXPECT_EQ(r.vod_drilldown_error.value_or(""), c.vod_drill) << c.name;
        EXPECT_EQ(r.series_drilldown_ok, c.series_drill.empty()) << c.name;
        EXPECT_EQ(r.series_drilldown_error.value_or(""), c.series_drill) << c.name;
        if (!c.expected_query.empty()) {
            EXPECT_TRUE(has(s.queries(), "/player_api.php?username=bob&password=s3cr3t%26x" + c.expected_query))
                << c.name;
        }
    }
}

TEST(Diagnostics, PublicAddressAnswers) {
    struct Case {
        std::string body;
        int status;
        std::optional<std::string> ip;
    };
    // The answer is trimmed and judged by its length and status, not by its syntax: "7" is
    // accepted, 45 characters pass and 46 do not. Blank text or a status of 500 leaves the address
    // empty.
    const Case cases[] = {
        {"198.51.100.4\n", 200, "198.51.100.4"},
        {"2001:db8::1", 200, "2001:db8::1"},
        {"7", 200, "7"},
        {std::string(45, '1'), 200, std::string(45, '1')},
        {std::string(46, '1'), 200, std::nullopt},
        {" \n\t ", 200, std::nullopt},
        {"198.51.100.4", 500, std::nullopt},
    };
    for (const auto& c : cases) {
        Scenario s;
        TestResponse r;
        r.body = c.body;
        r.status = c.status;
        s.set("/ip", r);
        EXPECT_EQ(s.run().public_ip, c.ip) << c.body;
    }
}

TEST(Diagnostics, UnreachableProvidersNeverShowTheLogin) {
    // A loopback port where nothing listens any more.
    unsigned short closed_port = 0;
    {
        // The server picks a port and gives it up at the end of this block; only the number is
        // kept.
        TestServer gone;
        closed_port = gone.port();
    }
    zx::DiagnosticsOptions options;
    options.public_address_url = "";
    auto refused = zx::diagnostics_run({"http://127.0.0.1:" + std::to_string(closed_port), "bob", "s3cr3t"}, options);
    ASSERT_TRUE(refused.ok());
    ASSERT_TRUE(refused->auth_error);
    // Both parts of the login are replaced by *** while the rest of the address stays readable, so
    // the message still shows which request failed.
    EXPECT_TRUE(refused->auth_error->starts_with(
        "Network: error sending request for url (http://127.0.0.1:" + std::to_string(closed_port) +
        "/player_api.php?username=***&password=***)"))
        << *refused->auth_error;
    EXPECT_NE(refused->auth_error->find("connection refused"), std::string::npos) << *refused->auth_error;
    EXPECT_EQ(refused->auth_error->find("s3cr3t"), std::string::npos);

    // A name that cannot be resolved, as curl reports it: no look-up leaves the test.
    options.call.transport = [](const zx::HttpRequest& req) {
        zx::HttpResult<zx::HttpResponse> r;
        // The text carries the full request address, login included, so the masking must also
        // cover what the transport itself reports. The expected "failed to lookup" does not occur
        // in this text; it has to come from the error code.
        r.error = zx::HttpError{zx::HttpFailure::Transport, CURLE_COULDNT_RESOLVE_HOST, 0,
                                "Could not resolve host: provider.invalid (" + req.url + ")"};
        return r;
    };
    auto unresolved = zx::diagnostics_run({"http://provider.invalid", "bob", "s3cr3t"}, options);
    ASSERT_TRUE(unresolved.ok());
    ASSERT_TRUE(unresolved->auth_error);
    EXPECT_NE(unresolved->auth_error->find("failed to lookup"), std::string::npos) << *unresolved->auth_error;
    EXPECT_EQ(unresolved->auth_error->find("s3cr3t"), std::string::npos) << *unresolved->auth_error;

    // An address curl would have to guess a scheme for is never sent.
    bool sent = false;
    // Records that it was called; the default result it returns plays no part, since the run must
    // stop before reaching it.
    options.call.transport = [&sent](const zx::HttpRequest&) {
        sent = true;
        return zx::HttpResult<zx::HttpResponse>{};
    };
    auto no_scheme = zx::diagnostics_run({"127.0.0.1:8080", "bob", "s3cr3t"}, options);
    ASSERT_TRUE(no_scheme.ok());
    EXPECT_FALSE(sent);
    // The refused address is still quoted in the error, which is why the login must be masked here
    // as well although nothing was sent.
    EXPECT_TRUE(no_scheme->auth_error.value_or("").starts_with("Network: builder error for url (127.0.0.1:8080/"))
        << no_scheme->auth_error.value_or("");
    EXPECT_EQ(no_scheme->auth_error->find("s3cr3t"), std::string::npos);
}

TEST(Diagnostics, ProbeFailuresAfterTheLoginAreMasked) {
    // The login answers; every other route of the provider then drops the connection.
    Scenario s;
    TestResponse drop;
    drop.drop = true;
    // The item and detail actions keep their healthy answers but are not reached: with the
    // category lists lost there is no id to open.
    for (const char* key :
         {"/get.php", "/xmltv.php", "get_live_categories", "get_vod_categories", "get_series_categories", "/ip"})
        s.set(key, drop);
    auto r = s.run();
    // Stops the test here if the login failed, since the later probes would not have run and their
    // errors would be empty.
    ASSERT_TRUE(r.auth_ok);
    for (const auto* error : {&r.m3u_error, &r.xmltv_error, &r.live_error}) {
        ASSERT_TRUE(*error);
        EXPECT_TRUE((*error)->starts_with("Network: ")) << **error;
        EXPECT_EQ((*error)->find("s3cr3t"), std::string::npos) << **error;
    }
    // A failed address look-up only leaves the field empty; the result has no error field for it.
    EXPECT_EQ(r.public_ip, std::nullopt);
    // The drill-down reports that it was skipped, not the network error, which belongs to the
    // category list.
    EXPECT_EQ(r.vod_drilldown_error, "[i18n]diagnostics.skipped_no_categories");
}

TEST(Diagnostics, CommandAgainstTheFakeProvider) {
    zx::test::AppFixture f({zx::register_provider_commands});
    zx::test::FakeProvider provider;
    const json creds{{"server", provider.server()}, {"username", provider.username()}, {"password", "wrong"}};
    auto refused = f.invoke("xtream_run_diagnostics", json{{"creds", creds}}.dump());
    // A refused login is a result, not a failure of the command: the invocation succeeds and the
    // reason is in auth_error.
    ASSERT_TRUE(refused.ok) << refused.error;
    EXPECT_EQ(refused.value["auth_error"], "[i18n]xtream.error.bad_creds");

    auto good = creds;
    good["password"] = provider.password();
    auto a = f.invoke("xtream_run_diagnostics", json{{"creds", good}}.dump());
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["auth_ok"], true);
    EXPECT_EQ(a.value["m3u_ok"], true);
    EXPECT_EQ(a.value["xmltv_ok"], true);
    EXPECT_EQ(a.value["vod_drilldown_ok"], true) << a.value.dump();
    EXPECT_EQ(a.value["series_drilldown_ok"], true) << a.value.dump();
    EXPECT_TRUE(a.value["public_ip"].is_null());  // the test programs' echo address answers nothing
    // The 24 fields listed in the healthy account test plus elapsed_ms. Together with the first
    // key below, this shows that the command passes on the whole result in its order.
    EXPECT_EQ(a.value.size(), 25u);
    EXPECT_EQ(a.value.begin().key(), "auth_ok");
    // Without its argument the command itself fails, unlike with a refused login, and the error
    // names the argument.
    EXPECT_TRUE(f.invoke("xtream_run_diagnostics", "{}").error.starts_with("invalid args `creds`"));
}
