// The five updates of the sync store: the preferences size and time rules, newer-wins upserts,
// the quotas with tombstones, and removals.

#include "sync/store_updates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sync_store_fixture.h"

using zx::test::read_file;
using zx::test::SyncStoreFixture;
using zx::test::write_file;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kNow = 1'700'000'000;  // the fixture's clock, in seconds

// Starts the fixture from a file holding `store`.
void start_from(SyncStoreFixture& f, const zx::SyncStore& store) {
    fs::create_directories(f.data_dir);
    write_file(f.file, zx::sync_store_serialize(store));
}

zx::SyncStore snapshot(SyncStoreFixture& f) { return *zx::sync_store_snapshot(f.service); }

zx::MediaStateDto position(std::string id, int64_t updated_at, int64_t position_ms = 1000) {
    zx::MediaStateDto m;
    m.media_id = std::move(id);
    m.kind = "movie";
    m.position_ms = position_ms;
    m.duration_ms = 90000;
    m.last_played_at = updated_at;
    m.updated_at = updated_at;
    return m;
}

zx::LocalFavorite clean_favorite(std::string id, std::string kind, int64_t updated_at,
                                 std::optional<int64_t> removed_at) {
    zx::LocalFavorite f;
    f.media_id = std::move(id);
    f.kind = std::move(kind);
    f.added_at = 1;
    f.updated_at = updated_at;
    f.removed_at = removed_at;
    return f;
}

}  // namespace

TEST(SyncStoreUpdates, PreferencesSizeAndTime) {
    // The size is checked before anything is loaded: an unreadable store does not hide it.
    {
        SyncStoreFixture f;
        fs::create_directories(f.data_dir);
        ASSERT_EQ(::mkfifo(f.file.c_str(), 0600), 0);
        EXPECT_EQ(zx::sync_store_set_prefs(f.service, std::string(4097, 'a')).error(), "prefs_blob_too_large");
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(f.file)));  // nothing was loaded
        EXPECT_TRUE(zx::sync_store_set_prefs(f.service, "a"));
    }
    std::string three_byte;
    for (int i = 0; i < 1366; ++i) three_byte += "€";
    struct Case {
        std::string text;
        bool stored;
    };
    const Case cases[] = {{std::string(4096, 'a'), true}, {std::string(4097, 'a'), false}, {three_byte, false}};
    for (const Case& c : cases) {
        SyncStoreFixture f;
        auto result = zx::sync_store_set_prefs(f.service, c.text);
        EXPECT_EQ(result.ok(), c.stored) << c.text.size();
        if (!c.stored) {
            EXPECT_EQ(result.error(), "prefs_blob_too_large");
            EXPECT_FALSE(fs::exists(f.file));
        } else {
            EXPECT_EQ(snapshot(f).prefs, (zx::LocalPrefs{{c.text, kNow}, true}));
        }
    }

    SyncStoreFixture f;
    // A second change in the same second replaces the first.
    ASSERT_TRUE(zx::sync_store_set_prefs(f.service, "first"));
    ASSERT_TRUE(zx::sync_store_set_prefs(f.service, "second"));
    EXPECT_EQ(zx::sync_store_parse(read_file(f.file))->prefs->blob, "second");
    // Preferences stamped after now (a server clock ahead) hold off local changes until then.
    zx::sync_store_lock(f.service)->prefs = zx::LocalPrefs{{"server", kNow + 1}, false};
    ASSERT_TRUE(zx::sync_store_save(f.service));
    const std::string file = read_file(f.file);
    const long long inode = f.file_inode();
    ASSERT_TRUE(zx::sync_store_set_prefs(f.service, "mine"));
    EXPECT_EQ(snapshot(f).prefs, (zx::LocalPrefs{{"server", kNow + 1}, false}));
    EXPECT_EQ(read_file(f.file), file);
    EXPECT_EQ(f.file_inode(), inode);
    f.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(zx::sync_store_set_prefs(f.service, "mine"));
    EXPECT_EQ(snapshot(f).prefs, (zx::LocalPrefs{{"mine", kNow + 1}, true}));
}

