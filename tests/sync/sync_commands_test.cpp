// The sync commands as the pages call them, through the dispatcher, on a store in a fresh data
// folder with nobody signed in and a pass that only counts its starts.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "auth/auth_service.h"
#include "auth/test_tokens.h"
#include "support/app_fixture.h"
#include "sync/media_id.h"
#include "sync/store_updates.h"
#include "sync/sync_commands.h"
#include "util/atomic_write.h"

namespace zx {
namespace {

// Takes the place of the real pass. The counter is atomic because commands start passes detached
// on other threads while the test's thread polls it. A run is counted as it starts, before its
// outcome is handed back.
struct CountingPass : SyncPassRunner {
    std::atomic<int> runs{0};
    Result<bool> outcome = false;
    Task<Result<bool>> run() override {
        ++runs;
        co_return outcome;
    }
};

// `f` comes first because the store is built from its data folder and clock. The constructor then
// puts both pointers into the app, where the commands find them. No auth service is set, which is
// what nobody being signed in means here.
struct SyncCommands : ::testing::Test {
    test::AppFixture f{{register_sync_commands}};
    SyncStoreService store{f.app.paths.data_dir, *f.clock};
    CountingPass pass;
    SyncCommands() {
        f.app.sync_store = &store;
        f.app.sync_pass = &pass;
    }
    // The store's own time in whole seconds. Tests compare stored times with it exactly, which
    // works because the clock belongs to the fixture and is moved by hand with advance().
    int64_t now() const { return store.now_secs(); }
    test::Answer call(const std::string& command, const json& args = json::object()) {
        return f.invoke(command, args.dump());
    }
    test::Answer payload(const std::string& command, const json& p) { return call(command, {{"payload", p}}); }
    // A separate copy, so indexing its maps with [], which inserts a missing key, cannot change
    // the store under test.
    SyncStore snapshot() { return sync_store_snapshot(store).value(); }
};

const json kFilm = {
    {"title", "Blue Harbour"}, {"year", 2001}, {"position_ms", 1500}, {"duration_ms", 6000}, {"completed", false}};
// The negative times show where the two records of one playback differ: the stored position is
// raised to 0, the play event keeps -5 and -1.
const json kEpisode = {{"series_title", "Blue Harbour"},
                       {"series_id", "77"},
                       {"season", 1},
                       {"episode", 2},
                       {"position_ms", -5},
                       {"duration_ms", -1},
                       {"completed", false}};

TEST_F(SyncCommands, PayloadsAreReadStrictly) {
    struct Case {
        // The arguments are raw text, since a json object could not hold the same key twice, as
        // the duplicate `title` row needs.
        std::string command, args, error;
    };
    // Ends inside an open backtick, so each row's error starts with the command's name and closes
    // it.
    const std::string prefix = "invalid args `payload` for command `";
    // A wrong type and a wrong range are told apart: "3" in quotes is an "invalid type", while
    // 3000000000 is an integer past the i32 maximum of 2147483647 and so an "invalid value".
    const Case cases[] = {
        {"sync_record_movie_position",
         R"({"payload":{"title":"A","position_ms":1500.5,"duration_ms":1,"completed":true}})",
         "sync_record_movie_position`: `position_ms`: invalid type: floating point `1500.5`, expected i64"},
        {"sync_record_episode_position",
         R"({"payload":{"series_title":"A","season":"3","episode":1,"position_ms":1,"duration_ms":1,"completed":true}})",
         "sync_record_episode_position`: `season`: invalid type: string \"3\", expected i32"},
        {"sync_record_movie_position",
         R"({"payload":{"title":"A","title":"B","position_ms":1,"duration_ms":1,)"
         R"("completed":true}})",
         "sync_record_movie_position`: duplicate field `title`"},
        {"sync_set_favorite", R"({"payload":{"kind":"movie","title":"A","year":3000000000,"active":true}})",
         "sync_set_favorite`: `year`: invalid value: integer `3000000000`, expected i32"},
        {"sync_set_last_channel", R"({"payload":{"channel_id":"A","channel_name":"A","channel_num":"5"}})",
         "sync_set_last_channel`: `channel_num`: invalid type: string \"5\", expected i32"},
        {"sync_set_prefs", R"({"payload":{}})", "sync_set_prefs`: missing field `blob`"},
    };
    for (const Case& c : cases) EXPECT_EQ(f.invoke(c.command, c.args).error, prefix + c.error) << c.args;
    EXPECT_EQ(snapshot().media_state.size(), 0u);
    // Neither the refused commands nor the snapshot just taken creates the file.
    EXPECT_FALSE(std::filesystem::exists(f.app.paths.data_dir / "sync.json"));
}

TEST_F(SyncCommands, PositionsAndPlayEvents) {
    auto film = payload("sync_record_movie_position", kFilm);
    ASSERT_TRUE(film.ok) << film.error;
    // The id is computed apart from the command, from kind, title and year, and is used below to
    // find the record again.
    const std::string film_id = media_id_hash("movie", "Blue Harbour", 2001, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(film.value, film_id);
    const std::string t = std::to_string(now());
    // Comparing the whole text also fixes the order of the keys and shows what the pages don't
    // get: no device_id and no dirty flag. `own` is true because nobody is signed in.
    EXPECT_EQ(call("sync_list_media_states").value.dump(),
              R"([{"media_id":")" + film_id +
                  R"(","kind":"movie","position_ms":1500,"duration_ms":6000,"completed":false,)"
                  R"("title_hint":"Blue Harbour","year_hint":2001,"last_played_at":)" +
                  t + R"(,"updated_at":)" + t + R"(,"own":true}])");
    EXPECT_EQ(call("sync_get_media_state", {{"mediaId", film_id}}).value["title_hint"], "Blue Harbour");
    // Changing the first character gives an id that no record has; the answer is null.
    EXPECT_EQ(call("sync_get_media_state", {{"mediaId", "X" + film_id.substr(1)}}).value, nullptr);

