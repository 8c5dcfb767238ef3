// Synchronisation passes against the fake account and sync servers: what a pass sends, merges and
// records, the races with changes made while a request is out, one pass at a time, the renewal
// of an expired login, and the schedule on a manual clock.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth_client_fixture.h"
#include "auth/keyring.h"
#include "auth/session_issue.h"
#include "credentials/memory_credential_store.h"
#include "fakes/fake_account_server.h"
#include "fakes/fake_sync_server.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"
#include "sync/engine/sync_engine.h"
#include "sync/store_updates.h"

namespace zx {
namespace {

using namespace std::chrono_literals;
using ojson = nlohmann::ordered_json;

const std::string kEmail = "ana@zephyrix.test";
const std::string kPassword = "correct-horse-42";

// Waits for a condition that another thread makes true (10 s at most).
template <typename F>
bool eventually(F condition) {
    for (int i = 0; i < 10000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

MediaStateDto media(const std::string& id, int64_t updated_at) {
    MediaStateDto m;
    m.media_id = id;
    m.kind = "movie";
    m.position_ms = 1000;
    m.duration_ms = 5000;
    m.title_hint = "Film " + id;
    m.last_played_at = updated_at;
    m.updated_at = updated_at;
    return m;
}

FavoriteDto favorite(const std::string& id, int64_t updated_at) {
    FavoriteDto f;
    f.media_id = id;
    f.kind = "live";
    f.added_at = updated_at;
    f.updated_at = updated_at;
    return f;
}

HistoryDto play(int n) {
    HistoryDto h;
    h.media_id = "ep" + std::to_string(n);
    h.kind = "series_episode";
    h.played_at = n;
    return h;
}

ojson server_media(const std::string& id, int64_t updated_at, const std::string& title = "Titre") {
    return ojson{{"media_id", id},
                 {"kind", "movie"},
                 {"position_ms", 42},
                 {"duration_ms", 100},
                 {"completed", false},
                 {"title_hint", title},
                 {"last_played_at", updated_at},
                 {"updated_at", updated_at},
                 {"device_id", "other"}};
}

ojson server_favorite(const std::string& id, int64_t updated_at) {
    return ojson{{"media_id", id}, {"kind", "live"}, {"added_at", updated_at}, {"updated_at", updated_at}};
}

struct SyncFixture {
    test::FakeAccountServer account;
    test::FakeSyncServer server{account};
    test::AuthClientFixture auth_client{account.origin()};
    MemoryCredentialStore credentials;
    AuthService auth{[this] {
        AuthServiceOptions o;
        o.credentials = &credentials;
        o.client = auth_client.client.get();
        o.token_pubkey_hex = account.public_key_hex();
        o.log = [](const std::string&) {};
        return o;
    }()};
    test::TempDir dir;
    ManualClock& clock = *auth_client.clock;
    SyncStoreService store{dir / "data", clock};
    SyncHttpClient client{[this] {
        SyncClientOptions o;
        o.runtime = auth_client.runtime.get();
        o.origin_variable = [origin = account.origin()] { return std::optional<std::string>(origin); };
        return o;
    }()};
    SyncEngine engine{{&store, &auth, &client}};
    std::string user_id;

    SyncFixture() {
        account.add_user(kEmail, kPassword);
        account.add_user("bob@zephyrix.test", "bob-password-77");
    }
    // Tasks still running (a pass, a push) use the engine, the stores and the account service:
    // the runtime's threads are joined while they exist, as the program does.
    ~SyncFixture() { auth_client.runtime->stop_and_join(); }

    // A password sign-in, stored and installed as the sign-in commands do.
    void sign_in(const std::string& email = kEmail, const std::string& password = kPassword) {
        install(issue(email, password));
    }
    // Its two halves: the server's answer, and what is done with it here (no request), so that a
    // test can sign in while the fake holds a request.
    IssuedSession issue(const std::string& email, const std::string& password) {
        AuthCall call;
        call.method = "POST";
        call.path = "/api/auth/password/login";
        call.body = json{{"email", email}, {"password", password}, {"device_fp", *auth_device_fingerprint(auth)}};
        auto issued = auth_read_session_response(*auth_client.call(call));
        EXPECT_TRUE(issued);
        return issued ? *issued : IssuedSession{};
    }
    void install(const IssuedSession& issued) {
        ASSERT_TRUE(auth_client.run(auth_install_issued(auth, issued, *auth_device_fingerprint(auth))));
        user_id = issued.user.id;
    }

    Result<bool> run() { return auth_client.run(sync_run(engine)); }

    // Starts a pass on the runtime; its outcome comes through the future.
    std::future<Result<bool>> start() {
        auto done = std::make_shared<std::promise<Result<bool>>>();
        auto future = done->get_future();
        auth_client.runtime->spawn([](SyncEngine& e, std::shared_ptr<std::promise<Result<bool>>> p) -> Task<void> {
            p->set_value(co_await sync_run(e));
        }(engine, done));
        return future;
    }

    SyncStore snap() { return *sync_store_snapshot(store); }
    void edit(const std::function<void(SyncStore&)>& change) {
        {
            auto s = sync_store_lock(store);
            change(*s);
        }
        ASSERT_TRUE(sync_store_save(store));
    }
    size_t dirty_media() {
        size_t n = 0;
        for (const auto& [_, r] : snap().media_state) n += r.dirty;
        return n;
    }
    int64_t now() { return store.now_secs(); }
};

TEST(SyncPass, WithoutALoginOrWithSharingOffNothingIsSent) {
    SyncFixture f;
    auto r = f.run();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(f.server.request_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "data" / "sync.json"));

    f.sign_in();
    f.edit([](SyncStore& s) {
        s.state.share_enabled = false;
        s.state.last_error_code = "http_500";
        s.media_state["a"] = LocalMediaState{media("a", 5), true};
    });
    r = f.run();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(f.server.request_count(), 0u);
    EXPECT_EQ(f.snap().state.last_error_code, "http_500");
}

TEST(SyncPass, SendsTheDirtyRecordsAndMergesTheServersChanges) {
    SyncFixture f;
    f.sign_in();
    // The server's side: another device's records, with titles in other scripts.
    f.server.put_media_state(f.user_id, server_media("remote", 50, "Брат 2 — 東京"));
    f.server.put_favorite(f.user_id, server_favorite("fav-remote", 60));
    f.server.put_last_channel(f.user_id, ojson{{"channel_id", "42"}, {"updated_at", 70}});
    MediaStateDto elsewhere = media("imported", 79);
    elsewhere.device_id = "another-device";
    f.edit([&](SyncStore& s) {
        s.media_state["local"] = LocalMediaState{media("local", 80), true};
        s.media_state["imported"] = LocalMediaState{elsewhere, true};
        s.favorites["fav-local|live"] = LocalFavorite{favorite("fav-local", 81), true};
        s.prefs = LocalPrefs{PrefsDto{"{\"theme\":\"dark\"}", 82}, true};
        s.history_outbox = {play(1), play(2)};
    });
    const int64_t start = f.now();
    auto r = f.run();
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);

    SyncStore s = f.snap();
    EXPECT_FALSE(s.media_state.at("local").dirty);
    EXPECT_FALSE(s.favorites.at("fav-local|live").dirty);
    EXPECT_FALSE(s.prefs->dirty);
    EXPECT_TRUE(s.history_outbox.empty());
    EXPECT_EQ(s.media_state.at("remote").title_hint, "Брат 2 — 東京");
    EXPECT_FALSE(s.media_state.at("remote").dirty);
    EXPECT_TRUE(s.favorites.count("fav-remote|live"));
    EXPECT_EQ(s.tv_last_channel->channel_id, "42");
    EXPECT_EQ(s.state.last_push_at, start);
    EXPECT_EQ(s.state.last_pull_at, start);
    EXPECT_EQ(s.state.pull_cursor, f.server.cursor(f.user_id));
    EXPECT_FALSE(s.state.last_error_code);

    // A position recorded here signed out goes out as this device's, and stays as it was here; one
    // that names its device keeps it.
    std::map<std::string, ojson> sent;
    for (const ojson& r : f.server.media_states(f.user_id))
        sent[r["media_id"].get<std::string>()] = r.value("device_id", ojson());
    EXPECT_EQ(sent,
              (std::map<std::string, ojson>{
                  {"imported", "another-device"}, {"local", *auth_device_fingerprint(f.auth)}, {"remote", "other"}}));
    EXPECT_FALSE(s.media_state.at("local").device_id);
    EXPECT_EQ(f.server.history(f.user_id).size(), 2u);
    EXPECT_EQ(f.server.prefs(f.user_id)->at("blob"), "{\"theme\":\"dark\"}");
    // No last channel was dirty: only push, prefs and one pull went out.
    EXPECT_EQ(f.server.request_count("/api/sync/tv/last-channel"), 0u);
    EXPECT_EQ(f.server.request_count(), 3u);

    // Nothing dirty now: no push, and the last push time stays.
    f.clock.advance(60s);
    ASSERT_TRUE(*f.run());
    EXPECT_EQ(f.server.request_count("/api/sync/push"), 1u);
    EXPECT_EQ(f.snap().state.last_push_at, start);
    EXPECT_EQ(f.snap().state.last_pull_at, start + 60);
}

TEST(SyncPass, BatchesAreCutAndTheRestGoesNextTime) {
    SyncFixture f;
    f.sign_in();
    f.edit([](SyncStore& s) {
        for (int i = 0; i < 250; ++i) {
            std::string id = fmt::format("m{:03}", i);
            s.media_state[id] = LocalMediaState{media(id, 10), true};
        }
        for (int i = 0; i < 120; ++i) s.history_outbox.push_back(play(i));
    });
    ASSERT_TRUE(*f.run());
    EXPECT_EQ(f.dirty_media(), 50u);
    auto outbox = f.snap().history_outbox;
    ASSERT_EQ(outbox.size(), 70u);
    EXPECT_EQ(outbox.front(), play(50));
    EXPECT_EQ(f.server.media_states(f.user_id).size(), 200u);
    EXPECT_EQ(f.server.history(f.user_id).size(), 50u);

    ASSERT_TRUE(*f.run());
    EXPECT_EQ(f.dirty_media(), 0u);
    EXPECT_EQ(f.server.media_states(f.user_id).size(), 250u);
    EXPECT_EQ(f.snap().history_outbox.size(), 20u);
}

TEST(SyncPass, AFailedPushStillPullsAndIsRecordedUntilAPassSucceeds) {
    SyncFixture f;
    f.sign_in();
    f.server.put_media_state(f.user_id, server_media("remote", 50));
    f.edit([](SyncStore& s) { s.media_state["local"] = LocalMediaState{media("local", 80), true}; });
    f.server.fail("/api/sync/push",
                  {.kind = test::FakeSyncFailure::Kind::Raw, .status = 500, .body = R"({"ok":false})"});
    const int64_t start = f.now();
    auto r = f.run();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    SyncStore s = f.snap();
    EXPECT_TRUE(s.media_state.at("local").dirty);
    EXPECT_TRUE(s.media_state.count("remote"));
    EXPECT_EQ(s.state.last_error_code, "http_500");
    EXPECT_EQ(s.state.last_error_at, start);
    EXPECT_EQ(s.state.last_push_at, 0);

    f.clock.advance(10s);
    ASSERT_TRUE(*f.run());
    s = f.snap();
    EXPECT_FALSE(s.state.last_error_code);
    EXPECT_EQ(s.state.last_error_at, 0);
    EXPECT_FALSE(s.media_state.at("local").dirty);
}

TEST(SyncPass, PullsAtMostTenPagesAndKeepsTheCursorOfTheLastGoodPage) {
    {
        SyncFixture f;
        f.sign_in();
        for (int i = 0; i < 30; ++i) f.server.put_media_state(f.user_id, server_media(fmt::format("r{:02}", i), 10));
        f.server.set_page_size(2);
        f.server.set_always_more(true);
        ASSERT_TRUE(*f.run());
        EXPECT_EQ(f.server.request_count("/api/sync/pull"), 10u);
        EXPECT_EQ(f.snap().state.pull_cursor, 20);  // the tenth page's cursor
        EXPECT_EQ(f.snap().media_state.size(), 20u);
    }
    {
        SyncFixture f;
        f.sign_in();
        for (int i = 0; i < 10; ++i) f.server.put_media_state(f.user_id, server_media(fmt::format("r{:02}", i), 10));
        f.server.set_page_size(2);
        f.edit([](SyncStore& s) {
            s.state.pull_cursor = 0;
            s.state.last_pull_at = 7;
        });
        // The third page fails: two pages stay merged, the cursor and the pull time stay.
        f.server.fail("/api/sync/pull", {.kind = test::FakeSyncFailure::Kind::Status, .status = 503}, 1, 2);
        auto r = f.run();
        ASSERT_TRUE(r);
        EXPECT_FALSE(*r);
        SyncStore s = f.snap();
        EXPECT_EQ(s.media_state.size(), 4u);
        EXPECT_EQ(s.state.pull_cursor, 0);
        EXPECT_EQ(s.state.last_pull_at, 7);
        EXPECT_EQ(s.state.last_error_code, "http_503");
        // The next pass starts again from the old cursor; the pages merged twice change nothing.
        ASSERT_TRUE(*f.run());
        EXPECT_EQ(f.snap().media_state.size(), 10u);
        EXPECT_EQ(f.snap().state.pull_cursor, 10);
    }
}

TEST(SyncPass, MergeKeepsTheNewerRecordAndRespectsTheQuotas) {
    SyncFixture f;
    f.sign_in();
    f.edit([](SyncStore& s) {
        s.media_state["tie"] = LocalMediaState{media("tie", 100), true};
        s.media_state["older"] = LocalMediaState{media("older", 100), true};
        // A full favourites map whose only tombstone the server already has.
        for (int i = 0; i < int(kFavoritesQuota); ++i) {
            std::string id = fmt::format("f{:04}", i);
            s.favorites[id + "|live"] = LocalFavorite{favorite(id, 5), false};
        }
        s.favorites["f0000|live"].removed_at = 6;
    });
    // Hold the push so that the local records stay dirty while the pull runs.
    f.server.fail("/api/sync/push", {.kind = test::FakeSyncFailure::Kind::Status, .status = 500});
    f.server.put_media_state(f.user_id, server_media("tie", 100));
    f.server.put_media_state(f.user_id, server_media("older", 101));
    f.server.put_favorite(f.user_id, server_favorite("new-1", 9));
    f.server.put_favorite(f.user_id, server_favorite("new-2", 9));
    f.server.put_favorite(f.user_id, server_favorite("f0001", 9));
    ASSERT_FALSE(*f.run());
    SyncStore s = f.snap();
    EXPECT_TRUE(s.media_state.at("tie").dirty);
    EXPECT_EQ(s.media_state.at("tie").position_ms, 1000);
    EXPECT_FALSE(s.media_state.at("older").dirty);
    EXPECT_EQ(s.media_state.at("older").position_ms, 42);
    // The clean tombstone made room for one new key; the second found none; a stored key changed.
    EXPECT_EQ(s.favorites.size(), kFavoritesQuota);
    EXPECT_FALSE(s.favorites.count("f0000|live"));
    EXPECT_TRUE(s.favorites.count("new-1|live"));
    EXPECT_FALSE(s.favorites.count("new-2|live"));
    EXPECT_EQ(s.favorites.at("f0001|live").updated_at, 9);
}

TEST(SyncPass, ARecordFromAClockFarAheadCannotFreezeItsKey) {
    SyncFixture f;
    f.sign_in();
    const int64_t ten_years = 10 * 365 * 86400;
    f.server.put_media_state(f.user_id, server_media("m", f.now() + ten_years));
    f.server.put_last_channel(f.user_id, ojson{{"channel_id", "far"}, {"updated_at", f.now() + ten_years}});
    f.server.put_prefs(f.user_id, ojson{{"blob", "far"}, {"updated_at", f.now() + ten_years}});
    ASSERT_TRUE(*f.run());
    SyncStore pulled = f.snap();
    EXPECT_EQ(pulled.media_state.at("m").updated_at, f.now() + 300);
    ASSERT_TRUE(pulled.tv_last_channel && pulled.prefs);
    EXPECT_EQ(pulled.tv_last_channel->updated_at, f.now() + 300);
    EXPECT_EQ(pulled.prefs->updated_at, f.now() + 300);

    f.clock.advance(301s);
    ASSERT_TRUE(sync_store_upsert_media_state(f.store, media("m", f.now())));
    ASSERT_TRUE(sync_store_set_last_channel(f.store, TvLastChannelDto{"here", {}, {}, f.now(), {}}));
    ASSERT_TRUE(sync_store_set_prefs(f.store, "here"));
    SyncStore after = f.snap();
    EXPECT_TRUE(after.media_state.at("m").dirty);
    EXPECT_EQ(after.media_state.at("m").position_ms, 1000);
    EXPECT_EQ(after.tv_last_channel->channel_id, "here");
    EXPECT_EQ(after.prefs->blob, "here");
}

TEST(SyncPass, AnExpiredLoginIsRenewedOnceAndThePassGoesOn) {
    SyncFixture f;
    f.sign_in();
    f.edit([](SyncStore& s) { s.media_state["a"] = LocalMediaState{media("a", 5), true}; });
    f.server.expire_token(auth_session_snapshot(f.auth)->access_token);
    auto r = f.run();
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    size_t refreshes = 0;
    for (const auto& q : f.account.requests()) refreshes += q.path == "/api/auth/refresh";
    EXPECT_EQ(refreshes, 1u);
    EXPECT_EQ(f.server.request_count("/api/sync/push"), 2u);
    EXPECT_FALSE(f.snap().media_state.at("a").dirty);

    // A login that cannot be renewed: the 401 is what the pass records.
    f.server.expire_token(auth_session_snapshot(f.auth)->access_token);
    ASSERT_TRUE(auth_keyring_delete(f.credentials, "auth_refresh_token"));
    r = f.run();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(f.snap().state.last_error_code, "token_expired");
}

TEST(SyncAccounts, OneAccountsRecordsNeverReachAnother) {
    SyncFixture f;
    f.sign_in();
    const std::string ana = f.user_id;
    f.edit([](SyncStore& s) { s.media_state["ana-film"] = LocalMediaState{media("ana-film", 5), true}; });
    ASSERT_TRUE(*f.run());
    ASSERT_EQ(f.server.media_states(ana).size(), 1u);
    // Ana's film, changed again before another account signs in on this computer.
    ASSERT_TRUE(sync_store_upsert_media_state(f.store, media("ana-film", 6)));

    f.sign_in("bob@zephyrix.test", "bob-password-77");
    const std::string bob = f.user_id;
    ASSERT_NE(bob, ana);
    f.server.put_media_state(bob, server_media("bob-film", 10));
    ASSERT_TRUE(*f.run());
    ASSERT_EQ(f.server.media_states(bob).size(), 1u);
    EXPECT_EQ(f.server.media_states(bob)[0].at("media_id"), "bob-film");
    EXPECT_EQ(f.server.request_count("/api/sync/push"), 1u);
    SyncStore s = f.snap();
    EXPECT_FALSE(s.media_state.count("ana-film"));
    EXPECT_TRUE(s.media_state.count("bob-film"));

    // Ana again: her store comes back, with the change still to send.
    f.sign_in();
    ASSERT_TRUE(*f.run());
    s = f.snap();
    EXPECT_FALSE(s.media_state.count("bob-film"));
    ASSERT_TRUE(s.media_state.count("ana-film"));
    EXPECT_FALSE(s.media_state.at("ana-film").dirty);
    EXPECT_EQ(f.server.media_states(ana)[0].at("updated_at"), 6);
    EXPECT_EQ(s.state.account_id, ana);
}

TEST(SyncAccounts, APassWhoseAccountChangedWhileItWaitedLeavesTheNewStoreAlone) {
    // The request that the fake holds while Bob signs in and a command of his takes the store.
    for (const char* held : {"/api/sync/push", "/api/sync/tv/last-channel", "/api/sync/pull"}) {
        SCOPED_TRACE(held);
        SyncFixture f;
        const IssuedSession bob_login = f.issue("bob@zephyrix.test", "bob-password-77");
        f.sign_in();
        const std::string ana = f.user_id;
        f.server.put_media_state(ana, server_media("ana-remote", 50));
        f.edit([](SyncStore& s) {
            s.media_state["film"] = LocalMediaState{media("film", 5), true};
            s.tv_last_channel = LocalTvLastChannel{TvLastChannelDto{"7", {}, {}, 5, {}}, true};
        });
        f.server.fail(held, {.kind = test::FakeSyncFailure::Kind::Held});
        auto pass = f.start();
        ASSERT_TRUE(eventually([&] { return f.server.held() == 1; }));

        f.install(bob_login);
        const std::string bob = f.user_id;
        ASSERT_TRUE(sync_store_bind_account(f.store, bob));
        // The same film, watched to the same point under Bob's account.
        ASSERT_TRUE(sync_store_upsert_media_state(f.store, media("film", 5)));
        const SyncStore bobs = f.snap();
        f.server.open_gate();
        auto r = pass.get();
        ASSERT_TRUE(r);
        EXPECT_FALSE(*r);
        EXPECT_EQ(f.snap(), bobs);

        // Bob's own pass sends his change to his account and receives nothing of Ana's.
        ASSERT_TRUE(*f.run());
        EXPECT_EQ(f.server.media_states(bob).size(), 1u);
        EXPECT_FALSE(f.snap().media_state.count("ana-remote"));
        EXPECT_FALSE(f.snap().media_state.at("film").dirty);

        // Ana's store comes back as her pass left it, and her next pass completes the exchange.
        f.sign_in();
        ASSERT_TRUE(*f.run());
        SyncStore s = f.snap();
        EXPECT_EQ(s.state.account_id, ana);
        EXPECT_TRUE(s.media_state.count("ana-remote"));
        EXPECT_EQ(s.state.pull_cursor, f.server.cursor(ana));
        EXPECT_EQ(f.server.last_channel(ana)->at("channel_id"), "7");
        EXPECT_EQ(f.dirty_media(), 0u);
    }
}

TEST(SyncAccounts, ARenewalThatBringsAnotherAccountsLoginEndsThePass) {
    SyncFixture f;
    const IssuedSession bob_login = f.issue("bob@zephyrix.test", "bob-password-77");
    f.sign_in();
    const std::string ana = f.user_id;
    f.server.put_media_state(bob_login.user.id, server_media("bob-remote", 50));
    f.edit([](SyncStore& s) { s.tv_last_channel = LocalTvLastChannel{TvLastChannelDto{"7", {}, {}, 5, {}}, true}; });
    f.server.fail("/api/sync/tv/last-channel", {.kind = test::FakeSyncFailure::Kind::Held});
    f.server.fail("/api/sync/pull",
                  {.kind = test::FakeSyncFailure::Kind::Status, .status = 401, .code = "token_expired"});
    auto pass = f.start();
    ASSERT_TRUE(eventually([&] { return f.server.held() == 1; }));
    // Bob signs in; the store is still Ana's when her pass renews its login and gets his.
    f.install(bob_login);
    f.server.open_gate();
    auto r = pass.get();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    SyncStore s = f.snap();
    EXPECT_EQ(s.state.account_id, ana);
    EXPECT_FALSE(s.media_state.count("bob-remote"));
    EXPECT_EQ(s.state.pull_cursor, 0);
    EXPECT_EQ(f.server.request_count("/api/sync/pull"), 1u);
}

TEST(SyncConvergence, ADeviceWhoseClockRunsAnHourAheadAndTheOthersEndWithTheServersValue) {
    SyncFixture f;
    f.sign_in();
    // Device C: the same account, its clock an hour ahead.
    ManualClock c_clock{f.clock.now_unix_ms() + 3'600'000};
    test::TempDir c_dir;
    SyncStoreService c_store{c_dir / "data", c_clock};
    SyncEngine c_engine{{&c_store, &f.auth, &f.client}};
    const int64_t c_now = c_store.now_secs();
    MediaStateDto at_c = media("m", c_now);
    at_c.position_ms = 300'000;
    ASSERT_TRUE(sync_store_upsert_media_state(c_store, at_c));
    ASSERT_TRUE(sync_store_set_last_channel(c_store, TvLastChannelDto{"c-channel", {}, {}, c_now, {}}));
    ASSERT_TRUE(*f.auth_client.run(sync_run(c_engine)));

    // Device A pulls C's records, then records a later channel and position of its own once its
    // clock has passed the time it stored them under.
    ASSERT_TRUE(*f.run());
    ASSERT_EQ(f.snap().media_state.at("m").position_ms, 300'000);
    f.clock.advance(306s);
    ASSERT_TRUE(sync_store_set_last_channel(f.store, TvLastChannelDto{"a-channel", {}, {}, f.now(), {}}));
    ASSERT_TRUE(f.snap().tv_last_channel->dirty);
    ASSERT_TRUE(*f.run());
    // The server kept C's channel (newer by C's clock) and answered with it: A takes it.
    EXPECT_EQ(f.server.last_channel(f.user_id)->at("channel_id"), "c-channel");
    EXPECT_EQ(f.snap().tv_last_channel->channel_id, "c-channel");
    EXPECT_FALSE(f.snap().tv_last_channel->dirty);

    MediaStateDto at_a = media("m", f.now());
    at_a.position_ms = 500'000;
    ASSERT_TRUE(sync_store_upsert_media_state(f.store, at_a));
    ASSERT_TRUE(f.snap().media_state.at("m").dirty);
    ASSERT_TRUE(*f.run());
    // The same for the position, which the push's answer only counts: A ends with C's, nothing
    // left to send.
    ASSERT_EQ(f.server.media_states(f.user_id).size(), 1u);
    EXPECT_EQ(f.server.media_states(f.user_id)[0].at("position_ms"), 300'000);
    SyncStore a = f.snap();
    EXPECT_EQ(a.media_state.at("m").position_ms, 300'000);
    EXPECT_FALSE(a.media_state.at("m").dirty);
    EXPECT_FALSE(a.media_state.at("m").unconfirmed);
    ASSERT_TRUE(*f.auth_client.run(sync_run(c_engine)));
    EXPECT_EQ(sync_store_snapshot(c_store)->media_state.at("m").position_ms, 300'000);
}

TEST(SyncConvergence, WhatTheServerKeptReplacesARefusedRecordAndWhatItLacksIsSentAgain) {
    SyncFixture f;
    f.sign_in();
    // The server holds a record of the same time under the key, from a change this store's cursor
    // has already gone past: it keeps its own and refuses this one.
    f.server.put_media_state(f.user_id, server_media("tie", 100));
    f.edit([&](SyncStore& s) {
        s.state.pull_cursor = f.server.cursor(f.user_id);
        s.media_state["tie"] = LocalMediaState{media("tie", 100), true};
    });
    ASSERT_TRUE(*f.run());
    SyncStore s = f.snap();
    EXPECT_EQ(s.media_state.at("tie").position_ms, 42);
    EXPECT_FALSE(s.media_state.at("tie").dirty);
    EXPECT_FALSE(s.media_state.at("tie").unconfirmed);

    // A push answered as applying nothing, by a server that then holds nothing under the key:
    // after a whole pull the record is sent again.
    f.server.fail("/api/sync/push", {.kind = test::FakeSyncFailure::Kind::Raw,
                                     .status = 200,
                                     .body = R"({"ok":true,"data":{"applied":{},"server_cursor":1,"server_time":1}})"});
    ASSERT_TRUE(sync_store_upsert_media_state(f.store, media("lost", 200)));
    ASSERT_TRUE(*f.run());
    EXPECT_EQ(f.server.media_states(f.user_id).size(), 1u);
    EXPECT_TRUE(f.snap().media_state.at("lost").dirty);
    EXPECT_FALSE(f.snap().media_state.at("lost").unconfirmed);
    ASSERT_TRUE(*f.run());
    EXPECT_EQ(f.server.media_states(f.user_id).size(), 2u);
    EXPECT_FALSE(f.snap().media_state.at("lost").dirty);
}

TEST(SyncPass, ARecordThatDoesNotReadIsSkippedAndCountedAndThePullGoesOn) {
    SyncFixture f;
    f.sign_in();
    f.server.set_page_size(2);
    f.server.put_media_state(f.user_id, server_media("r1", 10));
    f.server.put_media_state(f.user_id,
                             ojson{{"media_id", "bad"}, {"kind", "movie"}, {"position_ms", "ten"}, {"updated_at", 10}});
    f.server.put_media_state(f.user_id, server_media("r2", 10));
    f.server.put_favorite(f.user_id, ojson{{"media_id", "fav"}, {"kind", "live"}, {"updated_at", 10}});
    f.server.put_prefs(f.user_id, ojson{{"blob", 5}, {"updated_at", 10}});
    f.server.put_media_state(f.user_id, server_media("r3", 10));
    auto r = f.run();
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    SyncStore s = f.snap();
    for (const char* id : {"r1", "r2", "r3"}) EXPECT_TRUE(s.media_state.contains(id)) << id;
    EXPECT_FALSE(s.media_state.contains("bad"));
    EXPECT_TRUE(s.favorites.empty());  // no `added_at`
    EXPECT_FALSE(s.prefs);
    EXPECT_EQ(s.state.skipped_records, 3);
    EXPECT_FALSE(s.state.last_error_code);
    EXPECT_EQ(s.state.pull_cursor, f.server.cursor(f.user_id));

    // A record that gives a key twice is one more such record: the rest of its page is taken.
    f.server.fail("/api/sync/pull",
                  {.kind = test::FakeSyncFailure::Kind::Raw,
                   .status = 200,
                   .body = fmt::format(R"({{"ok":true,"data":{{"server_cursor":{},"server_time":15,"media_state":[
                       {{"media_id":"twice","kind":"movie","position_ms":1,"position_ms":2,"duration_ms":9,
                         "completed":false,"title_hint":"T","last_played_at":15,"updated_at":15}},
                       {}]}}}})",
                                       f.server.cursor(f.user_id), server_media("r5", 15).dump())});
    ASSERT_TRUE(*f.run());
    EXPECT_TRUE(f.snap().media_state.contains("r5"));
    EXPECT_FALSE(f.snap().media_state.contains("twice"));
    EXPECT_EQ(f.snap().state.skipped_records, 4);
    EXPECT_FALSE(f.snap().state.last_error_code);

