// The sync store's file: what loads and how, what is kept aside, what is refused and left alone,
// the exact written form, and saves that overlap.

#include "sync/sync_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

#include "support/descriptor_limit.h"
#include "support/unprivileged.h"
#include "sync/store_updates.h"
#include "sync_store_fixture.h"
#include "util/digest.h"

using zx::test::read_file;
using zx::test::SyncStoreFixture;
using zx::test::write_file;
namespace fs = std::filesystem;

namespace {

const char* kRecord =
    R"("media_id":"m","kind":"movie","position_ms":1,"duration_ms":2,"completed":false,"last_played_at":3)";

// A change made the way the updates make it: load, lock, change, release, save.
zx::Result<void> touch(zx::SyncStoreService& s) {
    ZX_TRY_VOID(zx::sync_store_load(s));
    zx::sync_store_lock(s)->state.pull_cursor += 1;
    return zx::sync_store_save(s);
}

// A live channel among the favourites, under the key the store files it by.
void add_favorite(zx::SyncStore& store, const std::string& id, std::string title = "") {
    zx::LocalFavorite fav;
    fav.media_id = id;
    fav.kind = "live";
    fav.title_hint = std::move(title);
    fav.added_at = fav.updated_at = 1;
    store.favorites[zx::favorite_key(fav)] = fav;
}

}  // namespace

TEST(SyncStore, WhatAFileLoadsAs) {
    const std::string initial_state = R"("state": {
    "pullCursor": 0,
    "lastPullAt": 0,
    "lastPushAt": 0,
    "lastErrorCode": null,
    "lastErrorAt": 0,
    "shareEnabled": true
  })";
    // What the store writes back after loading the file (the load keeps no member that it does
    // not know), or "" for a file that is kept aside and replaced by the initial store.
    struct Case {
        const char* what;
        std::string file, written;
    };
    const Case cases[] = {
        {"empty object", "{}",
         "{\n  \"version\": 1,\n  " + initial_state +
             ",\n  \"mediaState\": {},\n  \"favorites\": {},\n  \"tvLastChannel\": null,\n  \"prefs\": null,\n"
             "  \"historyOutbox\": []\n}"},
        {"nulls, unknown members, map name not matching its record",
         R"({"extra":[1,{"a":{}}],"version":7,"tvLastChannel":null,"prefs":null,"state":{"lastErrorCode":"network","x":1},)"
         R"("favorites":{"odd name":{"media_id":"f","kind":"live","added_at":1,"updated_at":2,"dirty":true}}})",
         "{\n  \"version\": 7,\n  \"state\": {\n    \"pullCursor\": 0,\n    \"lastPullAt\": 0,\n    \"lastPushAt\": "
         "0,\n"
         "    \"lastErrorCode\": \"network\",\n    \"lastErrorAt\": 0,\n    \"shareEnabled\": true\n  },\n"
         "  \"mediaState\": {},\n  \"favorites\": {\n    \"odd name\": {\n      \"media_id\": \"f\",\n"
         "      \"kind\": \"live\",\n      \"added_at\": 1,\n      \"updated_at\": 2,\n      \"dirty\": true\n    }\n  "
         "},\n"
         "  \"tvLastChannel\": null,\n  \"prefs\": null,\n  \"historyOutbox\": []\n}"},
        {"a map key twice keeps the later record; no dirty reads as false",
         std::string(R"({"version":1,"mediaState":{"k":{)") + kRecord + R"(,"updated_at":1,"dirty":true},"k":{)" +
             kRecord + R"(,"updated_at":2}}})",
         "{\n  \"version\": 1,\n  " + initial_state +
             ",\n  \"mediaState\": {\n    \"k\": {\n      \"media_id\": \"m\",\n      \"kind\": \"movie\",\n"
             "      \"position_ms\": 1,\n      \"duration_ms\": 2,\n      \"completed\": false,\n"
             "      \"last_played_at\": 3,\n      \"updated_at\": 2,\n      \"dirty\": false\n    }\n  },\n"
             "  \"favorites\": {},\n  \"tvLastChannel\": null,\n  \"prefs\": null,\n  \"historyOutbox\": []\n}"},
        {"media state without updated_at", std::string(R"({"mediaState":{"k":{)") + kRecord + "}}}", ""},
        {"member twice", R"({"version":1,"version":1})", ""},
        {"state member twice", R"({"state":{"pullCursor":1,"pullCursor":2}})", ""},
        {"record member twice in the last channel",
         R"({"tvLastChannel":{"channel_id":"a","channel_id":"b","updated_at":1}})", ""},
        {"null map", R"({"mediaState":null})", ""},
        {"null outbox", R"({"historyOutbox":null})", ""},
        {"null dirty", R"({"prefs":{"blob":"","updated_at":1,"dirty":null}})", ""},
        {"prefs without blob", R"({"prefs":{"updated_at":1}})", ""},
        {"negative version", R"({"version":-1})", ""},
        {"version past u32", R"({"version":4294967296})", ""},
        {"text after the object", "{} {}", ""},
        {"not JSON", "{\"version\":", ""},
        {"not an object", "[]", ""},
        {"not UTF-8", "{\"extra\":\"\xff\"}", ""},
        {"empty file", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncStoreFixture f;
        fs::create_directories(f.data_dir);
        write_file(f.file, c.file);
        ASSERT_TRUE(zx::sync_store_load(f.service));
        if (c.written.empty()) {
            EXPECT_EQ(*zx::sync_store_snapshot(f.service), zx::SyncStore{});
            const auto kept = f.kept_aside();
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(kept[0], "sync.json.corrupt-1700000000");
            EXPECT_EQ(read_file(f.data_dir / kept[0]), c.file);
            // The initial store takes its place at once: the next start keeps no other copy.
            EXPECT_EQ(read_file(f.file), zx::sync_store_serialize(zx::SyncStore{}));
            zx::SyncStoreService next_start{f.data_dir, f.clock};
            ASSERT_TRUE(zx::sync_store_load(next_start));
            EXPECT_EQ(f.kept_aside().size(), 1u);
        } else {
            EXPECT_TRUE(f.kept_aside().empty());
            ASSERT_TRUE(zx::sync_store_save(f.service));
            EXPECT_EQ(read_file(f.file), c.written);
        }
    }
}