    // Negative values: 0 in the position, kept in the play event.
    auto ep = payload("sync_record_episode_position", kEpisode);
    ASSERT_TRUE(ep.ok) << ep.error;
    const std::string ep_id = ep.value.get<std::string>();
    SyncStore s = snapshot();
    EXPECT_EQ(s.media_state[ep_id].position_ms, 0);
    // An episode's hint is made of the series title and the numbers: season 1, episode 2 gives
    // "S1E2".
    EXPECT_EQ(s.media_state[ep_id].title_hint, "Blue Harbour S1E2");
    ASSERT_EQ(s.history_outbox.size(), 1u);
    EXPECT_EQ(s.history_outbox[0].position_ms, -5);
    EXPECT_EQ(s.history_outbox[0].duration_ms, -1);

    // A newer stored record keeps its position; the play event is still appended.
    MediaStateDto newer = s.media_state[ep_id];
    newer.position_ms = 999;
    // A minute ahead of the clock, so the command's own time is the older one and its position 42
    // loses to 999.
    newer.updated_at = now() + 60;
    ASSERT_TRUE(sync_store_upsert_media_state(store, newer));
    json later = kEpisode;
    later["position_ms"] = 42;
    ASSERT_TRUE(payload("sync_record_episode_position", later).ok);
    s = snapshot();
    EXPECT_EQ(s.media_state[ep_id].position_ms, 999);
    EXPECT_EQ(s.history_outbox.size(), 2u);