    // The next pass starts after them, and a new change arrives.
    f.server.put_media_state(f.user_id, server_media("r4", 20));
    ASSERT_TRUE(*f.run());
    EXPECT_TRUE(f.snap().media_state.contains("r4"));
    EXPECT_EQ(f.snap().state.skipped_records, 4);
}

TEST(SyncConvergence, APushAppliedInPartLeavesEveryRecordOfThatKindToSend) {
    SyncFixture f;
    f.sign_in();
    f.edit([](SyncStore& s) {
        for (const char* id : {"a", "b", "c"}) s.media_state[id] = LocalMediaState{media(id, 10), true};
    });
    // The server counts two of the three as applied, without saying which: the third must not be
    // taken as sent.
    f.server.fail("/api/sync/push",
                  {.kind = test::FakeSyncFailure::Kind::Raw,
                   .status = 200,
                   .body = R"({"ok":true,"data":{"applied":{"media_state":2},"server_cursor":1,"server_time":1}})"});
    ASSERT_TRUE(*f.run());
    EXPECT_EQ(f.dirty_media(), 3u);
    ASSERT_TRUE(*f.run());
    EXPECT_EQ(f.server.media_states(f.user_id).size(), 3u);
    EXPECT_EQ(f.dirty_media(), 0u);
}

