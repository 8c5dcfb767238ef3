#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Utf8, FirstInvalidTable) {
    struct Case {
        std::string text;
        std::optional<size_t> bad;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"plain ascii", std::nullopt},
        {"d\xc3\xa9j\xc3\xa0", std::nullopt},   // déjà
        {"\xf0\x9f\x93\xba tv", std::nullopt},  // 4-byte emoji
        {"ok\xc3", 2},                          // truncated at the end
        {"\xc0\xaf", 0},                        // overlong
        {"a\xed\xa0\x80", 1},                   // surrogate
        {"ab\xf4\x90\x80\x80", 2},              // above U+10FFFF
        {"abc\xff", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(zx::utf8_first_invalid(c.text), c.bad) << c.text;
}

TEST(Utf8, PrefixCountsCharactersNotBytes) {
    EXPECT_EQ(zx::utf8_prefix("\xc3\xa9t\xc3\xa9", 2), "\xc3\xa9t");
    EXPECT_EQ(zx::utf8_prefix("abc", 10), "abc");
    EXPECT_EQ(zx::utf8_lossy("a\xffz"), "a\xef\xbf\xbdz");
}

TEST(Utf8, TrimWhiteSpaceAndLength) {
    EXPECT_EQ(zx::utf8_trim_white_space(" \t\n\xc2\xa0\xe3\x80\x80x y\xe2\x80\xa8\r "), "x y");
    EXPECT_EQ(zx::utf8_trim_white_space("\xe2\x80\x8b"
                                        "a"),
              "\xe2\x80\x8b"
              "a");  // zero width: kept
    EXPECT_EQ(zx::utf8_trim_white_space("   "), "");
    EXPECT_EQ(zx::utf8_trim_white_space("\xc3\xa9"), "\xc3\xa9");
    EXPECT_EQ(zx::utf8_length("\xc3\xa9t\xc3\xa9\xf0\x9f\x93\xba"), 4u);
}

// Parts of at most a size, cut after a line's end, or before a character when one line is longer.
TEST(Utf8, LinePartsEndAtLineEndsAndNeverInsideACharacter) {
    struct Case {
        std::string text;
        size_t max;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"", 8, {}},
        {"short\n", 8, {"short\n"}},
        {"ab\ncd\nef\ngh\n", 7, {"ab\ncd\n", "ef\ngh\n"}},
        {"ab\ncdefghij\nk", 7, {"ab\n", "cdefghi", "j\nk"}},
        // é (2 bytes) and 📺 (4 bytes) across a cut go to the next part whole
        {"abcd\xc3\xa9xyz", 5, {"abcd", "\xc3\xa9xyz"}},
        {"a\xf0\x9f\x93\xba"
         "b",
         4,
         {"a", "\xf0\x9f\x93\xba", "b"}},
    };
    for (const auto& c : cases) {
        const auto starts = zx::utf8_line_parts(c.text, c.max);
        std::vector<std::string> parts;
        for (size_t i = 0; i < starts.size(); ++i)
            parts.push_back(
                c.text.substr(starts[i], (i + 1 < starts.size() ? starts[i + 1] : c.text.size()) - starts[i]));
        EXPECT_EQ(parts, c.parts) << c.text;
    }
}
