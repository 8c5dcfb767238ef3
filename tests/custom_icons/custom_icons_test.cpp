/*
 * Runs the custom icon commands through an application fixture and checks both the JSON answers
 * and what is left on disk. The shared state is one folder in the data directory, with a
 * manifest.json that maps ids to names and times, and one .svg file per id. An id is computed from
 * the sanitised drawing, so adding the same drawing twice meets the same entry. Tests that need a
 * particular or damaged manifest write it before the first command that reads it.
 */
#include "custom_icons/custom_icons.h"

#include <gtest/gtest.h>

#include "custom_icons/custom_icons_commands.h"
#include "support/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using zx::json;
using zx::test::Answer;

// This input has no xmlns attribute and the stored form below has one. Expected ids must therefore
// be computed from kIconOut, since that is the text the id belongs to.
const std::string kIcon = R"(<svg viewBox="0 0 24 24"><path d="M1 1h22"/></svg>)";
const std::string kIconOut = R"(<svg viewBox="0 0 24 24" xmlns="http://www.w3.org/2000/svg"><path d="M1 1h22"/></svg>)";

// GoogleTest builds a new fixture object for each test, so no test sees the application object of
// another.
class CustomIcons : public ::testing::Test {
protected:
    // Building the arguments as JSON escapes the quotes and line breaks of the drawing, which
    // pasting the text into a string would not.
    Answer add(const std::string& name, const std::string& svg) {
        return fx.invoke("custom_icon_add", json{{"name", name}, {"svg", svg}}.dump());
    }
    fs::path dir() const { return fx.app.paths.data_dir / "custom-icons"; }
    std::string manifest() const { return zx::test::read_file(dir() / "manifest.json"); }
    // Creates the folder itself because no command may have run yet. It writes no .svg files, so
    // each entry counts as lost until the test adds its drawing.
    void write_manifest(const json& icons) {
        fs::create_directories(dir());
        zx::test::write_file(dir() / "manifest.json", json{{"icons", icons}}.dump());
    }

    zx::test::AppFixture fx{zx::register_custom_icons_commands};
};

// Listing may create the folder but must not write an empty manifest.
TEST_F(CustomIcons, FirstListCreatesTheFolderOnly) {
    auto list = fx.invoke("custom_icon_list");
    ASSERT_TRUE(list.ok) << list.error;
    EXPECT_EQ(list.value, json::array());
    EXPECT_TRUE(fs::is_directory(dir()));
    EXPECT_FALSE(fs::exists(dir() / "manifest.json"));
}

TEST_F(CustomIcons, AddStoresTheSanitisedIcon) {
    const auto now = static_cast<int64_t>(fx.clock->now_unix_ms());
    // The trailing bytes are U+2003, an em space, so trimming has to know Unicode white space and
    // not only ASCII blanks.
    auto added = add("  Maison \xe2\x80\x83", "\n " + kIcon + " \n");
    ASSERT_TRUE(added.ok) << added.error;
    const std::string id = zx::custom_icon_id(kIconOut);
    EXPECT_EQ(added.value.dump(), json({{"id", id}, {"name", "Maison"}, {"addedMs", now}, {"svg", kIconOut}}).dump());
    EXPECT_EQ(zx::test::read_file(dir() / (id + ".svg")), kIconOut);
    // Compares the exact file text: two-space indentation, name before addedMs, and no newline at
    // the end.
    EXPECT_EQ(manifest(), "{\n  \"icons\": {\n    \"" + id +
                              "\": {\n      \"name\": \"Maison\",\n"
                              "      \"addedMs\": " +
                              std::to_string(now) + "\n    }\n  }\n}");
    EXPECT_TRUE(zx::custom_icon_id_valid(id));

    // The same drawing again, later and under another name: one entry, first time kept.
    fx.clock->advance(std::chrono::seconds(5));
    auto again = add("Accueil", kIcon);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value["id"], id);
    EXPECT_EQ(again.value["addedMs"], now);
    auto list = fx.invoke("custom_icon_list");
    ASSERT_EQ(list.value.size(), 1u);
    EXPECT_EQ(list.value[0]["name"], "Accueil");

    auto renamed = fx.invoke("custom_icon_rename", json{{"id", id}, {"name", " Salon "}}.dump());
    ASSERT_TRUE(renamed.ok) << renamed.error;
    EXPECT_EQ(renamed.value["name"], "Salon");
    EXPECT_EQ(renamed.value["svg"], kIconOut);

    ASSERT_TRUE(fx.invoke("custom_icon_delete", json{{"id", id}}.dump()).ok);
    EXPECT_FALSE(fs::exists(dir() / (id + ".svg")));
    // Deleting the last icon leaves a manifest with an empty object, not a missing file.
    EXPECT_EQ(manifest(), "{\n  \"icons\": {}\n}");
}

