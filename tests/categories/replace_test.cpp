// The whole-document replace: every cap at its value and one past it, the order of the checks,
// and what the command writes or keeps.

#include "categories/limits.h"

#include <gtest/gtest.h>

#include <functional>

#include "categories/categories.h"
#include "categories/categories_commands.h"
#include "support/app_fixture.h"

using zx::CategoriesData;

namespace {

// Each 'a' is one byte, so n is the exact size that a cap in bytes sees.
std::string bytes(size_t n) { return std::string(n, 'a'); }
// Each "é" takes two bytes in UTF-8, so n characters give 2n bytes. This tells a cap counted in
// bytes from one counted in characters.
std::string two_byte_chars(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "é";
    return s;
}

// The keys "0" to n-1 are distinct, so an empty map ends with exactly n entries. With repeated
// keys the map would stay below the count a case needs.
void overrides(zx::OverrideMap& map, size_t n) {
    for (size_t i = 0; i < n; ++i) map[std::to_string(i)] = {true, ""};
}
// The stream ids start again at 0 in each category, so the total is categories times per_category
// entries although the ids repeat. With 11 and 5000 that is 55000 entries but only 5000 different
// ids, and the expected message says 55000: the total counts entries.
void hidden(CategoriesData& d, size_t categories, size_t per_category) {
    for (size_t c = 0; c < categories; ++c) {
        auto& ids = d.hidden_streams[std::to_string(c)];
        for (size_t i = 0; i < per_category; ++i) ids.push_back(i);
    }
}
// Ids run from 1 to n and the name is short, so the number of lists is the only cap such a
// document can pass.
void lists(CategoriesData& d, size_t n) {
    for (size_t i = 0; i < n; ++i) d.live_lists.push_back(zx::LiveList{i + 1, "L"});
}
// Returns n equal copies. The default affix and type are both accepted, so a case that passes only
// a count can fail on nothing but that count, and equal rules are not refused as duplicates.
std::vector<zx::RenameRule> rules(size_t n, const std::string& affix = "FR ", const std::string& type = "prefix") {
    return std::vector<zx::RenameRule>(n, zx::RenameRule{affix, type});
}

}  // namespace

