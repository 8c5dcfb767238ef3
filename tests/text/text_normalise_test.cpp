#include <gtest/gtest.h>

#include "text/text_normalise.h"

namespace zx {
namespace {

TEST(ChannelNameKey, Table) {
    struct Case {
        const char* name;
        const char* key;
    } cases[] = {
        {"TF1 HD (FR)", "tf1"},
        {"Chérie 25", "cherie 25"},
        {"Canal+ Sport", "canal sport"},
        {"FR|TF1", "frtf1"},  // the bar leaves no space
        {"★ M6 ★", "m6"},
        {"HD", ""},
        {"TF1 HD HD", "tf1 hd"},  // the second tag shares its space with the first
        {"BBC One FHD HEVC h265 H264 4K UHD SD", "bbc one"},
        {"HDMI Channel", "hdmi channel"},                                          // tags only as whole words
        {"\xF0\x9F\x94\xB4 Sport 1 \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "sport 1"},  // emoji go without a space
        {"ARTE [multi] {x} (a (b) c) end", "arte end"},
        {"Close) Open (never closed", "close open"},
        {"Ça va • Très BIEN", "ca va tres bien"},
        {"ŁÓDŹ TV", "łodz tv"},  // the stroke is not a combining mark
        {"ΣΚΑΪ", "σκαι"},
        {"Россия 1", "россия 1"},
        {"Straße", "straße"},
        {"İstanbul", "istanbul"},  // full lower-case mapping, then the dot goes
        {"Ⅻ ½", "ⅻ ½"},            // numbers of every kind stay
        {"  a\t\tb--c  ", "a b c"},
        {"[]  ()", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_channel_name(c.name), c.key) << c.name;
}

TEST(UnicodeLower, WholeText) {
    EXPECT_EQ(unicode_lower("TF1.FR"), "tf1.fr");
    EXPECT_EQ(unicode_lower("ÉCRAN İ"), "écran i\xCC\x87");
    EXPECT_EQ(unicode_lower("ΟΔΟΣ"), "οδος");  // final sigma in context
}

TEST(UnicodeUpperFirst, FirstCharacterOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"the pilot", "The pilot"}, {"élan vital", "Élan vital"},  // two bytes
        {"ßeta", "SSeta"},                                         // the full mapping gives two characters
        {"ǆungla", "Ǆungla"},                                      // upper case, not title case
        {"1 up", "1 up"},           {"", ""},
        {"\xC3 x", "\xC3 x"},  // not UTF-8: unchanged
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(unicode_upper_first(in), out) << in;
}

TEST(JaroWinkler, KnownValues) {
    struct Case {
        const char* a;
        const char* b;
        double expected;
    } cases[] = {
        {"martha", "marhta", 0.961111},
        {"dwayne", "duane", 0.84},
        {"dixon", "dicksonx", 0.813333},
        {"abc", "abc", 1.0},
        {"abc", "xyz", 0.0},
        {"a", "a", 1.0},
        {"ab", "ba", 0.0},             // window 0: nothing lines up
        {"crate", "trace", 0.733333},  // Jaro above 0.7 but no common prefix
        {"écran", "ecran", 0.866667},  // characters, not bytes
    };
    for (const auto& c : cases) EXPECT_NEAR(jaro_winkler(c.a, c.b), c.expected, 1e-5) << c.a << " / " << c.b;
    // Below a Jaro similarity of 0.7 the common prefix adds nothing.
    EXPECT_NEAR(jaro_winkler("abcdwxyz", "abcdefgh"), (0.5 + 0.5 + 1.0) / 3.0, 1e-9);
}

}  // namespace
}  // namespace zx