TEST(SyncConvergence, ARemovedPositionThatWaitedForTheServersCopyDoesNotComeBack) {
    SyncFixture f;
    f.sign_in();
    // The server holds an older position of the film; this store's cursor has gone past it.
    f.server.put_media_state(f.user_id, server_media("m", 50));
    f.edit([&](SyncStore& s) {
        s.state.pull_cursor = f.server.cursor(f.user_id);
        s.media_state["m"] = LocalMediaState{media("m", 100), true};
    });
    // A push answered as applying nothing, and a pull that fails: the record waits for the
    // server's copy.
    f.server.fail("/api/sync/push", {.kind = test::FakeSyncFailure::Kind::Raw,
                                     .status = 200,
                                     .body = R"({"ok":true,"data":{"applied":{},"server_cursor":1,"server_time":1}})"});
    f.server.fail("/api/sync/pull", {.kind = test::FakeSyncFailure::Kind::Status, .status = 503});
    ASSERT_FALSE(*f.run());
    ASSERT_TRUE(f.snap().media_state.at("m").unconfirmed);

    // The user removes it: a change of their own, newer than anything the server holds.
    f.clock.advance(10s);
    ASSERT_TRUE(sync_store_remove_media_state(f.store, "m", "movie", "Film m", std::nullopt, std::nullopt, std::nullopt,
                                              f.now(), std::nullopt));
    ASSERT_TRUE(*f.run());
    LocalMediaState m = f.snap().media_state.at("m");
    EXPECT_TRUE(m.removed_at);
    EXPECT_FALSE(m.dirty);
    ASSERT_EQ(f.server.media_states(f.user_id).size(), 1u);
    EXPECT_TRUE(f.server.media_states(f.user_id)[0].contains("removed_at"));
}