TEST(SyncStore, NoFileIsTheInitialStoreAndTheFirstChangeWritesIt) {
    SyncStoreFixture f;
    ASSERT_TRUE(zx::sync_store_load(f.service));
    EXPECT_FALSE(fs::exists(f.file));
    ASSERT_TRUE(zx::sync_store_set_prefs(f.service, "p"));
    auto text = read_file(f.file);
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 0,\n")) << text;
    EXPECT_NE(text.find("\"shareEnabled\": true"), std::string::npos);
    // The file is read once per process: a later change of it on disk is not seen.
    write_file(f.file, "{}");
    EXPECT_EQ(zx::sync_store_snapshot(f.service)->prefs->blob, "p");
}

TEST(SyncStore, TheFileFormByteForByte) {
    zx::SyncStore s;
    s.version = 3;
    s.state = {12, 100, 101, "http_503", 102, false};
    s.media_state["m1"] = {
        {"m1", "series_episode", 5000, 60000, false, "77", 1, 0, "É\"p\"\n", 2020, 90, 91, "dev", {}}, true};
    s.favorites["f1|live"] = {{"f1", "live", {}, {}, 1, 2, 3}, false};
    s.tv_last_channel = {{"c1", "Canal", 4, 5, {}}, true};
    s.prefs = {{"{\"theme\":\"dark\"}", 6}, false};
    s.history_outbox.push_back({"h", "series_episode", 1, 2, true, "T", 3});
    const std::string golden = R"({
  "version": 3,
  "state": {
    "pullCursor": 12,
    "lastPullAt": 100,
    "lastPushAt": 101,
    "lastErrorCode": "http_503",
    "lastErrorAt": 102,
    "shareEnabled": false
  },
  "mediaState": {
    "m1": {
      "media_id": "m1",
      "kind": "series_episode",
      "position_ms": 5000,
      "duration_ms": 60000,
      "completed": false,
      "series_id": "77",
      "season_num": 1,
      "episode_num": 0,
      "title_hint": "É\"p\"\n",
      "year_hint": 2020,
      "last_played_at": 90,
      "updated_at": 91,
      "device_id": "dev",
      "dirty": true
    }
  },
  "favorites": {
    "f1|live": {
      "media_id": "f1",
      "kind": "live",
      "added_at": 1,
      "updated_at": 2,
      "removed_at": 3,
      "dirty": false
    }
  },
  "tvLastChannel": {
    "channel_id": "c1",
    "name_hint": "Canal",
    "channel_num": 4,
    "updated_at": 5,
    "dirty": true
  },
  "prefs": {
    "blob": "{\"theme\":\"dark\"}",
    "updated_at": 6,
    "dirty": false
  },
  "historyOutbox": [
    {
      "media_id": "h",
      "kind": "series_episode",
      "position_ms": 1,
      "duration_ms": 2,
      "completed": true,
      "title_hint": "T",
      "played_at": 3
    }
  ]
})";
    EXPECT_EQ(zx::sync_store_serialize(s), golden);
    auto back = zx::sync_store_parse(golden);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

