/*
 * Checks the cleaning of one channel's programme list (order, duplicates, overlaps, the cap of
 * 400) and the two settings turned into seconds. make builds programmes from short literals, the
 * cleaning changes the list in place, and view reduces it again, so that only start, stop and
 * title are compared.
 */
#include <gtest/gtest.h>

#include "guide/xmltv_load.h"

namespace zx {
namespace {

struct P {
    int64_t start, stop;
    std::string title;
    bool operator==(const P&) const = default;
};

std::vector<GuideProgram> make(const std::vector<P>& list) {
    std::vector<GuideProgram> out;
    for (const auto& p : list) out.push_back(GuideProgram{"", p.start, p.stop, p.title, ""});
    return out;
}

std::vector<P> view(const std::vector<GuideProgram>& list) {
    std::vector<P> out;
    for (const auto& p : list) out.push_back(P{p.start, p.stop, p.title});
    return out;
}

// GoogleTest finds this through P's namespace and uses it to print readable lists when a
// comparison fails.
void PrintTo(const P& p, std::ostream* os) { *os << "{" << p.start << "," << p.stop << "," << p.title << "}"; }

TEST(XmltvClean, Table) {
    const int64_t h = 3600;
    struct Case {
        const char* name;
        std::vector<P> in;
        std::vector<P> out;
    };
    // Times are seconds. Titles are compared without a live prefix, whatever its case, and with
    // runs of spaces folded. Equal titles starting at most 300 s apart are duplicates: the
    // prefixed one, the shorter one or, if alike, the later one goes. Other overlaps cut the
    // earlier programme at the next start, or drop a contained one.
    const Case cases[] = {
        {"sorted by start, stable", {{20, 30, "b"}, {0, 10, "a"}}, {{0, 10, "a"}, {20, 30, "b"}}},
        {"duplicate 300 s apart: live prefix goes",
         {{0, 3000, "LIVE: Match"}, {300, 3300, "Match"}},
         {{300, 3300, "Match"}}},
        {"duplicate 300 s apart, prefix on the later one",
         {{0, 3000, "Match"}, {300, 3300, "live :  Match"}},
         {{0, 3000, "Match"}}},
        {"301 s apart both stay, overlap cuts the first",
         {{0, 3000, "LIVE: Match"}, {301, 3301, "Match"}},
         {{0, 301, "LIVE: Match"}, {301, 3301, "Match"}}},
        {"same start, same title, same length: the later goes",
         {{0, 100, "News  24"}, {0, 100, "News 24 "}},
         {{0, 100, "News  24"}}},
        {"same start, shorter goes", {{0, 50, "N"}, {0, 100, "N"}}, {{0, 100, "N"}}},
        {"case differs: not duplicates, the overlap rule decides",
         {{0, 100, "News"}, {0, 100, "NEWS"}},
         {{0, 100, "News"}}},
        {"overlap: previous cut",
         {{10 * h, 11 * h, "a"}, {10 * h + 1800, 12 * h, "b"}},
         {{10 * h, 10 * h + 1800, "a"}, {10 * h + 1800, 12 * h, "b"}}},
        {"overlap: contained one goes", {{10 * h, 12 * h, "a"}, {10 * h + 1800, 11 * h, "b"}}, {{10 * h, 12 * h, "a"}}},
        {"contained ones go one after another, then the next is compared",
         {{0, 1000, "a"}, {100, 200, "b"}, {300, 400, "c"}, {900, 1500, "d"}},
         {{0, 900, "a"}, {900, 1500, "d"}}},
        {"a removed duplicate is passed over", {{0, 100, "x"}, {10, 100, "LIVE: x"}, {20, 200, "x"}}, {{20, 200, "x"}}},
    };
    for (const auto& c : cases) {
        auto list = make(c.in);
        xmltv_clean_channel(list);
        EXPECT_EQ(view(list), c.out) << c.name;
    }
}

TEST(XmltvClean, KeepsTheLatest400) {
    std::vector<P> in;
    // Back to back and newest first, so the list needs sorting but nothing overlaps. Of 450
    // programmes the 50 earliest go: the first left starts at 50 × 100 = 5,000.
    for (int i = 449; i >= 0; --i) in.push_back(P{i * 100, i * 100 + 100, "p" + std::to_string(i)});
    auto list = make(in);
    xmltv_clean_channel(list);
    ASSERT_EQ(list.size(), 400u);
    EXPECT_EQ(list.front().start, 5000);
    EXPECT_EQ(list.back().start, 44900);
}

TEST(XmltvDerived, RetentionAndOffset) {
    EXPECT_EQ(xmltv_retention_seconds(30), 30 * 86400);
    EXPECT_EQ(xmltv_retention_seconds(1), 86400);
    // Outside 1 to 30 days, or without a value, retention falls back to 7 × 86,400 = 604,800.
    for (auto days :
         {std::optional<int64_t>(31), std::optional<int64_t>(0), std::optional<int64_t>(-1), std::optional<int64_t>()})
        EXPECT_EQ(xmltv_retention_seconds(days), 604800);
    EXPECT_EQ(xmltv_offset_seconds(12), 43200);
    EXPECT_EQ(xmltv_offset_seconds(-12), -43200);
    // Beyond 12 hours either way the offset is dropped, not clamped to 43,200.
    EXPECT_EQ(xmltv_offset_seconds(13), 0);
    EXPECT_EQ(xmltv_offset_seconds(-13), 0);
    EXPECT_EQ(xmltv_offset_seconds(std::nullopt), 0);
}

}  // namespace
}  // namespace zx