TEST(SyncPass, AnUnreachableServerIsRecordedAsNetworkAndTheChangesWait) {
    SyncFixture f;
    f.sign_in();
    // A loopback port that nobody listens on (taken and let go again).
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    SyncHttpClient closed{[&] {
        SyncClientOptions o;
        o.runtime = f.auth_client.runtime.get();
        o.origin_variable = [port = ntohs(addr.sin_port)] {
            return std::optional<std::string>("http://127.0.0.1:" + std::to_string(port));
        };
        return o;
    }()};
    SyncEngine engine{{&f.store, &f.auth, &closed}};
    SyncEnginePass pass(engine);
    test::AppFixture app{{register_sync_commands}};
    app.app.sync_store = &f.store;
    app.app.auth = &f.auth;
    app.app.sync_pass = &pass;

    ASSERT_TRUE(app.invoke("sync_record_movie_position",
                           R"({"payload":{"title":"A","position_ms":1,"duration_ms":2,"completed":false}})")
                    .ok);
    auto ran = app.invoke("sync_run_now");
    ASSERT_TRUE(ran.ok) << ran.error;
    EXPECT_EQ(ran.value, false);
    json status = app.invoke("sync_status").value;
    EXPECT_EQ(status["last_error_code"], "network") << status.dump();
    EXPECT_EQ(status["last_error_at"], f.now());
    EXPECT_EQ(status["pending_media_state"], 1);
}

