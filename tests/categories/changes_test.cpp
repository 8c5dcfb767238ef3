// The single changes of the document: override invariants, hidden streams and stream settings,
// live lists, the caps each change keeps, and changes from many threads at once.

#include <gtest/gtest.h>

#include <thread>

#include "categories/categories.h"
#include "categories/live_lists.h"
#include "categories/overrides.h"
#include "categories/stream_settings.h"
#include "categories_fixture.h"

using zx::CategoriesData;
using zx::CategoryOverride;

namespace {

// Copying into a std::map puts the entries in string order of their ids, whatever order
// OverrideMap iterates in, so the result can be compared with a fixed text. Each entry ends with a
// space: id 2 with {false, "Two"} gives "2=shown/Two ", and an empty map gives "".
std::string overrides_text(const zx::OverrideMap& map) {
    std::map<std::string, CategoryOverride> sorted(map.begin(), map.end());
    std::string out;
    for (const auto& [id, o] : sorted) out += id + "=" + (o.hidden ? "hidden" : "shown") + "/" + o.custom_name + " ";
    return out;
}

// Unlike overrides_text this does not sort, because the position of the lists in the document is
// what the reorder checks compare. Three lists 3, 1, 2 give "3 1 2 ".
std::string list_ids(const CategoriesData& d) {
    std::string out;
    for (const auto& l : d.live_lists) out += std::to_string(l.id) + " ";
    return out;
}

// Sets the stream id and leaves the other fields at their defaults, which is enough where a test
// tells items apart by id.
zx::LiveListItem item(uint64_t stream_id) {
    zx::LiveListItem i;
    i.stream_id = stream_id;
    return i;
}

}  // namespace

// Each case runs one change on a new document and compares the film overrides as text. An override
// that is shown and has no name carries nothing, so a change must drop it instead of storing it.
TEST(CategoriesChanges, OverridesThatCarryNothingAreNeverKept) {
    struct Case {
        const char* what;
        std::function<zx::Result<void>(CategoriesData&)> change;
        std::string movie_after;  // the film overrides, starting from 1=hidden/ 2=shown/Two
    };
    const Case cases[] = {
        {"shown and unnamed removes",
         [](auto& d) {
             // The override is replaced whole, so the name "Two" goes with it. What is left would
             // be {false, ""}, and the entry is erased.
             return zx::categories_set_override(d, "movie", "2", {false, ""});
         },
         "1=hidden/ "},
        {"shown and unnamed for an unknown id changes nothing",
         [](auto& d) {
             // Id 9 has no entry, and removing what is absent counts as success, not as an error.
             return zx::categories_set_override(d, "movie", "9", {false, ""});
         },
         "1=hidden/ 2=shown/Two "},
        {"a space is a name",
         [](auto& d) {
             // The name is not trimmed here: " " is not empty, so the entry stays. The expected
             // text ends with two spaces, one from the name and one from the separator.
             return zx::categories_set_override(d, "movie", "3", {false, " "});
         },
         "1=hidden/ 2=shown/Two 3=shown/  "},
        {"hidden without a name",
         [](auto& d) {
             // Setting replaces both fields, so "Two" is lost, but the hidden flag alone is enough
             // to keep the entry.
             return zx::categories_set_override(d, "movie", "2", {true, ""});
         },
         "1=hidden/ 2=hidden/ "},
        {"bulk: a named one loses its name, a new one is hidden",
         [](auto& d) {
             // The bulk change merges by id. Id 1 is not mentioned and stays, 2 becomes empty and
             // is removed, 4 is inserted.
             return zx::categories_set_overrides_bulk(d, "movie", {{"2", {false, ""}}, {"4", {true, "Four"}}});
         },
         "1=hidden/ 4=hidden/Four "},
        {"show all keeps the names and drops the rest",
         [](auto& d) {
             // Showing clears the flag and leaves names alone. Id 1 had no name and now carries
             // nothing, 2 stays for its name, and the unknown 5 gets no entry.
             return zx::categories_bulk_hidden(d, "movie", {"1", "2", "5"}, false);
         },
         "2=shown/Two "},
        {"hide some keeps their names",
         [](auto& d) {
             // Hiding sets the flag and keeps "Two" on id 2, where a single set with an empty name
             // would erase it. Id 6 is given twice and still makes one entry.
             return zx::categories_bulk_hidden(d, "movie", {"2", "6", "6"}, true);
         },
         "1=hidden/ 2=hidden/Two 6=hidden/ "},
        {"reset empties the kind", [](auto& d) { return zx::categories_reset(d, "movie"); }, ""},
    };
    for (const auto& c : cases) {
        CategoriesData d;
        d.movie = {{"1", {true, ""}}, {"2", {false, "Two"}}};
        // The live map and the film order are there to be left alone: a change to the film
        // overrides, reset included, must touch neither of them.
        d.live = {{"7", {true, ""}}};
        d.order["movie"] = {"2", "1"};
        // An override carrying nothing that came with the file goes at the next bulk hide too.
        if (std::string(c.what).starts_with("show all")) d.movie["8"] = {false, ""};
        auto changed = c.change(d);
        // The assertion stops the test at a failed change, since the comparisons below would then
        // describe a document that was never changed.
        ASSERT_TRUE(changed.ok()) << c.what << ": " << changed.error();
        EXPECT_EQ(overrides_text(d.movie), c.movie_after) << c.what;
        EXPECT_EQ(overrides_text(d.live), "7=hidden/ ") << c.what;
        // If a change had removed the key, operator[] would create an empty list and the size
        // would be 0, so a lost order still shows up here.
        EXPECT_EQ(d.order["movie"].size(), 2u) << c.what;
    }
}

