// Two computers signed in to one account on the fake account and sync servers: what one records
// reaches the other after its synchronisation pass, removals included; the status shows what
// waits, and a pass with sharing off sends nothing; a profile exported on one computer and
// imported on a third, signed-out one brings the same records.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/e2e_app.h"
#include "fakes/fake_account_server.h"
#include "fakes/fake_sync_server.h"

using namespace zx;
using namespace zx::e2e;
using namespace std::chrono_literals;

namespace {

const std::string kEmail = "ana@zephyrix.test";
const std::string kPassword = "correct-horse-42";

// A command through the page's bridge; its answer, or the rejection as the error.
Result<json> invoke(E2eApp& app, const std::string& command, const json& args = json::object()) {
    return app.eval("return await window.__ZEPHYRIX__.invoke('" + command + "', " + args.dump() + ")");
}

// A program with its own data folder and keyring, signed in to the account.
std::unique_ptr<E2eApp> signed_in(test::FakeAccountServer& account) {
    AppOptions options;
    options.env = {{"ZEPHYRIX_API_URL", account.origin()}, {"ZX_TEST_ACCOUNT_TOKEN_PUBKEY", account.public_key_hex()}};
    auto started = E2eApp::start(options);
    EXPECT_TRUE(started) << started.error();
    if (!started) return nullptr;
    auto login = invoke(**started, "auth_password_login", {{"email", kEmail}, {"password", kPassword}});
    EXPECT_TRUE(login) << login.error() << (*started)->log();
    return std::move(*started);
}

// The device fingerprint each sign-in carried, oldest first.
std::vector<std::string> login_fingerprints(test::FakeAccountServer& account) {
    std::vector<std::string> fps;
    for (const auto& r : account.requests())
        if (r.path == "/api/auth/password/login") fps.push_back(parse_json(r.body).value().value("device_fp", ""));
    return fps;
}

// The answer of a command that must succeed (null after a failure, which the test records).
json must(E2eApp& app, const std::string& command, const json& args = json::object()) {
    auto answer = invoke(app, command, args);
    if (!answer) {
        ADD_FAILURE() << command << ": " << answer.error() << "\n" << app.log();
        return nullptr;
    }
    return *answer;
}

const json kFilm = {{"title", "Blue Harbour"},
                    {"year", 2001},
                    {"position_ms", 1500000},
                    {"duration_ms", 6000000},
                    {"completed", false}};
const json kFavourite = {{"kind", "series"}, {"title", "Les Rivages"}, {"series_id", "77"}, {"active", true}};

}  // namespace

TEST(SyncE2e, TwoComputersOnOneAccountShareTheirRecords) {
    test::FakeAccountServer account;
    test::FakeSyncServer server(account);
    account.add_user(kEmail, kPassword);
    const json film_key = {{"title", "Blue Harbour"}, {"year", 2001}};

    auto a = signed_in(account);
    ASSERT_TRUE(a);
    const json film = must(*a, "sync_record_movie_position", {{"payload", kFilm}});
    const json favourite = must(*a, "sync_set_favorite", {{"payload", kFavourite}});
    ASSERT_TRUE(film.is_string() && favourite.is_string());
    // The position carries this computer's fingerprint.
    auto fps = login_fingerprints(account);
    ASSERT_EQ(fps.size(), 1u);
    ASSERT_EQ(fps[0].size(), 64u);
    EXPECT_EQ(must(*a, "sync_get_media_state", {{"mediaId", film}})["device_id"], fps[0]);
    EXPECT_EQ(must(*a, "sync_run_now"), true);

    auto b = signed_in(account);
    ASSERT_TRUE(b);
    fps = login_fingerprints(account);
    ASSERT_EQ(fps.size(), 2u);
    ASSERT_NE(fps[1], fps[0]);
    EXPECT_EQ(must(*b, "sync_run_now"), true);
    json theirs = must(*b, "sync_get_media_state", {{"mediaId", film}});
    ASSERT_TRUE(theirs.is_object()) << theirs.dump();
    EXPECT_EQ(theirs["position_ms"], 1500000);
    EXPECT_EQ(theirs["title_hint"], "Blue Harbour");
    EXPECT_EQ(theirs["device_id"], fps[0]);  // recorded on A, not on B
    json favourites = must(*b, "sync_list_favorites");
    ASSERT_EQ(favourites.size(), 1u) << favourites.dump();
    EXPECT_EQ(favourites[0]["media_id"], favourite);
    EXPECT_EQ(favourites[0]["title_hint"], "Les Rivages");
    EXPECT_TRUE(favourites[0]["removed_at"].is_null());

    // Removals travel like any change, and a pass that sent them leaves nothing waiting.
    must(*a, "sync_remove_movie_position", {{"payload", film_key}});
    json unfavourite = kFavourite;
    unfavourite["active"] = false;
    must(*a, "sync_set_favorite", {{"payload", unfavourite}});
    EXPECT_EQ(must(*a, "sync_run_now"), true);
    json status = must(*a, "sync_status");
    EXPECT_EQ(status["pending_media_state"], 0) << status.dump();
    EXPECT_EQ(status["pending_favorites"], 0);
    EXPECT_TRUE(status["last_error_code"].is_null());
    EXPECT_EQ(must(*b, "sync_run_now"), true);
    theirs = must(*b, "sync_get_media_state", {{"mediaId", film}});
    EXPECT_TRUE(theirs["removed_at"].is_number_integer()) << theirs.dump();
    favourites = must(*b, "sync_list_favorites");
    ASSERT_EQ(favourites.size(), 1u);
    EXPECT_TRUE(favourites[0]["removed_at"].is_number_integer()) << favourites.dump();

    const json exported = must(*a, "sync_export_profile");
    ASSERT_TRUE(exported.is_string());
    EXPECT_EQ(a->quit(), 0);

    // With sharing off no pass sends anything (the first one also waits for a pass that may run
    // now), and a removal not sent yet is counted as waiting.
    must(*b, "sync_set_share_enabled", {{"enabled", false}});
    EXPECT_EQ(must(*b, "sync_run_now"), false);
    const size_t requests = server.request_count();
    must(*b, "sync_record_movie_position", {{"payload", kFilm}});
    must(*b, "sync_remove_movie_position", {{"payload", film_key}});
    EXPECT_EQ(must(*b, "sync_status")["pending_media_state"], 1);
    EXPECT_EQ(must(*b, "sync_run_now"), false);
    EXPECT_EQ(server.request_count(), requests);

    EXPECT_EQ(b->quit(), 0);

    // A third computer, never signed in, imports A's profile.
    auto started = E2eApp::start();
    ASSERT_TRUE(started) << started.error();
    auto& c = **started;
    json stats = must(c, "sync_import_profile", {{"json", exported}});
    EXPECT_EQ(stats["media_state"], 1) << stats.dump();
    EXPECT_EQ(stats["favorites"], 1);
    EXPECT_EQ(stats["tv_last_channel"], false);
    EXPECT_EQ(stats["prefs"], false);
    theirs = must(c, "sync_get_media_state", {{"mediaId", film}});
    EXPECT_EQ(theirs["position_ms"], 1500000);
    EXPECT_TRUE(theirs["removed_at"].is_number_integer()) << theirs.dump();
    favourites = must(c, "sync_list_favorites");
    ASSERT_EQ(favourites.size(), 1u);
    EXPECT_EQ(favourites[0]["media_id"], favourite);
    EXPECT_TRUE(favourites[0]["removed_at"].is_number_integer());
    EXPECT_EQ(c.quit(), 0);
}