TEST_F(CustomIcons, AddChecksInOrder) {
    std::string accents;
    // Sixty "é" are 120 bytes and accepted, while one more is refused below: the name limit is 60
    // characters, not bytes.
    for (int i = 0; i < 60; ++i) accents += "\xc3\xa9";
    // The tags alone take 26 bytes, so 65510 letters bring the drawing to exactly 65536.
    const size_t frame = std::string("<svg><title></title></svg>").size();
    const std::string svg_at_limit = "<svg><title>" + std::string(65536 - frame, 'a') + "</title></svg>";
    ASSERT_EQ(svg_at_limit.size(), 65536u);
    struct Case {
        std::string name, svg, error;  // error "" means accepted
    };
    // In the first row both values are bad and the name error wins. The padded drawing is 65539
    // bytes as sent and accepted, so size is measured after trimming. The row of 30000 '>' is only
    // 30026 bytes as sent, so its refusal cannot come from the input length; escaped at four bytes
    // each, those characters alone take 120000.
    const Case cases[] = {
        {"   ", "", "[i18n]custom_icons.error.empty_name"},
        {accents, kIcon, ""},
        {accents + "\xc3\xa9", kIcon, "[i18n]custom_icons.error.name_too_long"},
        {"n", " \n\t ", "[i18n]custom_icons.error.empty"},
        {"n", "  " + svg_at_limit + "\n", ""},
        {"n", svg_at_limit + "x", "[i18n]custom_icons.error.too_large"},
        {"n", "<svg><title>" + std::string(30000, '>') + "</title></svg>", "[i18n]custom_icons.error.too_large"},
        {"n", "<g/>", "[i18n]custom_icons.error.no_svg"},
        {"n", "<svg>", "[i18n]custom_icons.error.parse|unclosed"},
    };
    // All rows share one fixture, but they store only two different drawings, so the quota cannot
    // interfere.
    for (const auto& c : cases) {
        auto answer = add(c.name, c.svg);
        EXPECT_EQ(answer.ok ? "" : answer.error, c.error) << c.name.size() << " " << c.svg.size();
    }
    EXPECT_FALSE(add("n", "").ok);
    // A missing key is reported by name, unlike the empty drawing above, which reaches the
    // command's own checks.
    auto missing = fx.invoke("custom_icon_add", R"({"name":"n"})");
    EXPECT_NE(missing.error.find("missing required key svg"), std::string::npos) << missing.error;
}

TEST_F(CustomIcons, QuotaOfTwoHundred) {
    json icons = json::object();
    // Sixteen hex digits and the terminating zero.
    char id[17];
    for (int i = 0; i < 200; ++i) {
        snprintf(id, sizeof id, "%016x", i);
        icons[id] = {{"name", "icon " + std::to_string(i)}, {"addedMs", i}};
    }
    // None of these 200 entries has a drawing on disk, yet they fill the quota: adding counts
    // manifest entries and does not prune lost ones first.
    write_manifest(icons);
    auto answer = add("one more", kIcon);
    EXPECT_EQ(answer.error, "[i18n]custom_icons.error.quota_full");
    EXPECT_FALSE(fs::exists(dir() / (zx::custom_icon_id(kIconOut) + ".svg")));
}