TEST(CategoriesChanges, KindsAndOrder) {
    CategoriesData d;
    // The kind is matched exactly, with its case, by each of the five operations. "films" and ""
    // come with empty lists, which shows that the kind is checked even when there is nothing to
    // change.
    for (auto change : std::vector<std::function<zx::Result<void>(CategoriesData&)>>{
             [](auto& d) {
                 return zx::categories_set_override(d, "Live", "1", {true, ""});
             },
             [](auto& d) { return zx::categories_set_overrides_bulk(d, "films", {}); },
             [](auto& d) { return zx::categories_bulk_hidden(d, "", {}, true); },
             [](auto& d) { return zx::categories_reset(d, "LIVE"); },
             [](auto& d) { return zx::categories_set_order(d, "Live", {"1"}); },
         }) {
        auto r = change(d);
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().starts_with("Kind invalide : ")) << r.error();
    }
    ASSERT_TRUE(zx::categories_set_order(d, "live", {"3", "1", "3"}).ok());
    // The order is stored as given: the repeated "3" is not folded.
    EXPECT_EQ(d.order["live"], (std::vector<std::string>{"3", "1", "3"}));
    ASSERT_TRUE(zx::categories_set_order(d, "live", {}).ok());
    // An empty order removes the key instead of storing an empty list. The check uses contains()
    // because operator[] would itself create the key.
    EXPECT_FALSE(d.order.contains("live"));
}