// A file that can never be read as it stands (a FIFO, a folder, a file this user may not read)
// would stop synchronisation at every start: it is kept aside as one that does not parse, and the
// store starts over (the account server holds the records).
TEST(SyncStore, AFileThatCanNeverBeReadIsKeptAsideAndTheStoreStartsOver) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> is_it;  // whether the copy is what was made
    };
    const std::string saved = R"({"prefs":{"blob":"mine","updated_at":1}})";
    const Case cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
        {"folder", [](const fs::path& p) { fs::create_directories(p / "x"); },
         [](const fs::path& p) { return fs::exists(p / "x"); }},
        {"mode 000",
         [&](const fs::path& p) {
             write_file(p, saved);
             fs::permissions(p, fs::perms::none);
         },
         [&](const fs::path& p) {
             fs::permissions(p, fs::perms::owner_read);
             return read_file(p) == saved;
         }},
    };
    for (const auto& c : cases) {
        const std::string outcome = zx::test::as_unprivileged_user([&c]() -> std::string {
            SyncStoreFixture f;
            fs::create_directories(f.data_dir);
            c.make(f.file);
            if (auto loaded = zx::sync_store_load(f.service); !loaded) return "load: " + loaded.error();
            if (*zx::sync_store_snapshot(f.service) != zx::SyncStore{}) return "not the initial store";
            const auto aside = f.kept_aside();
            if (aside != std::vector<std::string>{"sync.json.corrupt-1700000000"}) return "not kept aside once";
            if (!c.is_it(f.data_dir / aside[0])) return "the copy is not the file";
            if (read_file(f.file) != zx::sync_store_serialize(zx::SyncStore{})) return "no initial store written";
            if (!zx::sync_store_set_prefs(f.service, "p")) return "no change saved";
            return "";
        });
        EXPECT_EQ(outcome, "") << c.what;
    }
}

// What cannot be read for a cause of the moment (here no free descriptor) is left as it is and the
// operation says so, naming the file; the next one reads it.
TEST(SyncStore, AFileThatCannotBeReadNowIsLeftAndNamed) {
    SyncStoreFixture f;
    fs::create_directories(f.data_dir);
    const std::string saved = R"({"prefs":{"blob":"mine","updated_at":1}})";
    write_file(f.file, saved);
    zx::Result<void> loaded;
    {
        zx::test::NoFreeDescriptor none;
        ASSERT_TRUE(none.active());
        loaded = zx::sync_store_load(f.service);
    }
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("read sync.json: ")) << loaded.error();
    EXPECT_TRUE(f.kept_aside().empty());
    EXPECT_EQ(read_file(f.file), saved);
    auto snapshot = zx::sync_store_snapshot(f.service);
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->prefs->blob, "mine");
}

