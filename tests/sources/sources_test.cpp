/*
 * Exercises how a list of accounts is read from, migrated into and edited in a credential store,
 * with an in-memory store standing in for the keyring. The tests seed the "xtream" entry as raw
 * text, call the sources functions, then compare the resulting JSON text, the entries left behind
 * and the number of writes. New ids come from an injected millisecond clock, which makes them
 * predictable. The store is the state that the calls share: an edit shows up in the next load
 * because it went through the entry. The last test runs adds from several threads against one
 * store to check that no update is lost.
 */
#include "sources/sources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "credentials/memory_credential_store.h"

using zx::MemoryCredentialStore;

namespace {

// Generated ids are "src_" followed by this number, so the literal ids below must change along
// with it.
constexpr uint64_t kNow = 1'700'000'000'123;

// The lambda holds its own copy of the time, so the clock stays valid after this function returns.
zx::IdClock fixed_clock(uint64_t ms = kNow) {
    return [ms] { return ms; };
}

// Comparing the serialized text checks key order, filled-in defaults and the null active id in one
// go.
std::string dump(const zx::SourcesFile& f) { return zx::sources_file_to_json(f).dump(); }

const std::string kOldForm = R"({"server":"http://h:8080","username":"bob","password":"pw"})";
const std::string kMigrated =
    R"({"sources":[{"id":"src_1700000000123","name":"Source principale","type":"xtream","server":"http://h:8080",)"
    R"("username":"bob","password":"pw"}],"active":"src_1700000000123"})";
const std::string kEmpty = R"({"sources":[],"active":null})";

}  // namespace

TEST(SourcesLoad, StoredFormsTable) {
    // The source has no "type" and an extra key "x": the expected text shows the type read as
    // "xtream" and the extra key dropped.
    const std::string one =
        R"({"sources":[{"id":"a","name":"A","server":"http://a","username":"u","password":"p","x":1}],"active":"a"})";
    struct Case {
        std::string name;
        std::optional<std::string> stored;
        std::string expected;
        bool writes_entry;  // the entry was written back (migration)
        bool kept_aside;    // a copy went to the damaged-text entry
    };
    // White space around the document is accepted but other trailing text is damage. Blank text
    // counts as no entry, so nothing is kept aside. An active id that names no source is loaded
    // unchanged, and old top-level credentials migrate even beside an empty source list.
    const Case cases[] = {
        {"no entry", std::nullopt, kEmpty, false, false},
        {"current form", one,
         R"({"sources":[{"id":"a","name":"A","type":"xtream","server":"http://a","username":"u","password":"p"}],"active":"a"})",
         false, false},
        {"white space around", " \n" + one + "\n ",
         R"({"sources":[{"id":"a","name":"A","type":"xtream","server":"http://a","username":"u","password":"p"}],"active":"a"})",
         false, false},
        {"old single-account form", kOldForm, kMigrated, true, false},
        {"old form beside empty sources",
         R"({"sources":[],"active":null,"server":"http://h:8080","username":"bob","password":"pw"})", kMigrated, true,
         false},
        {"dangling active", R"({"sources":[],"active":"x"})", R"({"sources":[],"active":"x"})", false, false},
        {"empty document", kEmpty, kEmpty, false, false},
        {"damaged text", R"({"sources":[{"id":"a","na)", kEmpty, false, true},
        {"trailing text", one + " trailing", kEmpty, false, true},
        {"missing key", R"({"sources":[{"id":"a","name":"A","server":"s","username":"u"}],"active":"a"})", kEmpty,
         false, true},
        {"repeated key", R"({"sources":[],"active":"a","active":"b"})", kEmpty, false, true},
        {"blank text", "  ", kEmpty, false, false},
    };
    for (const auto& c : cases) {
        MemoryCredentialStore store;
        if (c.stored) store.set_entry("xtream", *c.stored);
        auto loaded = zx::sources_load(store, fixed_clock());
        // Damaged text is no error for the caller: the load succeeds with an empty list once the
        // copy has been kept aside.
        ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error();
        EXPECT_EQ(dump(*loaded), c.expected) << c.name;
        if (c.writes_entry) {
            EXPECT_EQ(store.entry("xtream"), c.expected) << c.name;
        }
        // Seeding through set_entry is not counted, so a plain load must show 0 writes, and a
        // migration or a kept-aside copy exactly 1. Filling in a missing type is therefore not
        // written back.
        EXPECT_EQ(store.writes(), (c.writes_entry ? 1 : 0) + (c.kept_aside ? 1 : 0)) << c.name;
        EXPECT_EQ(store.entry("xtream.corrupt").has_value(), c.kept_aside) << c.name;
        if (c.kept_aside) {
            EXPECT_EQ(store.entry("xtream.corrupt"), c.stored) << c.name;
            EXPECT_EQ(store.entry("xtream"), c.stored) << c.name << ": the damaged text stays until a save";
        }
    }
}