TEST_F(CustomIcons, ListDropsLostFilesAndForeignIds) {
    // bb is written before aa with the same time, to show that the listing does not follow
    // manifest order. dd gets no file below and must disappear.
    write_manifest({
        {"00000000000000bb", {{"name", "b"}, {"addedMs", 5}}},
        {"00000000000000aa", {{"name", "a"}, {"addedMs", 5}}},
        {"00000000000000cc", {{"name", "c"}, {"addedMs", 1}}},
        {"00000000000000dd", {{"name", "gone"}}},
        {"../../outside", {{"name", "evil"}}},
    });
    for (const char* id : {"00000000000000aa", "00000000000000bb", "00000000000000cc"}) {
        zx::test::write_file(dir() / (std::string(id) + ".svg"), kIconOut);
    }
    zx::test::write_file(fx.app.paths.data_dir / "outside.svg", "not an icon");
    zx::test::write_file(dir() / "ffffffffffffffff.svg", kIconOut);  // not in the manifest

    auto list = fx.invoke("custom_icon_list");
    ASSERT_TRUE(list.ok) << list.error;
    std::vector<std::string> names;
    for (const auto& icon : list.value) names.push_back(icon["name"]);
    // The oldest comes first, c at 1; a and b tie at 5 and come out in id order, which here is
    // also name order.
    EXPECT_EQ(names, (std::vector<std::string>{"c", "a", "b"}));
    // Listing also rewrites the manifest: of the five entries only the three with a valid id and a
    // file remain.
    auto kept = zx::parse_json_strict(manifest());
    EXPECT_EQ(kept->value["icons"].size(), 3u);
    EXPECT_FALSE(kept->value["icons"].contains("../../outside"));
    EXPECT_TRUE(fs::exists(dir() / "ffffffffffffffff.svg"));
}

TEST_F(CustomIcons, RenameAndDeleteOfUnknownOrForeignIds) {
    // The foreign id is planted directly, and no list command is run first because listing would
    // drop the entry.
    write_manifest({{"../x", {{"name", "evil"}}}});
    zx::test::write_file(fx.app.paths.data_dir / "x.svg", "keep me");
    const std::string before = manifest();

    EXPECT_EQ(fx.invoke("custom_icon_rename", R"({"id":"0123456789abcdef","name":"n"})").error,
              "[i18n]custom_icons.error.unknown_id");
    EXPECT_EQ(fx.invoke("custom_icon_rename", R"({"id":"../x","name":"n"})").error,
              "[i18n]custom_icons.error.unknown_id");
    // With both the name and the id bad, the name error is expected, so the name is checked first.
    EXPECT_EQ(fx.invoke("custom_icon_rename", R"({"id":"../x","name":"  "})").error,
              "[i18n]custom_icons.error.empty_name");

    auto unknown = fx.invoke("custom_icon_delete", R"({"id":"0123456789abcdef"})");
    EXPECT_TRUE(unknown.ok);
    // The planted manifest is compact while the commands write indented text, so even a rewrite
    // with equal content would show here.
    EXPECT_EQ(manifest(), before) << "not rewritten";

    // From the icon folder "../x" leads to the x.svg planted above. The entry must go but that
    // file must stay.
    auto foreign = fx.invoke("custom_icon_delete", R"({"id":"../x"})");
    EXPECT_TRUE(foreign.ok);
    EXPECT_EQ(zx::test::read_file(fx.app.paths.data_dir / "x.svg"), "keep me");
    EXPECT_EQ(manifest(), "{\n  \"icons\": {}\n}");
}

TEST_F(CustomIcons, ManifestFaults) {
    fs::create_directories(dir());
    // A manifest of white space only reads as empty, not as a parse error.
    zx::test::write_file(dir() / "manifest.json", "  \n");
    EXPECT_EQ(fx.invoke("custom_icon_list").value, json::array());
    zx::test::write_file(dir() / "manifest.json", "{\"icons\":{\"0123456789abcdef\":{}}}");
    auto missing_name = fx.invoke("custom_icon_list");
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(missing_name.error.rfind("Parsing manifest : ", 0), 0u) << missing_name.error;
    zx::test::write_file(dir() / "manifest.json", "{");
    // Adding has to read the manifest too, so a broken one stops it with the same prefix.
    EXPECT_EQ(add("n", kIcon).error.rfind("Parsing manifest : ", 0), 0u);
}

}  // namespace