TEST(SyncStore, ADataFolderThatCannotBeMadeFailsAndIsRetried) {
    SyncStoreFixture f;
    write_file(f.dir / "data", "a file where the folder should be");
    for (auto result : {zx::sync_store_load(f.service), zx::sync_store_save(f.service), touch(f.service)}) {
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("mkdir sync: ")) << result.error();
    }
    fs::remove(f.dir / "data");
    ASSERT_TRUE(touch(f.service));
    EXPECT_TRUE(fs::exists(f.file));
    // Made by the store itself, private to the user.
    EXPECT_EQ(fs::status(f.data_dir).permissions(), fs::perms::owner_all);
}

TEST(SyncStore, ASaveAfterAFailedSaveWritesEveryChange) {
    SyncStoreFixture f;
    ASSERT_TRUE(zx::sync_store_load(f.service));
    fs::create_directories(f.file / "in the way");
    auto failed = zx::sync_store_set_last_channel(f.service, {"c", {}, {}, 5, {}});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("rename sync.json: ")) << failed.error();
    EXPECT_TRUE(zx::sync_store_snapshot(f.service)->tv_last_channel->dirty);
    fs::remove_all(f.file);
    ASSERT_TRUE(zx::sync_store_set_prefs(f.service, "p"));
    auto on_disk = zx::sync_store_parse(read_file(f.file));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->tv_last_channel->channel_id, "c");
    EXPECT_EQ(on_disk->prefs->blob, "p");
    for (const auto& e : fs::directory_iterator(f.data_dir))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

TEST(SyncStore, OverlappingChangesNeverTearTheFileAndTheLastFileIsTheStore) {
    SyncStoreFixture f;
    ASSERT_TRUE(zx::sync_store_load(f.service));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::string torn;
    std::thread reader([&] {
        while (!done) {
            std::error_code ec;
            if (!fs::exists(f.file, ec)) continue;
            auto parsed = zx::sync_store_parse(read_file(f.file));
            if (!parsed && torn.empty()) torn = parsed.error();
            ++reads;
        }
    });
    std::vector<std::thread> writers;
    std::atomic<int> failures{0}, stale{0};
    for (int t = 0; t < 16; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                zx::MediaStateDto m;
                m.media_id = "t" + std::to_string(t) + "-" + std::to_string(i % 10);
                m.kind = "movie";
                m.position_ms = i;
                m.updated_at = i;
                if (!zx::sync_store_upsert_media_state(f.service, m)) ++failures;
                // Once its save has returned, the file holds the change (or a later one).
                auto on_disk = zx::sync_store_parse(read_file(f.file));
                if (!on_disk || !on_disk->media_state.contains(m.media_id) ||
                    on_disk->media_state.at(m.media_id).position_ms < i)
                    ++stale;
            }
        });
    for (auto& w : writers) w.join();
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(torn, "");
    EXPECT_GT(reads, 0);
    const auto memory = *zx::sync_store_snapshot(f.service);
    EXPECT_EQ(memory.media_state.size(), 160u);
    EXPECT_EQ(memory.media_state.at("t3-9").position_ms, 99);
    EXPECT_EQ(read_file(f.file), zx::sync_store_serialize(memory));
}