TEST(CategoriesChanges, HiddenStreamsAndStreamSettings) {
    CategoriesData d;
    ASSERT_TRUE(zx::categories_set_stream_hidden(d, "10", 5, true).ok());
    // Hiding the same stream again succeeds and adds nothing, so the list below is {5, 6} and not
    // {5, 5, 6}.
    ASSERT_TRUE(zx::categories_set_stream_hidden(d, "10", 5, true).ok());
    ASSERT_TRUE(zx::categories_set_stream_hidden(d, "10", 6, true).ok());
    EXPECT_EQ(d.hidden_streams["10"], (std::vector<uint64_t>{5, 6}));
    // Stream 99 was not hidden, so showing it succeeds and leaves the list as it was.
    ASSERT_TRUE(zx::categories_set_stream_hidden(d, "10", 99, false).ok());
    EXPECT_EQ(d.hidden_streams["10"], (std::vector<uint64_t>{5, 6}));
    ASSERT_TRUE(zx::categories_set_stream_hidden(d, "11", 5, false).ok());
    EXPECT_FALSE(d.hidden_streams.contains("11")) << "showing creates no key";
    ASSERT_TRUE(zx::categories_set_stream_hidden(d, "10", 5, false).ok());
    ASSERT_TRUE(zx::categories_set_stream_hidden(d, "10", 6, false).ok());
    EXPECT_FALSE(d.hidden_streams.contains("10")) << "the last shown stream removes the key";

    // The reset must take the key away with its ids. The check looks at the outer map, which would
    // not be empty if an empty list stayed under "12".
    d.hidden_streams["12"] = {1, 2};
    zx::categories_reset_hidden_streams(d, "12");
    EXPECT_TRUE(d.hidden_streams.empty());

    // Both limits are inclusive: an id of 500 bytes and 5000 streams pass, while 501 bytes, an
    // empty id or 5001 streams are refused. The check takes the number of streams, not the list
    // itself.
    EXPECT_EQ(zx::categories_check_live_stream_order(std::string(500, 'c'), 5000).ok(), true);
    EXPECT_EQ(zx::categories_check_live_stream_order(std::string(501, 'c'), 1).error(), "category_id invalide");
    EXPECT_EQ(zx::categories_check_live_stream_order("", 1).error(), "category_id invalide");
    EXPECT_EQ(zx::categories_check_live_stream_order("1", 5001).error(), "Trop de chaînes ordonnées : 5001 > 5000");
    ASSERT_TRUE(zx::categories_set_live_stream_order(d, "1", {3, 3, 1}).ok());
    // Repeated streams are kept in a stream order, unlike in hidden_streams, where an id is stored
    // once.
    EXPECT_EQ(d.live_stream_order["1"], (std::vector<uint64_t>{3, 3, 1}));
    ASSERT_TRUE(zx::categories_set_live_stream_order(d, "1", {}).ok());
    EXPECT_FALSE(d.live_stream_order.contains("1"));

    // The type is neither lowercased nor refused, so the later reading of the rule sees exactly
    // the text that was given.
    ASSERT_TRUE(zx::categories_set_live_rename_rules(d, "1", {{"FR ", "PREFIX"}}).ok());
    EXPECT_EQ(d.live_rename_rules["1"][0].type, "PREFIX") << "a single change keeps the type as given";
    ASSERT_TRUE(zx::categories_set_live_rename_rules(d, "1", {}).ok());
    EXPECT_FALSE(d.live_rename_rules.contains("1"));

    // A token set beforehand makes a merge visible: if the change merged the records, "OLD" would
    // survive the default settings.
    d.clean.extra_bare = {"OLD"};
    ASSERT_TRUE(zx::categories_set_clean(d, zx::CleanSettings{}).ok());
    EXPECT_TRUE(d.clean.extra_bare.empty()) << "the record is replaced whole";
}

