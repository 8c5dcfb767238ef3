// Media ids are shared with the account server and the other devices: known answers of the
// recipe, the channel form's bounds, and which characters survive the title's normalisation.

#include "sync/media_id.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using zx::for_live_channel;
using zx::media_id_hash;
using zx::media_id_key;
using zx::media_id_title;

namespace {

// Encodes one code point by range into one to four bytes: a lead byte with the top bits, then six
// bits in each byte that follows. U+0130 gives C4 B0, U+212A gives E2 84 AA. Surrogates are not
// rejected here, so the caller has to skip them.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace

// Pins the text that is hashed as well as the hash. The key joins kind, normalised title, year,
// extra id, season and episode with "|"; an absent year becomes 0, an absent extra id is empty, an
// absent season or episode is -1.
TEST(MediaId, KnownAnswersOfTheRecipe) {
    struct Case {
        const char* kind;
        const char* title;
        std::optional<int32_t> year;
        std::optional<std::string_view> extra;
        std::optional<int32_t> season, episode;
        const char* key;
        // Null where only the key and the shape of the id are checked.
        const char* id;
    };
    // In "L'Été: Déjà Vu 2!" each accented letter separates like the punctuation, and a run of
    // separators gives one space: "l t d j vu 2".
    const Case cases[] = {
        {"movie",
         "The Long Night!",
         {},
         {},
         {},
         {},
         "movie|the long night|0||-1|-1",
         "ce7647b502ae62a5b5a606c14edc2b67"},
        {"movie",
         "L'Été: Déjà Vu 2!",
         {},
         {},
         {},
         {},
         "movie|l t d j vu 2|0||-1|-1",
         "9db615732202913861d8e6f0af41c0e6"},
        {"series_episode",
         "Blue Harbour",
         {},
         {},
         1,
         2,
         "series_episode|blue harbour|0||1|2",
         "d53eeb2d14cec060e3ca58355c63a74b"},
        {"series_episode",
         "Blue Harbour",
         {},
         "1234",
         1,
         2,
         "series_episode|blue harbour|0|1234|1|2",
         "af074acc9f2748b41967fe204628c775"},
        {"series", "Blue Harbour", {}, {}, {}, {}, "series|blue harbour|0||-1|-1", "ab0e438f3b033bb61d52f547acec9649"},
        {"movie", "", {}, {}, {}, {}, "movie||0||-1|-1", "6ec3b209287e50275022110ae59a4ed4"},
        // No ASCII letter or digit: every such title of a kind shares one id.
        {"movie", "Война и мир", {}, {}, {}, {}, "movie||0||-1|-1", "6ec3b209287e50275022110ae59a4ed4"},
        {"movie", "Ἰλιάς", {}, {}, {}, {}, "movie||0||-1|-1", "6ec3b209287e50275022110ae59a4ed4"},
        // Absent and neutral values give the same key.
        {"movie", "The Long Night!", 0, "", -1, -1, "movie|the long night|0||-1|-1",
         "ce7647b502ae62a5b5a606c14edc2b67"},
        {"live", "Canal 7", {}, "Canal 7", {}, {}, "live|canal 7|0|Canal 7|-1|-1", "bcfe9aafc1fa3625cac762bd6e82a7aa"},
        // Negative numbers, an extra id with "|" taken as it stands.
        {"series_episode", "x", -5, "a|B", -3, 0, "series_episode|x|-5|a|B|-3|0", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Compared before the id, so that a failure tells a changed key from a changed hash.
        EXPECT_EQ(media_id_key(c.kind, c.title, c.year, c.extra, c.season, c.episode), c.key);
        const std::string id = media_id_hash(c.kind, c.title, c.year, c.extra, c.season, c.episode);
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        // The last row has no known id, and a std::string must not be compared with a null
        // pointer.
        if (c.id) {
            EXPECT_EQ(id, c.id);
        }
    }
}

TEST(MediaId, TitlesThatDifferOnlyInCaseSpacesOrPunctuationNormaliseAlike) {
    // The no-break space and the long dash are not ASCII, yet separate words as a plain space
    // does; separators at either end are dropped.
    for (const char* title : {"the long night", "THE  LONG-NIGHT", " The Long Night... ", "\tthe\u00a0long\u2014night"})
        EXPECT_EQ(media_id_title(title), "the long night") << title;
    // An accented letter is not reduced to its base letter: it splits the word.
    EXPECT_EQ(media_id_title("Amélie"), "am lie");
    EXPECT_EQ(media_id_title("..."), "");
}

TEST(MediaId, OnlyTwoNonAsciiCodePointsKeepACharacter) {
    // "İ" lower-cases to "i" and a combining dot (a separator), the Kelvin sign to "k".
    EXPECT_EQ(media_id_title("a\u0130b"), "ai b");
    // The escape takes exactly four hex digits, so the 9 is a character of its own.
    EXPECT_EQ(media_id_title("\u212A9"), "k9");
    std::string kept;
    // Goes through every code point past ASCII, so that a change in the lower-casing that lets
    // another character through shows up.
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        // Surrogates have no valid UTF-8 form.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        // The letters on both sides keep the separator from being trimmed: a character that
        // separates gives "a b", one that vanished would give "ab".
        const std::string title = media_id_title("a" + utf8(c) + "b");
        if (title != "a b") kept += utf8(c) + "=" + title + " ";
    }
    // In code point order, as the loop meets them, with the space that ends each entry.
    EXPECT_EQ(kept, "\u0130=ai b \u212A=akb ");
}

// The id is first stripped of what is not an ASCII letter, a digit or one of "-.:_", then
// measured. Outside 8 to 128 bytes, the result is the hash of kind "live" with the name as title
// and the channel id as it came, not stripped, as the extra id.
TEST(MediaId, LiveChannelsKeepTheirCleanedIdBetween8And128Bytes) {
    const std::string id128(128, 'a'), id129(129, 'a');
    struct Case {
        std::string channel_id, name, expected;
    };
    // With the "!" the id has 129 bytes but 128 once cleaned, so it is kept; 129 letters stay 129
    // and are hashed.
    const Case cases[] = {
        {"Canal Uno HD", "x", "CanalUnoHD"},
        {"Canal 7", "Canal 7", "bcfe9aafc1fa3625cac762bd6e82a7aa"},  // "Canal7" is 6 bytes
        {"ABCdef12", "n", "ABCdef12"},                               // case kept
        {"abcdef12", "n", "abcdef12"},
        {"a-b.c:d_e", "n", "a-b.c:d_e"},
        {"é1234567", "n", media_id_hash("live", "n", {}, "é1234567", {}, {})},  // 7 bytes kept
        {"12345678/", "n", "12345678"},                                         // 8 bytes kept
        {id128 + "!", "n", id128},                                              // 128
        {id129, "n", media_id_hash("live", "n", {}, id129, {}, {})},            // 129
        {"", "Zéro", media_id_hash("live", "Zéro", {}, "", {}, {})},
    };
    for (const Case& c : cases) EXPECT_EQ(for_live_channel(c.channel_id, c.name), c.expected) << c.channel_id;
}