TEST(SyncStore, AChangeThatWouldPassTheReadLimitIsRefusedAndTheFileStays) {
    // A compact file that loads, but whose written form would be larger than the reader takes.
    zx::SyncStore start;
    for (int i = 0; i < 8; ++i) add_favorite(start, "f" + std::to_string(i));
    const std::string file = zx::json::parse(zx::sync_store_serialize(start)).dump();
    const uint64_t limit = (file.size() + zx::sync_store_serialize(start).size()) / 2;

    SyncStoreFixture f;
    zx::SyncStoreService service{f.data_dir, f.clock, limit};
    fs::create_directories(f.data_dir);
    write_file(f.file, file);
    ASSERT_TRUE(zx::sync_store_load(service));
    // A change not saved yet goes with the refused one: its own save, once it runs, fails too.
    uint64_t other_change = 0;
    {
        auto store = zx::sync_store_lock(service);
        store->state.pull_cursor = 5;
        other_change = store.change();
    }
    const std::string refused = "sync.json dépasserait " + std::to_string(limit) + " octets : modification refusée";
    auto set = zx::sync_store_set_prefs(service, "p");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), refused);
    auto other_saved = zx::sync_store_save(service, other_change);
    ASSERT_FALSE(other_saved);
    EXPECT_EQ(other_saved.error(), refused);
    EXPECT_EQ(read_file(f.file), file);
    // The memory is the file again, and the next start reads it.
    EXPECT_EQ(*zx::sync_store_snapshot(service), *zx::sync_store_parse(file));
    zx::SyncStoreService next_start{f.data_dir, f.clock, limit};
    EXPECT_TRUE(zx::sync_store_load(next_start));

    // A store that fits is written as usual.
    for (int i = 0; i < 8; ++i) zx::sync_store_lock(service)->favorites.erase("f" + std::to_string(i) + "|live");
    ASSERT_TRUE(zx::sync_store_set_prefs(service, "p"));
    EXPECT_EQ(zx::sync_store_parse(read_file(f.file))->prefs->blob, "p");
}

TEST(SyncStore, AFileLargerThanTheReaderTakesIsSetAsideOnceAndTheStoreStartsOver) {
    // Written by an earlier build before saves were bounded: no start could ever read it.
    SyncStoreFixture f;
    constexpr uint64_t limit = 4096;
    zx::SyncStoreService service{f.data_dir, f.clock, limit};
    fs::create_directories(f.data_dir);
    const std::string big = R"({"prefs":{"blob":")" + std::string(limit, 'x') + R"(","updated_at":1}})";
    write_file(f.file, big);
    ASSERT_TRUE(zx::sync_store_load(service));
    EXPECT_EQ(*zx::sync_store_snapshot(service), zx::SyncStore{});
    const auto aside = f.kept_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0], "sync.json.corrupt-1700000000");
    EXPECT_EQ(read_file(f.data_dir / aside[0]), big);
    // The initial store is in its place: changes save, and the next start reads the file again
    // without keeping another copy.
    EXPECT_EQ(read_file(f.file), zx::sync_store_serialize(zx::SyncStore{}));
    ASSERT_TRUE(zx::sync_store_set_prefs(service, "p"));
    zx::SyncStoreService next_start{f.data_dir, f.clock, limit};
    ASSERT_TRUE(zx::sync_store_load(next_start));
    EXPECT_EQ(zx::sync_store_snapshot(next_start)->prefs->blob, "p");
    EXPECT_EQ(f.kept_aside().size(), 1u);
}

namespace {

std::string account_file(const std::string& user_id) {
    return zx::kSyncStoreAccountPrefix + zx::sha256_hex(user_id).substr(0, 32) + ".json";
}

}  // namespace