// Each case brings a new document to the edge of a cap through fill, then makes one change. An
// empty error means that the change must succeed.
TEST(CategoriesChanges, SingleChangesKeepTheCapsOfTheReplace) {
    struct Case {
        const char* what;
        std::function<void(CategoriesData&)> fill;  // the document before, at a cap
        std::function<zx::Result<void>(CategoriesData&)> change;
        std::string error;
    };
    // The two cases that use this helper capture it by reference, so it has to outlive the table
    // and the loop that runs it.
    auto rules = [](size_t n) { return std::vector<zx::RenameRule>(n, zx::RenameRule{"FR", "prefix"}); };
    const Case cases[] = {
        {"10001st film override",
         [](auto& d) {
             // Ids 0 to 9999 make exactly 10000 entries, so "new" would be number 10001, the count
             // the message gives.
             for (int i = 0; i < 10000; ++i) d.movie[std::to_string(i)] = {true, ""};
         },
         [](auto& d) {
             return zx::categories_set_override(d, "movie", "new", {true, ""});
         },
         "Trop de catégories movie : 10001 > 10000"},
        {"replacing an override at the cap",
         [](auto& d) {
             for (int i = 0; i < 10000; ++i) d.movie[std::to_string(i)] = {true, ""};
         },
         [](auto& d) {
             // Id 5 is already among the 10000, so the count does not grow and the change passes.
             // The cap applies to the resulting entries, and a full map can still be edited.
             return zx::categories_set_override(d, "movie", "5", {false, "Five"});
         },
         ""},
        {"override name of 501 bytes", [](auto&) {},
         [](auto& d) {
             return zx::categories_set_override(d, "live", "1", {false, std::string(501, 'n')});
         },
         "Chaîne trop longue dans overrides live"},
        {"bulk key of 501 bytes", [](auto&) {},
         [](auto& d) {
             // One key that is too long refuses the call even though the entry "1" beside it is
             // fine. The message says "bulk" where the single change names the kind.
             return zx::categories_set_overrides_bulk(d, "live",
                                                      {{"1", {true, ""}}, {std::string(501, 'k'), {true, ""}}});
         },
         "Chaîne trop longue dans overrides bulk"},
        {"bulk hide of a 501-byte id", [](auto&) {},
         [](auto& d) { return zx::categories_bulk_hidden(d, "series", {std::string(501, 'k')}, true); },
         "Chaîne trop longue dans overrides series"},
        {"10001 ordered categories", [](auto&) {},
         [](auto& d) { return zx::categories_set_order(d, "live", std::vector<std::string>(10001, "1")); },
         "Trop d'entrées d'ordre pour live : 10001 > 10000"},
        {"5001st hidden stream of a category",
         [](auto& d) {
             // Ids 0 to 4999 fill the category. The change uses 9999 because an id already in the
             // list would add nothing and never meet the cap.
             for (uint64_t i = 0; i < 5000; ++i) d.hidden_streams["1"].push_back(i);
         },
         [](auto& d) { return zx::categories_set_stream_hidden(d, "1", 9999, true); },
         "Trop de chaînes masquées dans une catégorie : 5001 > 5000"},
        {"50001st hidden stream",
         [](auto& d) {
             // Taking i % 10 spreads 50000 ids over ten categories of 5000 each. None is above the
             // cap per category, and the new category "other" would hold one id, so the total is
             // the limit that refuses.
             for (uint64_t i = 0; i < 50000; ++i) d.hidden_streams[std::to_string(i % 10)].push_back(i);
         },
         [](auto& d) { return zx::categories_set_stream_hidden(d, "other", 1, true); },
         "Trop de chaînes masquées au total : 50001 > 50000"},
        {"hidden stream under a 501-byte id", [](auto&) {},
         [](auto& d) { return zx::categories_set_stream_hidden(d, std::string(501, 'c'), 1, true); },
         "category_id trop long dans hidden_streams"},
        {"100 rules", [](auto&) {}, [&](auto& d) { return zx::categories_set_live_rename_rules(d, "1", rules(100)); },
         ""},
        {"101 rules", [](auto&) {}, [&](auto& d) { return zx::categories_set_live_rename_rules(d, "1", rules(101)); },
         "Trop de règles de rename pour une catégorie : 101 > 100"},
        {"affix of 65 bytes", [](auto&) {},
         [](auto& d) {
             // The affix has its own limit, far below the 500 bytes of a category id.
             return zx::categories_set_live_rename_rules(d, "1", {{std::string(65, 'a'), "suffix"}});
         },
         "Affix de rename trop long"},
        {"201 clean tokens", [](auto&) {},
         [](auto& d) {
             zx::CleanSettings c;
             // The 201 tokens are identical, so the limit counts entries and not distinct tokens.
             c.extra_paren.assign(201, "VIP");
             return zx::categories_set_clean(d, c);
         },
         "Trop de tokens auto-clean (max 200)"},
        {"101st live list",
         [](auto& d) {
             // Ids 1 to 100 fill the document. live_list_create returns an id, so the change below
             // passes on its error as a Result<void> to fit the table.
             for (uint64_t i = 1; i <= 100; ++i) d.live_lists.push_back({i, "L"});
         },
         [](auto& d) { return zx::Result<void>(zx::live_list_create(d, "New", {}).take_error()); },
         "Trop de listes Live custom : 101 > 100"},
        {"list name of 501 bytes", [](auto&) {},
         [](auto& d) { return zx::Result<void>(zx::live_list_create(d, std::string(501, 'n'), {}).take_error()); },
         "Nom de liste Live trop long"},
        {"10001st item",
         [](auto& d) {
             // The list is filled with 10000 default items. The added id must differ from theirs,
             // since an item already present is no addition and would not reach the cap.
             d.live_lists.push_back({1, "L", {}, std::vector<zx::LiveListItem>(10000)});
         },
         [](auto& d) { return zx::Result<void>(zx::live_list_add_item(d, 1, item(123456)).take_error()); },
         "Trop d'items dans une liste Live : 10001 > 10000"},
        {"10001 items set",
         [](auto& d) {
             // Setting replaces the items, so the size of the new vector is what meets the cap,
             // not what the list held before.
             d.live_lists.push_back({1, "L"});
         },
         [](auto& d) { return zx::live_list_set_items(d, 1, std::vector<zx::LiveListItem>(10001)); },
         "Trop d'items dans une liste Live : 10001 > 10000"},
    };
    for (const auto& c : cases) {
        CategoriesData d;
        c.fill(d);
        auto r = c.change(d);
        // Success is turned into "", which lets one comparison serve both the accepted and the
        // refused cases.
        EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error) << c.what;
    }
}