// Each row fills an empty document and compares the whole error text, counts included. A row at
// the cap must pass and its neighbour just past it must fail, so a limit moved by one in either
// direction breaks one of the two.
TEST(CategoriesReplace, EveryCapAtItsValueAndOnePast) {
    struct Case {
        const char* what;
        std::function<void(CategoriesData&)> fill;
        std::string error;  // "" = accepted
    };
    const Case cases[] = {
        {"version 1", [](auto& d) { d.version = 1; }, ""},
        {"version 0, other caps broken too",
         [](auto& d) {
             // Two faults at once: the 10001 overrides would also be refused, but the version
             // message is expected, so the version has to be checked first.
             d.version = 0;
             overrides(d.movie, 10001);
         },
         "Version de schema inconnue : 0 (attendu 1..=1)"},
        {"version 2", [](auto& d) { d.version = 2; }, "Version de schema inconnue : 2 (attendu 1..=1)"},

        {"10000 film overrides", [](auto& d) { overrides(d.movie, 10000); }, ""},
        {"10001 film overrides", [](auto& d) { overrides(d.movie, 10001); },
         "Trop de catégories movie : 10001 > 10000"},
        {"override key of 500 bytes",
         [](auto& d) {
             d.live[bytes(500)] = {true, ""};
         },
         ""},
        {"override key of 501 bytes",
         [](auto& d) {
             d.live[bytes(501)] = {true, ""};
         },
         "Chaîne trop longue dans overrides live"},
        {"name of 250 two-byte characters",
         [](auto& d) {
             // 250 characters of two bytes make 500 bytes, which is exactly the cap.
             d.series["1"] = {false, two_byte_chars(250)};
         },
         ""},
        {"name of 251 two-byte characters",
         [](auto& d) {
             // 251 characters make 502 bytes. Counted in characters the name would be far below
             // 500, so this refusal holds only while the length is taken in bytes.
             d.series["1"] = {false, two_byte_chars(251)};
         },
         "Chaîne trop longue dans overrides series"},
        {"override carrying nothing",
         [](auto& d) {
             // Neither hidden nor renamed: the check lets such an entry through instead of calling
             // it invalid.
             d.live["1"] = {false, ""};
         },
         ""},

        {"hidden-streams key of 500 bytes", [](auto& d) { d.hidden_streams[bytes(500)] = {1}; }, ""},
        {"hidden-streams key of 501 bytes", [](auto& d) { d.hidden_streams[bytes(501)] = {1}; },
         "category_id trop long dans hidden_streams"},
        {"5000 hidden in one category", [](auto& d) { hidden(d, 1, 5000); }, ""},
        {"5001 hidden in one category", [](auto& d) { hidden(d, 1, 5001); },
         "Trop de chaînes masquées dans une catégorie : 5001 > 5000"},
        {"50000 hidden in all", [](auto& d) { hidden(d, 10, 5000); }, ""},
        {"55000 hidden in all", [](auto& d) { hidden(d, 11, 5000); },
         "Trop de chaînes masquées au total : 55000 > 50000"},

        {"100 live lists", [](auto& d) { lists(d, 100); }, ""},
        {"101 live lists, one protected",
         [](auto& d) {
             // The message must say 101, so a protected list counts towards the cap even though
             // the command later drops it when it stores the document.
             lists(d, 101);
             d.live_lists[0].is_protected = true;
         },
         "Trop de listes Live custom : 101 > 100"},
        {"list name of 500 bytes",
         [](auto& d) {
             d.live_lists.push_back({1, bytes(500)});
         },
         ""},
        {"protected list name of 501 bytes",
         [](auto& d) {
             // The last member marks the list as protected, which does not exempt its name from
             // the length cap.
             d.live_lists.push_back({1, bytes(501), {}, {}, true});
         },
         "Nom de liste Live trop long"},
        {"10000 items",
         [](auto& d) {
             // The items are default-constructed, so this case also relies on the check not
             // refusing an item for being empty.
             d.live_lists.push_back({1, "L", {}, std::vector<zx::LiveListItem>(10000)});
         },
         ""},
        {"10001 items",
         [](auto& d) {
             d.live_lists.push_back({1, "L", {}, std::vector<zx::LiveListItem>(10001)});
         },
         "Trop d'items dans une liste Live : 10001 > 10000"},

        {"rename key of 500 bytes", [](auto& d) { d.live_rename_rules[bytes(500)] = rules(1); }, ""},
        {"rename key of 501 bytes", [](auto& d) { d.live_rename_rules[bytes(501)] = rules(1); },
         "category_id trop long dans live_rename_rules"},
        {"100 rules", [](auto& d) { d.live_rename_rules["1"] = rules(100); }, ""},
        {"101 rules", [](auto& d) { d.live_rename_rules["1"] = rules(101); },
         "Trop de règles de rename pour une catégorie : 101 > 100"},
        {"affix of 64 bytes", [](auto& d) { d.live_rename_rules["1"] = rules(1, bytes(64), "suffix"); }, ""},
        {"affix of 65 bytes", [](auto& d) { d.live_rename_rules["1"] = rules(1, bytes(65)); },
         "Affix de rename trop long"},
        {"type with a capital", [](auto& d) { d.live_rename_rules["1"] = rules(1, "FR", "Prefix"); },
         "Type de règle invalide : Prefix"},
        {"bad type before a long affix",
         [](auto& d) {
             // The faults sit in two different rules. The bad type of the first one must be
             // reported, not the 65-byte affix of the second.
             d.live_rename_rules["1"] = {{"FR", "x"}, {bytes(65), "prefix"}};
         },
         "Type de règle invalide : x"},

        {"order under another key", [](auto& d) { d.order["favorites"] = {"1"}; }, "Kind d'ordre inconnu : favorites"},
        {"10000 ordered ids of any length",
         [](auto& d) { d.order["live"] = std::vector<std::string>(10000, bytes(600)); }, ""},
        {"10001 ordered ids", [](auto& d) { d.order["series"] = std::vector<std::string>(10001, "1"); },
         "Trop d'entrées d'ordre pour series : 10001 > 10000"},

        {"stream-order key of 500 bytes", [](auto& d) { d.live_stream_order[bytes(500)] = {1}; }, ""},
        {"stream-order key of 501 bytes", [](auto& d) { d.live_stream_order[bytes(501)] = {1}; },
         "category_id trop long dans live_stream_order"},
        {"5000 ordered streams", [](auto& d) { d.live_stream_order["1"] = std::vector<uint64_t>(5000, 1); }, ""},
        {"5001 ordered streams", [](auto& d) { d.live_stream_order["1"] = std::vector<uint64_t>(5001, 1); },
         "Trop d'entrées d'ordre stream pour une catégorie : 5001 > 5000"},

        {"200 tokens of 32 bytes in each list",
         [](auto& d) {
             // Both lists are full, 400 tokens together, and still accepted: the cap of 200
             // applies to each list and not to their sum. Repeated tokens are accepted too.
             d.clean.extra_paren.assign(200, bytes(32));
             d.clean.extra_bare.assign(200, bytes(32));
         },
         ""},
        {"201 bare tokens", [](auto& d) { d.clean.extra_bare.assign(201, "VIP"); },
         "Trop de tokens auto-clean (max 200)"},
        {"a token of 33 bytes",
         [](auto& d) {
             // The long token comes second, so a check that looked only at the first would miss
             // it.
             d.clean.extra_bare = {"VIP", bytes(33)};
         },
         "Token auto-clean trop long"},

        {"lists are checked before rules",
         [](auto& d) {
             lists(d, 101);
             d.live_rename_rules["1"] = rules(101);
         },
         "Trop de listes Live custom : 101 > 100"},
        {"overrides are checked before hidden streams",
         [](auto& d) {
             // The hidden streams are filled first but the override error is expected: the order
             // of the checks decides, not the order in which the document was built.
             hidden(d, 1, 5001);
             d.live[bytes(501)] = {true, ""};
         },
         "Chaîne trop longue dans overrides live"},
    };
    // A new document for each row keeps one case's content from adding to the counts of the next.
    for (const auto& c : cases) {
        CategoriesData d;
        c.fill(d);
        auto checked = zx::categories_check_document(d);
        // error() is read only after ok() is false; an accepted document becomes the empty string,
        // to match the table. EXPECT lets the remaining rows run, and c.what names the one that
        // failed.
        EXPECT_EQ(checked.ok() ? std::string() : checked.error(), c.error) << c.what;
    }
}