TEST(SyncAccounts, ACommandAfterASwitchOfAccountWorksOnTheNewAccountsStore) {
    SyncFixture f;
    test::AppFixture app{{register_sync_commands}};
    app.app.sync_store = &f.store;
    app.app.auth = &f.auth;
    f.sign_in();
    const std::string ana = f.user_id;
    ASSERT_TRUE(*f.run());
    f.sign_in("bob@zephyrix.test", "bob-password-77");
    const std::string bob = f.user_id;

    // Before any pass of Bob's: the favourite and the listing are his, not Ana's.
    auto set = app.invoke("sync_set_favorite",
                          R"({"payload":{"kind":"live","title":"Canal 7","live_channel_id":"7","active":true}})");
    ASSERT_TRUE(set.ok) << set.error;
    EXPECT_EQ(f.snap().state.account_id, bob);
    EXPECT_EQ(app.invoke("sync_list_favorites").value.size(), 1u);
    ASSERT_TRUE(*f.run());
    EXPECT_EQ(f.server.favorites(bob).size(), 1u);
    EXPECT_TRUE(f.server.favorites(ana).empty());
    f.sign_in();
    EXPECT_EQ(app.invoke("sync_list_favorites").value, json::array());
}

TEST(SyncRaces, AChangeDuringItsPushStaysDirtyAndNewPlaysStayInTheOutbox) {
    SyncFixture f;
    f.sign_in();
    f.edit([](SyncStore& s) {
        s.media_state["a"] = LocalMediaState{media("a", 5), true};
        s.favorites["x|live"] = LocalFavorite{favorite("x", 5), true};
        s.tv_last_channel = LocalTvLastChannel{TvLastChannelDto{"7", {}, {}, 5, {}}, true};
        s.history_outbox = {play(1), play(2)};
    });
    f.server.fail("/api/sync/push", {.kind = test::FakeSyncFailure::Kind::Held});
    f.server.fail("/api/sync/tv/last-channel", {.kind = test::FakeSyncFailure::Kind::Held});
    auto pass = f.start();
    ASSERT_TRUE(eventually([&] { return f.server.held() == 1; }));
    f.clock.advance(1s);
    ASSERT_TRUE(sync_store_upsert_media_state(f.store, media("a", f.now())));
    // Meanwhile another writer took the first entry away, and a new episode was played.
    f.edit([](SyncStore& s) {
        s.history_outbox.erase(s.history_outbox.begin());
        s.history_outbox.push_back(play(3));
    });
    f.server.open_gate();
    ASSERT_TRUE(
        eventually([&] { return f.server.request_count("/api/sync/tv/last-channel") == 1 && f.server.held() == 1; }));
    ASSERT_TRUE(sync_store_set_last_channel(f.store, TvLastChannelDto{"8", {}, {}, f.now(), {}}));
    f.server.open_gate();
    auto r = pass.get();
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);

    SyncStore s = f.snap();
    EXPECT_TRUE(s.media_state.at("a").dirty);
    EXPECT_FALSE(s.favorites.at("x|live").dirty);
    EXPECT_EQ(s.history_outbox, std::vector<HistoryDto>{play(3)});
    EXPECT_TRUE(s.tv_last_channel->dirty);
    EXPECT_EQ(s.tv_last_channel->channel_id, "8");

    // The next pass sends the newer versions.
    ASSERT_TRUE(*f.run());
    EXPECT_EQ(f.server.media_states(f.user_id).at(0).at("updated_at"), f.now());
    EXPECT_EQ(f.server.last_channel(f.user_id)->at("channel_id"), "8");
    EXPECT_EQ(f.dirty_media(), 0u);
}