TEST(CategoriesChanges, LiveListIdsNamesAndOrder) {
    CategoriesData d;
    // The first list of an empty document gets id 1, and the name is trimmed at both ends before
    // it is stored.
    EXPECT_EQ(*zx::live_list_create(d, "  Sport  ", std::string("⚽")), 1u);
    EXPECT_EQ(d.live_lists[0].name, "Sport");
    // U+00A0, the no-break space, counts as blank along with the space and the tab, so nothing is
    // left of this name.
    EXPECT_EQ(zx::live_list_create(d, " \t\u00a0", {}).error(), "Nom de liste vide");

    d.live_lists = {{1, "a"}, {5, "b"}};
    // The new id is the largest plus one: 5 + 1 = 6. The gap from 2 to 4 is not filled.
    EXPECT_EQ(*zx::live_list_create(d, "c", {}), 6u);
    ASSERT_TRUE(zx::live_list_delete(d, 6).ok());
    EXPECT_EQ(*zx::live_list_create(d, "c", {}), 6u) << "the largest id is free again";
    ASSERT_TRUE(zx::live_list_delete(d, 1).ok());
    // Deleting 1 frees a small id, but the largest is still 6, so the next is 7.
    EXPECT_EQ(*zx::live_list_create(d, "d", {}), 7u);
    EXPECT_EQ(zx::live_list_delete(d, 1).error(), "Liste introuvable : 1");

    // The largest id leaves no room above it: the smallest free one is taken.
    d.live_lists = {{1, "a"}, {2, "b"}, {UINT64_MAX, "c"}, {4, "d"}};
    // Adding one to UINT64_MAX would wrap to 0, so the search goes up from 1 instead: 1 and 2 are
    // taken, 3 is free.
    EXPECT_EQ(zx::live_list_next_id(d.live_lists), 3u);
    d.live_lists = {{UINT64_MAX, "only"}};
    // The search starts at 1, so 0 is not handed out even when nothing else is in use.
    EXPECT_EQ(zx::live_list_next_id(d.live_lists), 1u);

    d.live_lists = {{1, "a", std::string("i")}};
    EXPECT_EQ(zx::live_list_rename(d, 9, "x", {}).error(), "Liste introuvable : 9");
    EXPECT_EQ(zx::live_list_rename(d, 9, " ", {}).error(), "Nom de liste vide") << "the name is checked first";
    ASSERT_TRUE(zx::live_list_rename(d, 1, " b ", std::nullopt).ok());
    EXPECT_EQ(d.live_lists[0].name, "b");
    EXPECT_FALSE(d.live_lists[0].icon.has_value()) << "a null icon removes it";

    struct Reorder {
        std::vector<uint64_t> ids;
        std::string after;
    };
    // Lists that are not named come after the named ones in their former order, so {3, 1} gives 3
    // 1 2. In {2, 9, 3, 2} the last place of id 2 is after 3, and the unnamed 1 comes last.
    const Reorder reorders[] = {
        {{3, 1}, "3 1 2 "},
        {{}, "1 2 3 "},
        {{2, 9, 3, 2}, "3 2 1 "},  // the last position of a repeated id counts; unknown ids are ignored
    };
    for (const auto& r : reorders) {
        d.live_lists = {{1, "a"}, {2, "b"}, {3, "c"}};
        zx::live_list_reorder(d, r.ids);
        EXPECT_EQ(list_ids(d), r.after);
    }
    // Two lists share id 1, so they get the same position: 3 comes first, then "a" and "c" in
    // their old order, then 2. An unstable sort could swap "a" and "c".
    d.live_lists = {{1, "a"}, {2, "b"}, {1, "c"}, {3, "d"}};
    zx::live_list_reorder(d, {3, 1});
    EXPECT_EQ(d.live_lists[1].name, "a");
    EXPECT_EQ(d.live_lists[2].name, "c") << "lists of one position keep their order";
}