TEST(SyncStore, AnAccountsCopyThatCannotBeUsedIsKeptAsideBeforeAnythingReplacesIt) {
    constexpr uint64_t limit = 4096;
    zx::SyncStore bobs_of_ana;  // a store that names another account than its file's
    bobs_of_ana.state.account_id = "ana";
    struct Case {
        const char* what;
        std::string text;
        // Made instead of a file of `text`: what stands in the file's place.
        std::function<void(const fs::path&)> make = nullptr;
    };
    const Case cases[] = {
        {"not JSON", "{\"state\": {"},
        {"not a store", R"({"state":{"accountId":"bob"},"mediaState":[]})"},
        {"another account's", zx::sync_store_serialize(bobs_of_ana)},
        {"larger than the reader takes", R"({"prefs":{"blob":")" + std::string(limit, 'x') + R"(","updated_at":1}})"},
        {"a FIFO", "", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", "", [](const fs::path& p) { fs::create_directories(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SyncStoreFixture f;
        zx::SyncStoreService service{f.data_dir, f.clock, limit};
        ASSERT_TRUE(zx::sync_store_bind_account(service, "ana"));
        ASSERT_TRUE(zx::sync_store_set_prefs(service, "ana's"));
        if (c.make)
            c.make(f.data_dir / account_file("bob"));
        else
            write_file(f.data_dir / account_file("bob"), c.text);

        ASSERT_TRUE(zx::sync_store_bind_account(service, "bob"));
        EXPECT_FALSE(zx::sync_store_snapshot(service)->prefs);
        // Ana's store goes aside at the next switch, and Bob's at the one after: the copy that
        // could not be used is still there as it was.
        ASSERT_TRUE(zx::sync_store_bind_account(service, "ana"));
        EXPECT_EQ(zx::sync_store_snapshot(service)->prefs->blob, "ana's");
        ASSERT_TRUE(zx::sync_store_bind_account(service, "bob"));
        const std::string aside = account_file("bob") + ".corrupt-1700000000";
        ASSERT_TRUE(fs::exists(fs::symlink_status(f.data_dir / aside)));
        if (c.make)
            EXPECT_FALSE(fs::is_regular_file(f.data_dir / aside));
        else
            EXPECT_EQ(read_file(f.data_dir / aside), c.text);
    }
}

// An account's copy that cannot be read now is left as it is, and the error names that file.
TEST(SyncStore, AnAccountsCopyThatCannotBeReadNowIsLeftAndNamed) {
    SyncStoreFixture f;
    ASSERT_TRUE(zx::sync_store_bind_account(f.service, "ana"));
    zx::SyncStore bobs;
    bobs.state.account_id = "bob";
    bobs.prefs = zx::LocalPrefs{{"bob's", 1}, false};
    write_file(f.data_dir / account_file("bob"), zx::sync_store_serialize(bobs));
    zx::Result<void> bound;
    {
        zx::test::NoFreeDescriptor none;
        ASSERT_TRUE(none.active());
        bound = zx::sync_store_bind_account(f.service, "bob");
    }
    ASSERT_FALSE(bound);
    EXPECT_TRUE(bound.error().starts_with("read " + account_file("bob") + ": ")) << bound.error();
    EXPECT_EQ(zx::sync_store_snapshot(f.service)->state.account_id, "ana");
    ASSERT_TRUE(zx::sync_store_bind_account(f.service, "bob"));
    EXPECT_EQ(zx::sync_store_snapshot(f.service)->prefs->blob, "bob's");
}

TEST(SyncStore, AStoreIsNeverSetAsidePastWhatItsReaderTakesBack) {
    // The store in memory has grown past the limit (its save has not run yet) when another
    // account signs in: setting it aside would write a copy that could never come back.
    SyncStoreFixture f;
    constexpr uint64_t limit = 4096;
    zx::SyncStoreService service{f.data_dir, f.clock, limit};
    ASSERT_TRUE(zx::sync_store_bind_account(service, "ana"));
    ASSERT_TRUE(zx::sync_store_set_prefs(service, "ana's"));
    const std::string file = read_file(f.file);
    zx::sync_store_lock(service)->prefs->blob = std::string(limit, 'x');

    auto bound = zx::sync_store_bind_account(service, "bob");
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error(), "sync.json dépasserait 4096 octets : modification refusée");
    EXPECT_EQ(zx::sync_store_snapshot(service)->state.account_id, "ana");
    EXPECT_FALSE(fs::exists(f.data_dir / account_file("ana")));
    EXPECT_EQ(read_file(f.file), file);
    // Once the store fits again, the switch goes through and Ana's store comes back whole.
    zx::sync_store_lock(service)->prefs->blob = "ana's again";
    ASSERT_TRUE(zx::sync_store_bind_account(service, "bob"));
    ASSERT_TRUE(zx::sync_store_bind_account(service, "ana"));
    EXPECT_EQ(zx::sync_store_snapshot(service)->prefs->blob, "ana's again");
}