TEST(SyncStoreUpdates, AnEqualTimeReplacesAndAnOlderOneChangesNothing) {
    zx::SyncStore start;
    start.media_state["m"] = {position("m", 100), false};
    start.favorites["f|movie"] = clean_favorite("f", "movie", 100, std::nullopt);
    start.tv_last_channel = zx::LocalTvLastChannel{{"c", "old", {}, 100, {}}, false};

    struct Case {
        const char* what;
        std::function<zx::Result<void>(zx::SyncStoreService&, int64_t)> update;
        std::function<bool(const zx::SyncStore&)> replaced_and_dirty;
    };
    const Case cases[] = {
        {"media state", [](auto& s, int64_t t) { return zx::sync_store_upsert_media_state(s, position("m", t, 777)); },
         [](const zx::SyncStore& s) {
             const auto& m = s.media_state.at("m");
             return m.position_ms == 777 && m.dirty;
         }},
        {"favorite",
         [](auto& s, int64_t t) {
             return zx::sync_store_upsert_favorite(s, {"f", "movie", "New", {}, 5, t, {}});
         },
         [](const zx::SyncStore& s) {
             const auto& f = s.favorites.at("f|movie");
             return f.title_hint == "New" && f.added_at == 5 && f.dirty;
         }},
        {"last channel",
         [](auto& s, int64_t t) {
             return zx::sync_store_set_last_channel(s, {"c2", "new", 3, t, "dev"});
         },
         [](const zx::SyncStore& s) { return s.tv_last_channel->channel_id == "c2" && s.tv_last_channel->dirty; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncStoreFixture f;
        start_from(f, start);
        const std::string file = read_file(f.file);
        const long long inode = f.file_inode();
        ASSERT_TRUE(c.update(f.service, 99));
        EXPECT_EQ(snapshot(f), start);
        EXPECT_EQ(read_file(f.file), file);
        EXPECT_EQ(f.file_inode(), inode);
        ASSERT_TRUE(c.update(f.service, 100));
        const auto after = snapshot(f);
        EXPECT_TRUE(c.replaced_and_dirty(after));
        EXPECT_EQ(*zx::sync_store_parse(read_file(f.file)), after);
    }
}

TEST(SyncStoreUpdates, AFullMapTakesTheOldestCleanTombstoneForANewKey) {
    // 5000 favourites: 1000 live, 4000 tombstones, of which the clean ones are "t1000".."t3999"
    // (removed at 10000 - i, so the oldest is the last) and the dirty ones the rest.
    zx::SyncStore start;
    for (int i = 0; i < 5000; ++i) {
        const std::string id = "t" + std::to_string(i);
        auto fav = clean_favorite(id, "movie", 1, i < 1000 ? std::nullopt : std::optional<int64_t>(10000 - i));
        fav.dirty = i >= 4000;
        start.favorites[zx::favorite_key(fav)] = fav;
    }
    SyncStoreFixture f;
    start_from(f, start);
    // A tombstoned key comes back to life in its own place.
    ASSERT_TRUE(zx::sync_store_upsert_favorite(f.service, {"t2000", "movie", {}, {}, 1, 8000, {}}));
    EXPECT_FALSE(snapshot(f).favorites.at("t2000|movie").removed_at);
    // The same media id as a series is another key: it takes the oldest clean tombstone's place.
    ASSERT_TRUE(zx::sync_store_upsert_favorite(f.service, {"t2000", "series", {}, {}, 1, 1, {}}));
    auto s = snapshot(f);
    EXPECT_EQ(s.favorites.size(), 5000u);
    EXPECT_TRUE(s.favorites.contains("t2000|series"));
    EXPECT_FALSE(s.favorites.contains("t3999|movie"));
    EXPECT_TRUE(s.favorites.contains("t3998|movie"));

    // Once every tombstone left is dirty, a new key is refused and nothing changes.
    for (auto& [key, fav] : zx::sync_store_lock(f.service)->favorites) fav.dirty = fav.dirty || fav.removed_at;
    ASSERT_TRUE(zx::sync_store_save(f.service));
    const std::string file = read_file(f.file);
    const long long inode = f.file_inode();
    EXPECT_EQ(zx::sync_store_upsert_favorite(f.service, {"new", "live", {}, {}, 1, 1, {}}).error(),
              "favorites_quota_exceeded");
    EXPECT_EQ(read_file(f.file), file);
    EXPECT_EQ(f.file_inode(), inode);
    EXPECT_FALSE(snapshot(f).favorites.contains("new|live"));
}

TEST(SyncStoreUpdates, MediaStateQuotaAndRemovals) {
    zx::SyncStore start;
    for (int i = 0; i < 10000; ++i)
        start.media_state["m" + std::to_string(i)] = {position("m" + std::to_string(i), 5), false};
    SyncStoreFixture f;
    start_from(f, start);
    zx::MediaStateDto elsewhere = position("m7", 6, 42);
    elsewhere.device_id = "device-there";
    ASSERT_TRUE(zx::sync_store_upsert_media_state(f.service, elsewhere));
    EXPECT_EQ(snapshot(f).media_state.at("m7").position_ms, 42);
    EXPECT_EQ(zx::sync_store_upsert_media_state(f.service, position("new", 6)).error(), "media_state_quota_exceeded");

    // A removal is never refused: an unknown id gets a tombstone past the quota.
    std::string title;
    for (int i = 0; i < 300; ++i) title += i % 2 ? "é" : "🎬";
    ASSERT_TRUE(
        zx::sync_store_remove_media_state(f.service, "gone", "series_episode", title, "s9", 2, 3, 1234, "device-here"));
    auto s = snapshot(f);
    EXPECT_EQ(s.media_state.size(), 10001u);
    zx::LocalMediaState tombstone;
    static_cast<zx::MediaStateDto&>(tombstone) = {
        "gone", "series_episode", 0,   0, false, "s9", 2, 3, title.substr(0, 128 * (4 + 2)), {}, 1234,
        1234,   "device-here",    1234};
    tombstone.dirty = true;
    EXPECT_EQ(s.media_state.at("gone"), tombstone);

    // Removing a live record keeps what it holds and stamps the removal, newer than the position
    // it removes even when the clock says otherwise (here 3 against the position's 6), so that the
    // server, which keeps the newer record, takes the removal; the device is the one that removed
    // it, not the one that recorded the position.
    ASSERT_TRUE(zx::sync_store_remove_media_state(f.service, "m7", "movie", "ignored", {}, {}, {}, 3, "device-here"));
    auto removed = snapshot(f).media_state.at("m7");
    auto expected = zx::LocalMediaState{position("m7", 7, 42), true};
    expected.last_played_at = 6;
    expected.removed_at = 3;
    expected.device_id = "device-here";
    EXPECT_EQ(removed, expected);
    // Removed later than the position was written: stamped with the removal's own time.
    ASSERT_TRUE(zx::sync_store_upsert_media_state(f.service, position("m8", 6, 42)));
    ASSERT_TRUE(zx::sync_store_remove_media_state(f.service, "m8", "movie", "ignored", {}, {}, {}, 20, {}));
    EXPECT_EQ(snapshot(f).media_state.at("m8").updated_at, 20);
    EXPECT_EQ(snapshot(f).media_state.at("m8").removed_at, 20);

    // A second removal changes and saves nothing.
    const std::string file = read_file(f.file);
    const long long inode = f.file_inode();
    ASSERT_TRUE(zx::sync_store_remove_media_state(f.service, "m7", "movie", "x", {}, {}, {}, 99, "device-2"));
    EXPECT_EQ(snapshot(f).media_state.at("m7"), expected);
    EXPECT_EQ(read_file(f.file), file);
    EXPECT_EQ(f.file_inode(), inode);

    // An empty title is kept as an empty hint; no series, season or episode when none is given, no
    // device when signed out.
    ASSERT_TRUE(zx::sync_store_remove_media_state(f.service, "film", "movie", "", {}, {}, {}, 7, {}));
    const auto film = snapshot(f).media_state.at("film");
    EXPECT_EQ(film.title_hint, "");
    EXPECT_FALSE(film.series_id || film.season_num || film.episode_num || film.year_hint || film.device_id);
}

TEST(SyncStoreUpdates, RemovalsPastTheQuotaKeepTheMapBounded) {
    // A full map whose one tombstone the server already holds.
    zx::SyncStore start;
    for (int i = 0; i < 9999; ++i)
        start.media_state["m" + std::to_string(i)] = {position("m" + std::to_string(i), 5), false};
    zx::LocalMediaState old{position("old", 5), false};
    old.removed_at = 5;
    start.media_state["old"] = old;
    SyncStoreFixture f;
    start_from(f, start);
    ASSERT_TRUE(zx::sync_store_remove_media_state(f.service, "a", "movie", "A", {}, {}, {}, 9, {}));
    auto s = snapshot(f);
    EXPECT_EQ(s.media_state.size(), 10000u);
    EXPECT_FALSE(s.media_state.contains("old"));
    EXPECT_TRUE(s.media_state.at("a").dirty);

    // Removals the server has not taken yet go past the quota, up to the ceiling.
    {
        auto store = zx::sync_store_lock(f.service);
        for (size_t i = store->media_state.size(); i + 1 < zx::kMediaStateCeiling; ++i) {
            zx::LocalMediaState t{position("t" + std::to_string(i), 5), true};
            t.removed_at = 5;
            store->media_state[t.media_id] = t;
        }
    }
    ASSERT_TRUE(zx::sync_store_save(f.service));
    ASSERT_TRUE(zx::sync_store_remove_media_state(f.service, "b", "movie", "B", {}, {}, {}, 9, {}));
    EXPECT_EQ(snapshot(f).media_state.size(), zx::kMediaStateCeiling);
    const std::string file = read_file(f.file);
    auto refused = zx::sync_store_remove_media_state(f.service, "c", "movie", "C", {}, {}, {}, 9, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "media_state_quota_exceeded");
    EXPECT_FALSE(snapshot(f).media_state.contains("c"));
    EXPECT_EQ(read_file(f.file), file);
}