TEST(CategoriesReplace, CommandWritesTheArgumentOrNothing) {
    zx::test::AppFixture f{zx::register_categories_commands};
    const auto file = f.app.paths.data_dir / "categories.json";
    // Creating a list first gives the file some content, so a refusal that wrote anything would
    // show in the comparison below.
    ASSERT_TRUE(f.invoke("live_list_create", R"({"name":"Mine"})").ok);

    // A refused document or argument leaves the file as it was.
    const std::string before = zx::test::read_file(file);
    struct Refusal {
        std::string args, error;
    };
    // The first two rows are readable documents refused by the checks, with the bare message. The
    // other three fail while the argument is read, so their text names the command and the path to
    // the bad member. An unknown order key is refused even when its list is empty.
    const Refusal refusals[] = {
        {R"({"data":{"version":2}})", "Version de schema inconnue : 2 (attendu 1..=1)"},
        {R"({"data":{"order":{"favorites":[]}}})", "Kind d'ordre inconnu : favorites"},
        {R"({"data":{"liveLists":[{"id":1}]}})",
         "invalid args `data` for command `categories_replace_all`: `liveLists`: missing field `name`"},
        {R"({"data":{"live":{"1":{"hidden":"yes"}}}})",
         "invalid args `data` for command `categories_replace_all`: `live`: `hidden`: invalid type: string \"yes\", "
         "expected a boolean"},
        {R"({})",
         "invalid args `data` for command `categories_replace_all`: command categories_replace_all missing "
         "required key data"},
    };
    // The file is compared after each refusal, so a failure points to the arguments that caused
    // the write.
    for (const auto& r : refusals) {
        EXPECT_EQ(f.invoke("categories_replace_all", r.args).error, r.error) << r.args;
        EXPECT_EQ(zx::test::read_file(file), before) << r.args;
    }

    // Accepted: no version reads as 1, a missing member is its default (the user's list is
    // gone), protected lists are dropped, an override carrying nothing is stored as given.
    auto replaced = f.invoke("categories_replace_all",
                             R"({"data":{"live":{"9":{"hidden":false,"customName":""}},"liveLists":[)"
                             R"({"id":4,"name":"kept","protected":false},{"id":5,"name":"p","protected":true}]}})");
    ASSERT_TRUE(replaced.ok) << replaced.error;
    EXPECT_TRUE(replaced.value.is_null());
    // Reads the result back through the public command, so storing and loading are both covered.
    auto all = f.invoke("categories_get_all").value;
    // Comparing the dumped text also fixes the member names and shows that the empty override was
    // not pruned.
    EXPECT_EQ(all["live"].dump(), R"({"9":{"hidden":false,"customName":""}})");
    EXPECT_EQ(all["liveLists"].size(), 1u);
    // The id is stored as sent: 4 stays 4 and is not renumbered, though it is now the only list.
    EXPECT_EQ(all["liveLists"][0]["id"], 4);
    EXPECT_EQ(all["version"], 1);
}