TEST(SyncStore, SavesRacingAtTheLimitNeverReportATakenBackChangeAsSaved) {
    // One writer keeps trying a change too large for the file while another makes small changes
    // of its own. A small change made while the large one's save runs is taken back with it; its
    // own save must then fail, never answer that it was written.
    SyncStoreFixture f;
    constexpr uint64_t limit = 1 << 17;
    zx::SyncStoreService service{f.data_dir, f.clock, limit};
    ASSERT_TRUE(zx::sync_store_set_prefs(service, std::string(4000, 'p')));
    {
        auto store = zx::sync_store_lock(service);
        for (int i = 0; i < 100; ++i) add_favorite(*store, "base" + std::to_string(i), std::string(200, 't'));
    }
    ASSERT_TRUE(zx::sync_store_save(service));
    const size_t base = read_file(f.file).size();
    ASSERT_LT(base, limit / 2);

    std::atomic<bool> done{false};
    std::atomic<int> refusals{0};
    std::thread large([&] {
        for (int round = 0; round < 30; ++round) {
            uint64_t change = 0;
            {
                auto store = zx::sync_store_lock(service);
                change = store.change();
                add_favorite(*store, "large", std::string(limit - base + 1, 'L'));
            }
            if (!zx::sync_store_save(service, change)) ++refusals;
        }
        done = true;
    });
    // The small writer stops after a bounded number of changes (all of which the file has room
    // for): a scheduler may let it take the locks again and again ahead of the large writer,
    // which then ends its rounds alone.
    std::vector<std::string> reported_saved;
    for (int i = 0; !done && i < 200; ++i) {
        const std::string key = "small" + std::to_string(i) + "|live";
        uint64_t change = 0;
        {
            auto store = zx::sync_store_lock(service);
            change = store.change();
            add_favorite(*store, "small" + std::to_string(i));
        }
        if (zx::sync_store_save(service, change)) reported_saved.push_back(key);
    }
    large.join();
    EXPECT_EQ(refusals, 30);
    const auto on_disk = zx::sync_store_parse(read_file(f.file));
    ASSERT_TRUE(on_disk);
    EXPECT_FALSE(on_disk->favorites.contains("large|live"));
    for (const auto& key : reported_saved) EXPECT_TRUE(on_disk->favorites.contains(key)) << key;
}

TEST(SyncStore, AChangeMadeOnAnAccountsStoreWhoseSwitchFailedIsNeverReportedSaved) {
    // Ana's store cannot be set aside (a folder stands where its copy goes), so every switch to
    // Bob puts her store back. A command of Bob's that found the store bound to him meanwhile
    // made its change on his store, which is gone: its save must fail too.
    SyncStoreFixture f;
    zx::SyncStoreService service{f.data_dir, f.clock};
    ASSERT_TRUE(zx::sync_store_bind_account(service, "ana"));
    {
        auto store = zx::sync_store_lock(service);
        for (int i = 0; i < 20000; ++i) {
            zx::LocalMediaState m;
            m.media_id = "m" + std::to_string(i);
            m.kind = "movie";
            m.title_hint = std::string(100, 't');
            m.updated_at = 1;
            store->media_state[m.media_id] = m;
        }
    }
    ASSERT_TRUE(zx::sync_store_save(service));
    fs::create_directories(f.data_dir / account_file("ana") / "in the way");

    std::atomic<bool> done{false};
    std::thread switching([&] {
        for (int i = 0; i < 20; ++i) EXPECT_FALSE(zx::sync_store_bind_account(service, "bob"));
        done = true;
    });
    int reported_saved = 0, bound = 0;
    while (!done) {
        // A command of Bob's arrives while the store is bound to him.
        bool bobs = false;
        {
            auto store = zx::sync_store_lock(service);
            bobs = store->state.account_id == "bob";
        }
        if (!bobs || !zx::sync_store_bind_account(service, "bob")) continue;
        ++bound;
        uint64_t change = 0;
        {
            auto store = zx::sync_store_lock(service);
            change = store.change();
            store->state.pull_cursor += 1;
        }
        if (zx::sync_store_save(service, change)) ++reported_saved;
    }
    switching.join();
    EXPECT_EQ(zx::sync_store_snapshot(service)->state.account_id, "ana");
    EXPECT_GT(bound, 0);
    EXPECT_EQ(reported_saved, 0);
}
