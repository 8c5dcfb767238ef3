// The document applied to provider category lists, as the remote control serves them.

#include <gtest/gtest.h>

#include "categories/categories.h"

using zx::CategoriesData;
using zx::Category;

namespace {

// Keeps the given order and any repeated id, which the cases on duplicates depend on.
std::vector<Category> provider(std::initializer_list<std::pair<const char*, const char*>> entries) {
    std::vector<Category> out;
    for (const auto& [id, name] : entries) out.push_back(Category{id, name, nullptr});
    return out;
}

// Puts order, ids and names into one string. Each entry ends in a space, so expected texts do too,
// and an empty list gives "".
std::string shown(const std::vector<std::pair<std::string, std::string>>& list) {
    std::string out;
    for (const auto& [id, name] : list) out += id + ":" + name + " ";
    return out;
}

}  // namespace

TEST(CategoriesApply, ProviderListAsTheUserArrangedIt) {
    const auto p1357 = provider({{"1", "One"}, {"3", "Three"}, {"5", "Five"}, {"7", "Seven"}});
    struct Case {
        const char* what;
        std::vector<Category> categories;
        std::string kind;
        std::function<void(CategoriesData&)> fill;
        std::string expected;
    };
    const Case cases[] = {
        {"empty list", {}, "live", [](auto&) {}, ""},
        {"nothing customised", p1357, "movie", [](auto&) {}, "1:One 3:Three 5:Five 7:Seven "},
        {"saved order first", p1357, "movie",
         [](auto& d) {
             d.order["movie"] = {"7", "3"};
         },
         "7:Seven 3:Three 1:One 5:Five "},
        {"unknown ordered id skipped", p1357, "series",
         [](auto& d) {
             d.order["series"] = {"9", "3"};
         },
         "3:Three 1:One 5:Five 7:Seven "},
        {"hidden ordered id dropped", p1357, "live",
         [](auto& d) {
             d.order["live"] = {"3"};
             d.live["3"] = {true, "Shown?"};
         },
         "1:One 5:Five 7:Seven "},
        {"custom names trimmed; spaces only is no name", p1357, "live",
         [](auto& d) {
             d.live["1"] = {false, " \u00a0Uno\t"};
             d.live["5"] = {false, "   "};
         },
         "1:Uno 3:Three 5:Five 7:Seven "},
        {"an id given twice: once, first place, last name", provider({{"4", "A"}, {"2", "X"}, {"4", "B"}}), "live",
         [](auto&) {}, "4:B 2:X "},
        {"live-list ids in the order are skipped", p1357, "live",
         [](auto& d) {
             d.order["live"] = {"favlist_1", "5"};
         },
         "5:Five 1:One 3:Three 7:Seven "},
        {"another kind's order and overrides play no part", p1357, "movie",
         [](auto& d) {
             d.order["live"] = {"7"};
             d.live["1"] = {true, ""};
         },
         "1:One 3:Three 5:Five 7:Seven "},
        {"a repeated id in the order is placed once", p1357, "movie",
         [](auto& d) {
             d.order["movie"] = {"5", "1", "5"};
         },
         "5:Five 1:One 3:Three 7:Seven "},
        {"unknown kind", p1357, "vod", [](auto&) {}, ""},
    };
    for (const auto& c : cases) {
        // A new document for each row, so no order or override carries over to the next.
        CategoriesData d;
        c.fill(d);
        EXPECT_EQ(shown(zx::categories_apply_to_list(c.categories, c.kind, d)), c.expected) << c.what;
    }
}

TEST(CategoriesApply, VisibleNamesOfFilmsAndSeries) {
    CategoriesData d;
    // 1 is hidden and missing from the result, 2 takes its trimmed custom name, and 3, given
    // twice, keeps the later name D. The saved order cannot show, since the result is an unordered
    // map.
    d.movie = {{"1", {true, ""}}, {"2", {false, " Deux "}}};
    d.order["movie"] = {"3"};
    const auto names =
        zx::categories_visible_names(provider({{"1", "A"}, {"2", "B"}, {"3", "C"}, {"3", "D"}}), "movie", d);
    EXPECT_EQ(names, (std::unordered_map<std::string, std::string>{{"2", "Deux"}, {"3", "D"}}));
    // Category 1 is hidden only under movie, so the empty answer comes from the kind: live lists
    // get no names here.
    EXPECT_TRUE(zx::categories_visible_names(provider({{"1", "A"}}), "live", d).empty());
    EXPECT_TRUE(zx::categories_visible_names({}, "series", d).empty());
}