    // A removal with another year is another id; removing something never recorded leaves a tombstone.
    ASSERT_TRUE(payload("sync_remove_movie_position", {{"title", "Blue Harbour"}, {"year", nullptr}}).ok);
    s = snapshot();
    EXPECT_FALSE(s.media_state[film_id].removed_at);
    // The film, the episode, and the tombstone just left under the id without a year.
    EXPECT_EQ(s.media_state.size(), 3u);
    ASSERT_TRUE(payload("sync_remove_movie_position", {{"title", "Blue Harbour"}, {"year", 2001}}).ok);
    EXPECT_EQ(snapshot().media_state[film_id].removed_at, now());
    // Recording and removing positions starts no pass, unlike setting a favourite.
    EXPECT_EQ(pass.runs, 0);
}

// The pages tell this device's own positions and removals from the other devices' by `own`,
// without ever seeing a fingerprint.
TEST_F(SyncCommands, EachPositionSaysWhetherThisDeviceRecordedOrRemovedIt) {
    test::TestTokenKey key;
    // The options are made by a lambda called on the spot. They carry the test key's public half,
    // so the token this key signs below is accepted.
    AuthService auth{[&] {
        AuthServiceOptions o;
        o.token_pubkey_hex = key.public_hex();
        return o;
    }()};
    f.app.auth = &auth;
    const std::string here(64, 'a');
    IssuedSession issued;
    issued.access_token = key.token_with_payload(R"({"exp":4000000000})");
    issued.user = {"usr_1", "a@b.test", "fr"};
    // The fingerprint given is 68 characters long, but records carry only `here`, its first 64, as
    // the device_id check near the end shows.
    ASSERT_TRUE(set_session(auth, issued, here + "tail"));

    // Keyed by title, so each record in this test needs a title of its own or one would hide
    // another.
    auto own = [&] {
        std::map<std::string, bool> out;
        for (const json& row : call("sync_list_media_states").value)
            out[row["title_hint"].get<std::string>()] = row["own"].get<bool>();
        return out;
    };
    ASSERT_EQ(own(), (std::map<std::string, bool>{}));  // binds the store to the account first
    // Put straight into the store, because the commands would write this device's id and the
    // current time. "There" differs from `here` in its first character only.
    for (const auto& [title, device] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"Signed out", std::nullopt}, {"Here", here}, {"There", "b" + here.substr(1)}, {"Removed there", "c"}}) {
        MediaStateDto s;
        s.media_id = media_id_hash("movie", title, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        s.kind = "movie";
        s.title_hint = title;
        // Ten seconds in the past, so the removal made below at now() is the newer change and
        // wins.
        s.updated_at = now() - 10;
        s.device_id = device;
        ASSERT_TRUE(sync_store_upsert_media_state(store, s));
    }
    // Recorded here signed in, and a position another device recorded that is removed here: both
    // this device's doing.
    json recorded = kFilm;
    recorded["title"] = "Played here";
    ASSERT_TRUE(payload("sync_record_movie_position", recorded).ok);
    // A payload without a year gives the same id as the record stored above with std::nullopt, so
    // this removes that record instead of leaving a second one.
    ASSERT_TRUE(payload("sync_remove_movie_position", {{"title", "Removed there"}}).ok);
    // A record without a device counts as this device's own. "Removed there" came from device "c"
    // and turns true because the removal writes this device's id over it.
    const std::map<std::string, bool> signed_in = {
        {"Signed out", true}, {"Here", true}, {"There", false}, {"Removed there", true}, {"Played here", true}};
    EXPECT_EQ(own(), signed_in);
    const std::string removed =
        media_id_hash("movie", "Removed there", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(snapshot().media_state.at(removed).device_id, here);

    // Signed out, this device's fingerprint is not known: nothing counts as another device's.
    auth_session_clear(auth);
    // This includes "There", which was false a moment ago: the records have not changed, only what
    // they are compared with.
    for (const auto& [title, mine] : own()) EXPECT_TRUE(mine) << title;
    // `auth` is local to the test while the app lives in the fixture, which is torn down later, so
    // the pointer must not stay behind.
    f.app.auth = nullptr;
}

TEST_F(SyncCommands, TheOutboxKeepsTheNewest500) {
    ASSERT_TRUE(sync_store_load(store));
    {
        // The inner block gives up the lock before the command runs, as the command works on the
        // same store.
        auto locked = sync_store_lock(store);
        for (int i = 0; i < 600; ++i) locked->history_outbox.push_back(HistoryDto{.media_id = std::to_string(i)});
    }
    ASSERT_TRUE(payload("sync_record_episode_position", kEpisode).ok);
    SyncStore s = snapshot();
    ASSERT_EQ(s.history_outbox.size(), 500u);
    // Events 0 to 599 and the new one make 601, so the oldest 101 (0 to 100) go and "101" comes
    // first. The new event is kept at the back.
    EXPECT_EQ(s.history_outbox.front().media_id, "101");
    EXPECT_EQ(s.history_outbox.back().kind, "series_episode");
}

TEST_F(SyncCommands, Favourites) {
    const json live = {{"kind", "live"}, {"title", "Canal Uno HD"}, {"live_channel_id", nullptr}, {"active", true}};
    // With no channel id given, the id comes from the title, here with its spaces taken out.
    EXPECT_EQ(payload("sync_set_favorite", live).value, "CanalUnoHD");
    const int64_t first = now();
    // Moves the clock so that added_at and updated_at can be told apart; without it the next check
    // could not show that the first time is kept.
    f.clock->advance(std::chrono::seconds(10));
    json off = live;
    // Turning a favourite off keeps its record and sets removed_at, so the list still returns it.
    off["active"] = false;
    ASSERT_TRUE(payload("sync_set_favorite", off).ok);
    EXPECT_EQ(call("sync_list_favorites").value.dump(),
              R"([{"media_id":"CanalUnoHD","kind":"live","title_hint":"Canal Uno HD","year_hint":null,"added_at":)" +
                  std::to_string(first) + R"(,"updated_at":)" + std::to_string(now()) + R"(,"removed_at":)" +
                  std::to_string(now()) + "}]");
    f.clock->advance(std::chrono::seconds(10));
    ASSERT_TRUE(payload("sync_set_favorite", live).ok);
    auto listed = call("sync_list_favorites").value;
    // Switching it on again clears the removal but keeps the original added_at, now 20 seconds
    // old.
    EXPECT_EQ(listed[0]["added_at"], first);
    EXPECT_EQ(listed[0]["removed_at"], nullptr);

    // Kinds are matched exactly: "tv" is unknown, and "Movie" fails on its capital letter alone.
    EXPECT_EQ(payload("sync_set_favorite", {{"kind", "tv"}, {"title", "A"}, {"active", true}}).error, "invalid_kind");
    EXPECT_EQ(payload("sync_set_favorite", {{"kind", "Movie"}, {"title", "A"}, {"active", true}}).error,
              "invalid_kind");
    // The three accepted calls all changed the same record, and the refused ones left none.
    EXPECT_EQ(snapshot().favorites.size(), 1u);
    // Every accepted favourite started one pass; the refused ones none. The passes are detached:
    // wait for the count rather than for a time.
    for (int i = 0; i < 2000 && pass.runs < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The wait gives up after 2000 turns of 5 ms, about ten seconds, so a pass that never starts
    // fails here instead of hanging the test.
    EXPECT_EQ(pass.runs, 3);
}

TEST_F(SyncCommands, LastChannelAndPreferences) {
    EXPECT_EQ(call("sync_get_last_channel").value, nullptr);
    ASSERT_TRUE(payload("sync_set_last_channel", {{"channel_id", "Canal 7"}, {"channel_name", "Canal 7"}}).ok);
    // The answer holds the id derived from the channel given, not the text "Canal 7" itself, which
    // remains only as the hint.
    EXPECT_EQ(call("sync_get_last_channel").value.dump(),
              R"({"channel_id":"bcfe9aafc1fa3625cac762bd6e82a7aa","name_hint":"Canal 7","updated_at":)" +
                  std::to_string(now()) + "}");
    std::string long_name;
    // Each é is two bytes in UTF-8, so the name is 400 bytes long.
    for (int i = 0; i < 200; ++i) long_name += "\u00e9";
    ASSERT_TRUE(payload("sync_set_last_channel", {{"channel_id", long_name}, {"channel_name", long_name}}).ok);
    auto stored = snapshot().tv_last_channel.value();
    // The hint is cut at 256 bytes, here exactly 128 whole characters, while the id is still
    // derived from the full name.
    EXPECT_EQ(stored.name_hint, long_name.substr(0, 256));
    EXPECT_EQ(stored.channel_id, for_live_channel(long_name, long_name));

    struct Case {
        std::string blob, error;
    };
    // An empty error means accepted. Any JSON value will do, not just an object, with spaces
    // around it allowed but no text after it. The last two rows sit on the size limit: 4094
    // characters and two quotes make 4096 bytes and pass, one more makes 4097 and is refused.
    const Case cases[] = {
        {R"( {"theme": "dark"} )", ""},
        {" [1, 2] ", ""},
        {"\"text\"", ""},
        {" 42 ", ""},
        {"null", ""},
        {"theme=dark", "blob_not_json"},
        {"", "blob_not_json"},
        {R"({"a":1} tail)", "blob_not_json"},
        {"\"" + std::string(4094, 'x') + "\"", ""},
        {"\"" + std::string(4095, 'x') + "\"", "prefs_blob_too_large"},
    };
    for (const Case& c : cases) {
        auto a = payload("sync_set_prefs", {{"blob", c.blob}});
        EXPECT_EQ(a.ok ? "" : a.error, c.error) << c.blob.substr(0, 20);
    }
    // The refused last row left the blob of the row before it in place, so the order of those two
    // rows matters.
    EXPECT_EQ(snapshot().prefs->blob.size(), 4096u);
}

TEST_F(SyncCommands, StatusSharingAndPasses) {
    EXPECT_EQ(call("sync_status").value.dump(),
              R"({"pull_cursor":0,"last_pull_at":0,"last_push_at":0,"last_error_code":null,"last_error_at":0,)"
              R"("pending_media_state":0,"pending_favorites":0,"pending_history":0,"pending_tv_last_channel":false,)"
              R"("pending_prefs":false,"skipped_records":0,"refused_change":null,"refused_change_at":0})");
    ASSERT_TRUE(payload("sync_record_episode_position", kEpisode).ok);
    ASSERT_TRUE(payload("sync_remove_movie_position", {{"title", "A"}}).ok);
    ASSERT_TRUE(payload("sync_set_prefs", {{"blob", "{}"}}).ok);
    auto status = call("sync_status").value;
    // The episode and the tombstone of "A": a removal waits to be sent like any other change. It
    // adds no play event, so pending_history below is 1.
    EXPECT_EQ(status["pending_media_state"], 2);
    EXPECT_EQ(status["pending_history"], 1);
    EXPECT_EQ(status["pending_prefs"], true);
    EXPECT_EQ(status["pending_tv_last_channel"], false);

    EXPECT_EQ(call("sync_get_share_enabled").value, true);
    ASSERT_TRUE(call("sync_set_share_enabled", {{"enabled", false}}).ok);
    EXPECT_EQ(call("sync_get_share_enabled").value, false);
    // Read back from disk, because the answer above could come from memory alone.
    EXPECT_FALSE(
        sync_store_parse(storage_read_file(f.app.paths.data_dir / "sync.json").value()).value().state.share_enabled);
    // Checked before sharing is switched on again: switching it off starts no pass.
    EXPECT_EQ(pass.runs, 0);
    ASSERT_TRUE(call("sync_set_share_enabled", {{"enabled", true}}).ok);
    // Sharing is already on here, yet the call starts a pass all the same, which makes two.
    ASSERT_TRUE(call("sync_set_share_enabled", {{"enabled", true}}).ok);
    for (int i = 0; i < 2000 && pass.runs < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(pass.runs, 2);

    // This command waits for the pass and hands on its outcome: false, true or the error text.
    // With no pass set, as at the end, it answers false and not an error.
    EXPECT_EQ(call("sync_run_now").value, false);
    pass.outcome = true;
    EXPECT_EQ(call("sync_run_now").value, true);
    pass.outcome = make_error("read sync.json: boom");
    EXPECT_EQ(call("sync_run_now").error, "read sync.json: boom");
    f.app.sync_pass = nullptr;
    EXPECT_EQ(call("sync_run_now").value, false);
}

// Builds its own fixture, because the store needs a size limit worked out from a file that is
// written before the store exists.
TEST(SyncCommandsAtTheLimit, AChangeTheStoreRefusesIsToldByItsCommandAndByTheStatus) {
    test::AppFixture f{{register_sync_commands}};
    CountingPass pass;
    f.app.sync_pass = &pass;
    // A store whose file fits, with no room for one more favourite.
    SyncStore start;
    start.prefs = LocalPrefs{PrefsDto{std::string(3000, 'p'), 1}, false};
    const std::string file = sync_store_serialize(start);
    std::filesystem::create_directories(f.app.paths.data_dir);
    ASSERT_TRUE(storage_write_atomic(f.app.paths.data_dir / "sync.json", file));
    // The limit is the present file plus 20 bytes: what is stored fits, but a favourite with its
    // id, kind and times takes more than that.
    SyncStoreService store{f.app.paths.data_dir, *f.clock, file.size() + 20};
    f.app.sync_store = &store;

    const std::string refused = fmt::format("sync.json dépasserait {} octets : modification refusée", file.size() + 20);
    auto set = f.invoke("sync_set_favorite",
                        R"({"payload":{"kind":"live","title":"Canal 7","live_channel_id":"7","active":true}})");
    ASSERT_FALSE(set.ok);
    EXPECT_EQ(set.error, refused);
    // The pass follows a stored change, so a refused one starts none.
    EXPECT_EQ(pass.runs, 0);
    // The change is gone, and the status tells of it with its time, whatever a pass records later.
    auto status = f.invoke("sync_status").value;
    EXPECT_EQ(status["refused_change"], refused) << status.dump();
    EXPECT_EQ(status["refused_change_at"], store.now_secs());
    // The favourite is gone from memory as well as from disk; otherwise it would show here as
    // waiting to be sent.
    EXPECT_EQ(status["pending_favorites"], 0);
    EXPECT_EQ(storage_read_file(f.app.paths.data_dir / "sync.json").value(), file);
}

TEST_F(SyncCommands, ExportOfAnEmptyStore) {
    auto exported = call("sync_export_profile");
    ASSERT_TRUE(exported.ok) << exported.error;
    // The command answers with the profile as one string, compared here byte for byte: two-space
    // indent, key order, and empty parts written as [] or null instead of being left out.
    EXPECT_EQ(exported.value.get<std::string>(),
              "{\n  \"version\": 1,\n  \"app\": \"zephyrix\",\n  \"exportedAt\": " + std::to_string(now()) +
                  ",\n  \"mediaState\": [],\n  \"favorites\": [],\n  \"tvLastChannel\": null,\n  \"prefs\": null\n}");
}

TEST_F(SyncCommands, ProfileRoundTripIntoAnotherStore) {
    ASSERT_TRUE(payload("sync_record_movie_position", kFilm).ok);
    ASSERT_TRUE(payload("sync_record_episode_position", kEpisode).ok);
    // An inactive favourite is a removal, so the round trip also shows that tombstones travel in a
    // profile.
    ASSERT_TRUE(payload("sync_set_favorite", {{"kind", "series"}, {"title", "Blue Harbour"}, {"active", false}}).ok);
    ASSERT_TRUE(
        payload("sync_set_last_channel", {{"channel_id", "Canal Uno HD"}, {"channel_name", "Canal Uno HD"}}).ok);
    ASSERT_TRUE(payload("sync_set_prefs", {{"blob", R"({"theme":"dark"})"}}).ok);
    const std::string profile = call("sync_export_profile").value.get<std::string>();

    // Declared before the store that lives in it, so the folder is removed only after that store
    // is destroyed.
    test::TempDir other_dir;
    SyncStoreService other(other_dir / "data", *f.clock);
    auto stats = sync_profile_import(other, profile);
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(stats.value().media_state, 2u);
    EXPECT_EQ(stats.value().favorites, 1u);
    EXPECT_TRUE(stats.value().tv_last_channel);
    EXPECT_TRUE(stats.value().prefs);
    SyncStore mine = snapshot(), theirs = sync_store_snapshot(other).value();
    EXPECT_EQ(theirs.media_state, mine.media_state);
    EXPECT_EQ(theirs.favorites, mine.favorites);
    EXPECT_EQ(theirs.tv_last_channel, mine.tv_last_channel);
    EXPECT_EQ(theirs.prefs, mine.prefs);
    // The episode left a play event in the first store, but a profile does not carry the outbox.
    EXPECT_TRUE(theirs.history_outbox.empty());
    // Saved once, at the end: the file holds the whole import.
    EXPECT_EQ(sync_store_parse(storage_read_file(other_dir / "data" / "sync.json").value()).value().media_state.size(),
              2u);

    // Imported into the store it came from, the profile gives the same counts, so records equal to
    // the stored ones are counted too.
    auto answer = call("sync_import_profile", {{"json", profile}});
    EXPECT_EQ(answer.value.dump(), R"({"media_state":2,"favorites":1,"tv_last_channel":true,"prefs":true})");
}

TEST_F(SyncCommands, ProfilesThatAreRefusedChangeNothing) {
    struct Case {
        std::string text, error;
    };
    // Errors are compared by their start, so rows with just "parse_export: " leave the rest open.
    // The order of the checks shows: a malformed field such as version -1 fails first, then the
    // app's name, then the version, which is why version 2 of app "other" is refused for its name.
    // A null `favorites` is an error, though leaving the key out is fine.
    const Case cases[] = {
        {R"({"version":1,"app":"ZEPHYRIX","exportedAt":1})", "not_a_zephyrix_profile"},
        {R"({"version":2,"app":"zephyrix","exportedAt":1})", "unsupported_version_2"},
        {R"({"version":2,"app":"other","exportedAt":1})", "not_a_zephyrix_profile"},
        {R"({"version":-1,"app":"zephyrix","exportedAt":1})",
         "parse_export: `version`: invalid value: integer `-1`, expected u32"},
        {R"({"version":1,"app":"zephyrix"})", "parse_export: missing field `exportedAt`"},
        {R"({"version":1,"app":"zephyrix","exportedAt":1,"favorites":null})", "parse_export: "},
        {R"({"version":1,"app":"zephyrix","exportedAt":1} x)", "parse_export: "},
        {R"({"version":1,"version":1,"app":"zephyrix","exportedAt":1})", "parse_export: duplicate field `version`"},
    };
    for (const Case& c : cases) {
        auto a = call("sync_import_profile", {{"json", c.text}});
        EXPECT_TRUE(a.error.starts_with(c.error)) << c.text << " -> " << a.error;
    }
    // The smallest profile that is accepted. It brings nothing, and the next check shows that no
    // file is written for it.
    EXPECT_EQ(call("sync_import_profile", {{"json", R"({"version":1,"app":"zephyrix","exportedAt":1})"}}).value.dump(),
              R"({"media_state":0,"favorites":0,"tv_last_channel":false,"prefs":false})");
    EXPECT_FALSE(std::filesystem::exists(f.app.paths.data_dir / "sync.json"));
}

TEST_F(SyncCommands, ImportQuotasOversizedPreferencesAndFutureTimes) {
    ASSERT_TRUE(sync_store_load(store));
    {
        auto locked = sync_store_lock(store);
        // Fills the store to its quota of positions. The time of 1 makes each of them older than
        // the record imported for "m7".
        for (int i = 0; i < 10000; ++i) {
            LocalMediaState s;
            s.media_id = "m" + std::to_string(i);
            s.kind = "movie";
            s.updated_at = 1;
            locked->media_state.emplace(s.media_id, s);
        }
    }
    // "new" would need an 11th thousand's first place and is left out, while "m7" replaces a
    // stored record and needs no room. Three of the times lie 100000 seconds ahead of the clock.
    // The preferences are 4097 bytes, one more than sync_set_prefs takes.
    const std::string profile =
        R"({"version":1,"app":"zephyrix","exportedAt":1,"mediaState":[)"
        R"({"media_id":"new","kind":"movie","position_ms":1,"duration_ms":1,"completed":false,)"
        R"("last_played_at":1,"updated_at":5},)"
        R"({"media_id":"m7","kind":"movie","position_ms":1,"duration_ms":1,"completed":false,)"
        R"("last_played_at":1,"updated_at":)" +
        std::to_string(now() + 100000) +
        R"(}],"favorites":[{"media_id":"f","kind":"movie","added_at":1,"updated_at":)" +
        std::to_string(now() + 100000) + R"(}],"tvLastChannel":{"channel_id":"c","updated_at":)" +
        std::to_string(now() + 100000) + R"(},"prefs":{"blob":")" + std::string(4097, 'x') + R"(","updated_at":1}})";
    auto a = call("sync_import_profile", {{"json", profile}});
    // Only what was taken in is counted: one position out of two, and no preferences. The parts
    // left out don't stop the rest of the import.
    EXPECT_EQ(a.value.dump(), R"({"media_state":1,"favorites":1,"tv_last_channel":true,"prefs":false})");
    SyncStore s = snapshot();
    EXPECT_FALSE(s.media_state.count("new"));
    // Times ahead of the clock come in at its time plus the margin, and wait to be sent.
    EXPECT_EQ(s.media_state["m7"].updated_at, now() + kImportFutureMarginSecs);
    EXPECT_TRUE(s.media_state["m7"].dirty);
    // Favourites are keyed by media id and kind joined with "|", unlike positions, which are keyed
    // by the id alone.
    EXPECT_EQ(s.favorites["f|movie"].updated_at, now() + kImportFutureMarginSecs);
    EXPECT_TRUE(s.favorites["f|movie"].dirty);
    ASSERT_TRUE(s.tv_last_channel);
    EXPECT_EQ(s.tv_last_channel->updated_at, now() + kImportFutureMarginSecs);
    EXPECT_TRUE(s.tv_last_channel->dirty);
    EXPECT_FALSE(s.prefs);

    // Preferences take the import's own time, whatever time the profile gives them.
    for (const int64_t given : {int64_t{1}, now() + 100000}) {
        // The time also goes into the blob, so the two turns store different texts and each can be
        // told from the other. The blob is JSON inside a JSON string, hence the escaped quotes.
        const std::string text = R"({"version":1,"app":"zephyrix","exportedAt":1,"prefs":{"blob":"{\"t\":)" +
                                 std::to_string(given) + R"(}","updated_at":)" + std::to_string(given) + "}}";
        EXPECT_EQ(call("sync_import_profile", {{"json", text}}).value["prefs"], true) << given;
        s = snapshot();
        ASSERT_TRUE(s.prefs) << given;
        // On the second turn the stored preferences already bear now(), as the clock has not
        // moved, so an import of equal time still replaces the blob.
        EXPECT_EQ(s.prefs->blob, "{\"t\":" + std::to_string(given) + "}") << given;
        EXPECT_EQ(s.prefs->updated_at, now()) << given;
        EXPECT_TRUE(s.prefs->dirty) << given;
    }
}

}  // namespace
}  // namespace zx