TEST(CategoriesChanges, LiveListItems) {
    CategoriesData d;
    d.live_lists = {{1, "a"}};
    // The boolean says whether the document changed. The concurrent test below hands it straight
    // to categories_update as the answer of its callback.
    EXPECT_EQ(*zx::live_list_add_item(d, 1, item(5)), true);
    EXPECT_EQ(*zx::live_list_add_item(d, 1, item(5)), false) << "already there: nothing to write";
    EXPECT_EQ(zx::live_list_add_item(d, 2, item(5)).error(), "Liste introuvable : 2");
    // Setting the items does not fold duplicates, unlike adding one at a time: both items with
    // stream 7 are stored.
    ASSERT_TRUE(zx::live_list_set_items(d, 1, {item(7), item(7), item(8)}).ok());
    EXPECT_EQ(d.live_lists[0].items.size(), 3u);
    // Removal takes out each item with that stream, so of 7, 7, 8 only 8 is left.
    ASSERT_TRUE(zx::live_list_remove_item(d, 1, 7).ok());
    ASSERT_EQ(d.live_lists[0].items.size(), 1u);
    EXPECT_EQ(d.live_lists[0].items[0].stream_id, 8u);
    ASSERT_TRUE(zx::live_list_remove_item(d, 1, 42).ok());
}

// 32 threads at once, each changing its own part of the document through a read-change-write:
// with the lock held from read to write no change is lost.
TEST(CategoriesChanges, ConcurrentChangesLoseNothing) {
    zx::test::CategoriesFixture f;
    // The shared list must be in the file before the threads start, because case 2 adds to list 1
    // and would otherwise fail as not found. Returning true asks for the document to be written.
    ASSERT_TRUE(zx::categories_update(f.folder, [](CategoriesData& d) -> zx::Result<bool> {
                    d.live_lists = {{1, "shared"}};
                    return true;
                }).ok());
    constexpr int kThreads = 32, kRounds = 4;
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int t = 0; t < kThreads; ++t) {
        // The loop goes on changing t, so the thread needs its own copy. The other captures are
        // references, which stay valid because the threads are joined before the test ends.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // With 4 rounds n runs from 0 to 127 without repeats, and n % 4 equals r, so each
                // thread makes each of the four kinds of change once.
                const uint64_t n = t * kRounds + r;
                auto change = [n](CategoriesData& d) -> zx::Result<bool> {
                    switch (n % 4) {
                    case 0:
                        ZX_TRY_VOID(zx::categories_set_override(d, "live", std::to_string(n), {true, ""}));
                        break;
                    case 1:
                        ZX_TRY_VOID(zx::categories_set_stream_hidden(d, "c", n, true));
                        break;
                    case 2:
                        return zx::live_list_add_item(d, 1, item(n));
                    default:
                        // The new id depends on the lists present at that moment. Two threads
                        // reading the same state would pick the same id, and one list would be
                        // lost on writing.
                        ZX_TRY(zx::live_list_create(d, "list " + std::to_string(n), {}));
                    }
                    return true;
                };
                // Failures are counted in an atomic and checked once on the main thread after the
                // joins.
                if (!zx::categories_update(f.folder, change).ok()) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    const CategoriesData d = zx::categories_load(f.folder);
    // 32 threads times 4 rounds, divided by 4 kinds of change, is 32 of each kind.
    const size_t each = kThreads * kRounds / 4;
    EXPECT_EQ(d.live.size(), each);
    EXPECT_EQ(d.hidden_streams.at("c").size(), each);
    EXPECT_EQ(d.live_lists.at(0).items.size(), each);
    // The seeded list plus the 32 created ones makes 33.
    EXPECT_EQ(d.live_lists.size(), 1 + each);
}