TEST(SourcesLoad, MigrationHappensOnceAndKeepsItsId) {
    MemoryCredentialStore store;
    store.set_entry("xtream", kOldForm);
    ASSERT_EQ(dump(*zx::sources_load(store, fixed_clock())), kMigrated);
    // The clock is 5 seconds later: a second migration would give src_1700000005123, so the
    // unchanged id shows that the first result was stored.
    auto again = zx::sources_load(store, fixed_clock(kNow + 5000));
    EXPECT_EQ(dump(*again), kMigrated);
    EXPECT_EQ(store.writes(), 1);
    auto active = zx::sources_load_active(store, fixed_clock());
    ASSERT_TRUE(active);
    EXPECT_EQ(active->id, "src_1700000000123");
}

TEST(SourcesLoad, StoreFailuresAndTheirPrefixes) {
    MemoryCredentialStore store;
    store.set_entry("xtream", kOldForm);
    // An injected failure stays in force until it is cleared with nullopt, so the three calls
    // below all meet it.
    store.fail_open("le trousseau ne répond pas");
    EXPECT_EQ(zx::sources_load(store, fixed_clock()).error(), "Keyring : le trousseau ne répond pas");
    // The active lookup reports a failed load as no source, without the reason.
    EXPECT_FALSE(zx::sources_load_active(store, fixed_clock()));
    EXPECT_EQ(zx::xtream_creds_clear(store).error(), "Keyring : le trousseau ne répond pas");
    store.fail_open(std::nullopt);

    store.fail_read("verrouillé");
    EXPECT_EQ(zx::sources_load(store, fixed_clock()).error(), "Lecture keyring : verrouillé");
    store.fail_read(std::nullopt);

    // The migration's write fails: the load fails with it and nothing changes.
    store.fail_write("refusé");
    EXPECT_EQ(zx::sources_load(store, fixed_clock()).error(), "Écriture keyring : refusé");
    EXPECT_EQ(store.entry("xtream"), kOldForm);
    // A damaged text that cannot be kept aside is not read as empty either.
    store.set_entry("xtream", "{broken");
    EXPECT_EQ(zx::sources_add(store, {.name = "N", .server = "s"}, fixed_clock()).error(), "Écriture keyring : refusé");
    store.fail_write(std::nullopt);

    store.fail_remove("interdit");
    EXPECT_EQ(zx::xtream_creds_clear(store).error(), "Suppression : interdit");
}

TEST(SourcesEdit, AddRemoveAndActive) {
    MemoryCredentialStore store;
    auto clock = fixed_clock();
    auto a = zx::sources_add(store, {.id = "", .name = "A", .type = "", .server = "http://a"}, clock);
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->id, "src_1700000000123");
    EXPECT_EQ(a->type, "xtream");
    // Same millisecond: the next free one, so that removing one never removes both.
    auto b = zx::sources_add(store, {.name = "B", .server = "http://b"}, clock);
    EXPECT_EQ(b->id, "src_1700000000124");
    auto c = zx::sources_add(store, {.id = "given", .name = "C", .type = "other", .server = "http://c"}, clock);
    EXPECT_EQ(c->type, "other");
    // The first source added became the active one, and the two later adds did not take its place.
    EXPECT_EQ(zx::sources_load(store, clock)->active, a->id);

    ASSERT_TRUE(zx::sources_remove(store, a->id, clock).ok());
    auto after = *zx::sources_load(store, clock);
    ASSERT_EQ(after.sources.size(), 2u);
    // Removing the active source hands the role to the first one left, here b ahead of "given".
    EXPECT_EQ(after.active, b->id);
    // Removing an id that is not there counts as success, unlike activating or updating one.
    ASSERT_TRUE(zx::sources_remove(store, "unknown", clock).ok());

    int writes = store.writes();
    EXPECT_EQ(zx::sources_set_active(store, "nope", clock).error(), "Source nope inconnue");
    EXPECT_EQ(zx::sources_update(store, {.id = "nope", .name = "x"}, clock).error(), "Source nope inconnue");
    // The refused calls above must leave the store untouched, not rewrite the same content.
    EXPECT_EQ(store.writes(), writes);

    ASSERT_TRUE(zx::sources_set_active(store, "given", clock).ok());
    ASSERT_TRUE(zx::sources_update(store, {.id = "given", .name = "C2", .type = "", .server = "s"}, clock).ok());
    auto edited = zx::sources_load_active(store, clock);
    EXPECT_EQ(edited->name, "C2");
    EXPECT_EQ(edited->type, "");  // an update applies no default

    ASSERT_TRUE(zx::sources_remove(store, b->id, clock).ok());
    // "given" is both active and the last source, so its removal must bring the active id back to
    // null.
    ASSERT_TRUE(zx::sources_remove(store, "given", clock).ok());
    EXPECT_EQ(dump(*zx::sources_load(store, clock)), kEmpty);
}

