/*
 * Checks how one text is read from a language table and how the interface language is chosen.
 * Hand-written tables probe the refusals of page_text, the embedded tables prove the window title
 * of each listed language, and the last test runs the two steps of the choice:
 * environment_language picks from the names the desktop offers, and interface_language sets a
 * stored choice against that result.
 */
#include "shell/page_texts.h"

#include <gtest/gtest.h>

#include <map>

#include "player/video_window.h"

using namespace zx;

namespace {

class TableAssets final : public AssetSource {
public:
    std::map<std::string, std::string, std::less<>> files;
    std::optional<std::string> get(std::string_view key) const override {
        auto it = files.find(key);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> policy_digests(std::string_view) const override { return {}; }
};

TEST(PageTexts, ReadsOneTextOfOneLanguageTable) {
    TableAssets assets;
    // The tables for "x" and "EN" do exist and hold the text, so their refusal below comes from
    // the form of the language name and not from a missing file.
    assets.files["/i18n/en.json"] = R"({"_meta":{"code":"en"},"a.title":"Player","a.empty":"","a.number":3})";
    assets.files["/i18n/de.json"] = "<!DOCTYPE html>";
    assets.files["/i18n/x.json"] = R"({"a.title":"x"})";
    assets.files["/i18n/EN.json"] = R"({"a.title":"x"})";
    struct Case {
        const char* lang;
        const char* key;
        std::optional<std::string> want;
    };
    // Only a non-empty string counts as a text: an empty one, a number and an object all answer
    // like a missing key. "../i18n/en" is refused although the path would lead back to the English
    // table.
    const Case cases[] = {
        {"en", "a.title", "Player"},
        {"en", "a.missing", std::nullopt},
        {"en", "a.empty", std::nullopt},
        {"en", "a.number", std::nullopt},
        {"en", "_meta", std::nullopt},
        {"de", "a.title", std::nullopt},  // not JSON
        {"it", "a.title", std::nullopt},  // no table
        {"EN", "a.title", std::nullopt},
        {"x", "a.title", std::nullopt},
        {"../i18n/en", "a.title", std::nullopt},
        {"", "a.title", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(page_text(assets, c.lang, c.key), c.want) << c.lang << " " << c.key;
}

// The pages' own tables: the video window's title in each language, French as the program's default.
TEST(PageTexts, TheVideoWindowTitleOfEveryLanguage) {
    // These are the tables built into the program. The French row compares with kVideoWindowTitle,
    // so the constant and the French table have to be changed together.
    EmbeddedAssets assets;
    const std::map<std::string, std::string> want = {
        {"fr", kVideoWindowTitle},
        {"en", "Zephyrix Desktop — Player"},
        {"de", "Zephyrix Desktop — Player"},
        {"es", "Zephyrix Desktop — Reproductor"},
        {"it", "Zephyrix Desktop — Lettore"},
        {"pt", "Zephyrix Desktop — Leitor"},
        {"ru", "Zephyrix Desktop — Проигрыватель"},
    };
    for (const auto& [lang, title] : want) EXPECT_EQ(page_text(assets, lang, "player.window_title"), title) << lang;
}

}  // namespace

// One rule for the pages and the back end: the stored language when it has a table, else the
// environment's first language that has one, else English.
TEST(PageTexts, TheInterfaceLanguageIsDecidedAsThePagesDecideIt) {
    struct EnvCase {
        std::vector<std::string> names;
        const char* want;
    };
    // Names are tried in order. With nl_NL, nl, it_IT, it, the first two have no table and Italian
    // wins before "C" is reached. Region and encoding are ignored and so is case here: "FR_fr"
    // gives "fr".
    const EnvCase env_cases[] = {
        {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, "de"},
        {{"en_US.UTF-8", "en_US", "en", "C"}, "en"},
        {{"pt_BR", "pt", "C"}, "pt"},
        {{"sr_RS@latin", "sr", "C"}, "en"},
        {{"nl_NL", "nl", "it_IT", "it", "C"}, "it"},  // LANGUAGE=nl:it
        {{"FR_fr"}, "fr"},
        {{"C.UTF-8", "C"}, "en"},
        {{"POSIX"}, "en"},
        {{}, "en"},
    };
    // The label needs the empty check because front() on an empty vector is undefined.
    for (const auto& c : env_cases)
        EXPECT_EQ(environment_language(c.names), c.want) << (c.names.empty() ? "(none)" : c.names.front());

    // A stored value is taken only as an exact table name: "", "EN", "nl" and "../fr" all give way
    // to the environment. The environment is checked as well, so "xx" ends at English.
    struct Case {
        std::optional<std::string> stored;
        const char* environment;
        const char* want;
    };
    // "Skip" in the wizard stores nothing: an English desktop stays English.
    const Case cases[] = {
        {"de", "en", "de"}, {std::nullopt, "en", "en"}, {std::nullopt, "ru", "ru"}, {"", "es", "es"},
        {"nl", "it", "it"}, {"EN", "pt", "pt"},         {"../fr", "de", "de"},      {std::nullopt, "xx", "en"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(interface_language(c.stored, c.environment), c.want) << c.stored.value_or("(none)");
}