TEST(SyncRaces, PassesAskedTogetherNeverOverlapAndShareOneRun) {
    SyncFixture f;
    f.sign_in();
    f.server.fail("/api/sync/pull", {.kind = test::FakeSyncFailure::Kind::Held});
    auto first = f.start();
    ASSERT_TRUE(eventually([&] { return f.server.held() == 1; }));
    std::vector<std::future<Result<bool>>> others;
    for (int i = 0; i < 19; ++i) others.push_back(f.start());
    ASSERT_TRUE(eventually([&] { return sync_waiting(f.engine) == 19; }));
    f.server.open_gate();
    ASSERT_TRUE(*first.get());
    for (auto& o : others) ASSERT_TRUE(*o.get());
    EXPECT_EQ(f.server.request_count("/api/sync/pull"), 2u);
}

TEST(SyncSchedule, FirstAfterEightSecondsThenEveryPeriodFromTheEndOfThePass) {
    SyncFixture f;
    f.sign_in();
    auto pulls = [&] { return f.server.request_count("/api/sync/pull"); };
    // The first pass is held for 100 s: the period counts from its end.
    f.server.fail("/api/sync/pull", {.kind = test::FakeSyncFailure::Kind::Held});
    f.auth_client.runtime->spawn(sync_periodic_loop(f.engine));
    ASSERT_TRUE(eventually([&] { return f.clock.sleepers() == 1; }));
    f.clock.advance(7999ms);
    EXPECT_EQ(pulls(), 0u);
    f.clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return f.server.held() == 1; }));
    f.clock.advance(100s);
    f.server.open_gate();
    ASSERT_TRUE(eventually([&] { return f.clock.sleepers() == 1 && f.server.held() == 0; }));
    EXPECT_EQ(pulls(), 1u);
    f.clock.advance(899'999ms);
    EXPECT_EQ(pulls(), 1u);
    f.server.fail("/api/sync/pull", {.kind = test::FakeSyncFailure::Kind::Held});
    f.clock.advance(1ms);
    // The fake counts a request when it arrives and holds it a moment later: open the gate only
    // once the pull is held, or the opening is missed and the pull waits for ever.
    ASSERT_TRUE(eventually([&] { return pulls() == 2u && f.server.held() == 1; }));

    // This pass outlasts the period: the next one starts as soon as it ends.
    f.clock.advance(1000s);
    f.server.open_gate();
    ASSERT_TRUE(eventually([&] { return pulls() == 3u; }));
    ASSERT_TRUE(eventually([&] { return f.clock.sleepers() == 1; }));
    EXPECT_EQ(pulls(), 3u);
}

}  // namespace
}  // namespace zx