TEST(SourcesEdit, CredentialsSaveAndClear) {
    MemoryCredentialStore store;
    auto clock = fixed_clock();
    store.set_entry(
        "xtream", R"({"sources":[{"id":"a","name":"A","server":"s","username":"u","password":"p"}],"active":"gone"})");
    // The active id names no source: a new main source is made active.
    ASSERT_TRUE(zx::xtream_creds_save(store, {"http://n", "nu", "np"}, clock).ok());
    auto active = zx::sources_load_active(store, clock);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->name, "Source principale");
    EXPECT_EQ(active->server, "http://n");
    // With an active source, its login is replaced and its id, name and type stay.
    ASSERT_TRUE(zx::sources_update(store, {.id = active->id, .name = "Mine", .type = "t", .server = "x"}, clock).ok());
    ASSERT_TRUE(zx::xtream_creds_save(store, {"http://m", "mu", "mp"}, clock).ok());
    auto replaced = zx::sources_load_active(store, clock);
    EXPECT_EQ(replaced->id, active->id);
    EXPECT_EQ(replaced->name, "Mine");
    EXPECT_EQ(replaced->type, "t");
    EXPECT_EQ(replaced->password, "mp");
    // The source "a" and the one made by the first save: the second save replaced a login and
    // added nothing.
    EXPECT_EQ(zx::sources_load(store, clock)->sources.size(), 2u);

    store.set_entry("xtream.corrupt", "old damaged text");
    ASSERT_TRUE(zx::xtream_creds_clear(store).ok());
    // Clearing again with both entries already gone still succeeds.
    ASSERT_TRUE(zx::xtream_creds_clear(store).ok());
    EXPECT_FALSE(store.entry("xtream"));
    EXPECT_FALSE(store.entry("xtream.corrupt"));
}

TEST(SourcesEdit, ConcurrentAddsLoseNothing) {
    MemoryCredentialStore store;
    std::atomic<uint64_t> ms{kNow};
    // The 200 increments take ms / 4 through just 50 values, 425000000031 to 425000000080, so adds
    // must keep moving on to a free id.
    zx::IdClock clock = [&ms] { return ms.load() / 4; };  // many adds share a millisecond
    std::vector<std::thread> threads;
    // 8 threads of 25 adds give the 200 sources expected below. A failed ASSERT in the lambda ends
    // that thread's work but not the test, which then fails on the size check.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&store, &clock, &ms, t] {
            for (int i = 0; i < 25; ++i) {
                ++ms;
                ASSERT_TRUE(zx::sources_add(store, {.name = fmt::format("{}-{}", t, i), .server = "s"}, clock).ok());
            }
        });
    // The threads use the store, clock and counter by reference, so they must end before the
    // result is read and those locals go away.
    for (auto& th : threads) th.join();
    auto file = *zx::sources_load(store, clock);
    ASSERT_EQ(file.sources.size(), 200u);
    std::set<std::string> ids;
    for (const auto& s : file.sources) ids.insert(s.id);
    // The set merges equal ids, so a size of 200 means no two adds were given the same one.
    EXPECT_EQ(ids.size(), 200u);
}
