/*
 * Feeds hand-written timestamps, titles and guide documents to the XMLTV reader and compares the
 * results with fixed values. Documents are assembled with programme(), and parse_one() reduces the
 * parsed guide to a count plus the first title and description, so a whole document fits in a
 * table row. The last two tests drive XmltvParser by hand: feed() per piece, then finish(), then
 * the queries. For broken input the expected values record how much of it still counts.
 */
#include "guide/xmltv_parse.h"

#include <gtest/gtest.h>

namespace zx {
namespace {

// The base value 1709296200 is 12:30:00 UTC on 1 March 2024. A zone of +0100 takes off 3600 and
// leaves 1709292600; -0100 adds 3600 and gives 1709299800. A refused text gives 0. Fields that are
// too large carry over instead: hour 99 is midnight, 1709251200, plus 99 * 3600, which makes
// 1709607600.
TEST(XmltvTime, Table) {
    struct Case {
        const char* text;
        int64_t expected;
    };
    const Case cases[] = {
        {"20240301123000 +0100", 1709292600},  // offset subtracted
        {"20240301123000", 1709296200},        // no zone: UTC
        {"  20240301123000 -0100  ", 1709299800},
        {"20240301123000 +01", 1709296200},  // zone too short: UTC
        {"20240301123000 Z", 1709296200},
        {"2024030112", 0},               // ten digits only
        {"20240001123000", 0},           // month 00
        {"20240300123000", 0},           // day 00
        {"00000301123000", 0},           // year 0
        {"2024x301123000", 0},           // year does not parse
        {"2024030112xx00", 1709294400},  // minutes unreadable: 0
        {"20240301120005", 1709294405},
        {"20241301000000", 1735689600},        // month 13 is January of the next year
        {"20240132000000", 1706745600},        // 32 January is 1 February
        {"20240301990000", 1709607600},        // hour 99 adds its full amount
        {"2024030112300", 0},                  // 13 bytes
        {"20240301123000 +0x00", 1709296200},  // unreadable zone hours count as 0
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(xmltv_parse_time(c.text), c.expected) << c.text;
    // A sign takes one of the field's places.
    EXPECT_EQ(xmltv_parse_time("+0240301123000"), xmltv_parse_time("00240301123000"));
    // Without this check the comparison above would also pass if both texts were refused, since 0
    // equals 0.
    EXPECT_NE(xmltv_parse_time("00240301123000"), 0);
    // The month field holds the two bytes "+3", read as 3, so this is the same moment as
    // 20240301123000.
    EXPECT_EQ(xmltv_parse_time("2024+301123000"), 1709296200);
    EXPECT_EQ(xmltv_parse_time("2024-301123000"), 0);  // only the year may be negative
}

TEST(XmltvTitles, LivePrefixAndNormalisation) {
    // Letter case and blanks around the word do not matter, but it must open the title and the
    // colon must follow it.
    EXPECT_TRUE(xmltv_has_live_prefix("LIVE: Match"));
    EXPECT_TRUE(xmltv_has_live_prefix("  live :Match"));
    EXPECT_TRUE(xmltv_has_live_prefix("Live:"));
    EXPECT_FALSE(xmltv_has_live_prefix("LIVES: x"));
    EXPECT_FALSE(xmltv_has_live_prefix("Match LIVE:"));

    EXPECT_EQ(xmltv_normalize_title("LIVE: News  24 "), "News 24");
    EXPECT_EQ(xmltv_normalize_title("News 24"), "News 24");
    EXPECT_EQ(xmltv_normalize_title("live :\tNews\n24"), "News 24");
    EXPECT_EQ(xmltv_normalize_title("NEWS 24"), "NEWS 24");  // case kept
    // The bytes are U+00A0 in front and U+3000 after News. The literal is split because a hex
    // escape takes in all hex digits that follow: joined, \x80 and 24 would be read as one
    // oversized escape.
    EXPECT_EQ(xmltv_normalize_title("\xc2\xa0News\xe3\x80\x80"
                                    "24"),
              "News 24");  // Unicode spaces
}

// Pastes both strings in unescaped, so that a row can pass broken attributes or mismatched tags;
// quoting is up to the caller.
std::string programme(const std::string& attrs, const std::string& inner) {
    return "<programme " + attrs + ">" + inner + "</programme>";
}

// The order counts: the first 56 characters are exactly start and stop with their quotes, and the
// repeated-attribute row cuts there to supply its own channels.
const std::string kAttrs = R"(start="20240301120000 +0000" stop="20240301130000 +0000" channel="c1")";

struct ParsedTitle {
    size_t count;
    std::string title;
    std::string desc;
};

ParsedTitle parse_one(const std::string& doc) {
    auto guide = xmltv_parse_programmes(doc);
    size_t count = 0;
    for (auto& c : guide) count += c.programmes.size();
    // front() on an empty guide is undefined, so documents without programmes leave here. Rows
    // with a count of 0 must therefore expect empty texts.
    if (count == 0) return {0, "", ""};
    const auto& p = guide.front().programmes.front();
    return {count, p.title, p.desc};
}

TEST(XmltvParser, Table) {
    struct Case {
        const char* name;
        std::string doc;
        size_t count;
        std::string title;
        std::string desc;
    };
    const std::string p = programme(kAttrs, "<title>Film</title><desc>Story</desc>");
    // Text is trimmed piece by piece before it is joined: "News " and the child's "24" give
    // News24, while the spaces around &amp; survive because an entity does not end a piece. A bad
    // entity or a forbidden character empties the title but spares the description. A mismatched
    // end tag is harsher: of the three programmes in that row just the first is counted.
    const Case cases[] = {
        {"plain", "<tv>" + p + "</tv>", 1, "Film", "Story"},
        {"cdata title read as text", "<tv>" + programme(kAttrs, "<title><![CDATA[ Tom & Jerry ]]></title>") + "</tv>",
         1, "Tom & Jerry", ""},
        {"several titles joined", "<tv>" + programme(kAttrs, "<title>Film</title><title>Movie</title>") + "</tv>", 1,
         "FilmMovie", ""},
        {"text of child elements", "<tv>" + programme(kAttrs, "<title>News <b>24</b></title>") + "</tv>", 1, "News24",
         ""},
        {"undefined entity drops its text",
         "<tv>" + programme(kAttrs, "<title>A&nbsp;B</title><desc>ok</desc>") + "</tv>", 1, "", "ok"},
        {"predefined and numeric entities", "<tv>" + programme(kAttrs, "<title>A &amp; B &#233;</title>") + "</tv>", 1,
         "A & B \xc3\xa9", ""},
        {"byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?><tv>" + p + "</tv>", 1, "Film", "Story"},
        {"latin-1 bytes become U+FFFD",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><tv>" + programme(kAttrs, "<title>Caf\xe9</title>") + "</tv>",
         1, "Caf\xef\xbf\xbd", ""},
        {"self-closing programme yields nothing", "<tv><programme " + kAttrs + "/>" + "</tv>", 0, "", ""},
        {"self-closing title changes nothing", "<tv>" + programme(kAttrs, "<title/><title>X</title>") + "</tv>", 1, "X",
         ""},
        {"empty channel",
         "<tv>" + programme(R"(start="20240301120000" stop="20240301130000" channel="")", "") + "</tv>", 0, "", ""},
        {"13-byte start",
         "<tv>" + programme(R"(start="2024030112000" stop="20240301130000" channel="c")", "") + "</tv>", 0, "", ""},
        {"start not before stop",
         "<tv>" + programme(R"(start="20240301130000" stop="20240301130000" channel="c")", "") + "</tv>", 0, "", ""},
        {"end-tag mismatch stops the reading with what was complete",
         "<tv>" + p + programme(kAttrs, "<title>Bad</desc>") + p + "</tv>", 1, "Film", "Story"},
        {"truncated text keeps complete programmes", "<tv>" + p + "<programme start=\"2024", 1, "Film", "Story"},
        {"comments and doctype skipped", "<!DOCTYPE tv SYSTEM \"xmltv.dtd\"><!-- x --><tv>" + p + "<?pi x?></tv>", 1,
         "Film", "Story"},
        {"title outside a programme ignored", "<tv><title>Lost</title>" + p + "</tv>", 1, "Film", "Story"},
        {"html page", "<html><body><h1>Forbidden</h1><br></body></html>", 0, "", ""},
        // A faulty attribute is skipped alone; the others still give the programme.
        {"repeated attribute",
         "<tv>" + programme(R"(channel="c1" channel="c2" )" + kAttrs.substr(0, 56), "<title>R</title>") + "</tv>", 1,
         "R", ""},
        {"unquoted attribute", "<tv>" + programme("catchup-days=7 " + kAttrs, "<title>U</title>") + "</tv>", 1, "U",
         ""},
        {"valueless attribute", "<tv>" + programme("new " + kAttrs, "<title>V</title>") + "</tv>", 1, "V", ""},
        // A character XML forbids drops its text as its reference does.
        {"control character",
         "<tv>" +
             programme(kAttrs,
                       "<title>A\x01"
                       "B</title><desc>ok</desc>") +
             "</tv>",
         1, "", "ok"},
        {"control character reference", "<tv>" + programme(kAttrs, "<title>A&#1;B</title><desc>ok</desc>") + "</tv>", 1,
         "", "ok"},
    };
    for (const auto& c : cases) {
        auto got = parse_one(c.doc);
        EXPECT_EQ(got.count, c.count) << c.name;
        EXPECT_EQ(got.title, c.title) << c.name;
        EXPECT_EQ(got.desc, c.desc) << c.name;
    }
}

// The parser has to keep unfinished input between calls. Pieces of 1 and 2 bytes split even the
// three-byte byte-order mark, and single bytes also cut through tags, CDATA markers and entities.
TEST(XmltvParser, FeedingInAnyPiecesGivesTheSameGuide) {
    std::string doc = "\xEF\xBB\xBF<tv>";
    for (int i = 0; i < 20; ++i) {
        // The digit i % 10 completes the hour, so starts run from 10:00 to 19:00, before the
        // common stop at midnight; i % 3 spreads the programmes over three channels.
        doc += programme(
            R"(start="202403011)" + std::to_string(i % 10) + R"(0000" stop="20240302000000" channel="ch)" +
                std::to_string(i % 3) + "\"",
            "<title><![CDATA[T" + std::to_string(i) + "]]></title><desc>D &amp; " + std::to_string(i) + "</desc>");
    }
    doc += "</tv>";
    auto whole = xmltv_parse_programmes(doc);
    for (size_t piece : {1, 2, 7, 64}) {
        XmltvParser parser;
        for (size_t i = 0; i < doc.size(); i += piece) parser.feed(std::string_view(doc).substr(i, piece));
        parser.finish();
        EXPECT_FALSE(parser.stopped_early());
        EXPECT_EQ(parser.programme_count(), 20u);
        auto guide = parser.take_guide();
        ASSERT_EQ(guide.size(), whole.size());
        for (size_t c = 0; c < guide.size(); ++c) {
            EXPECT_EQ(guide[c].channel, whole[c].channel);
            EXPECT_EQ(guide[c].programmes, whole[c].programmes) << "piece " << piece;
        }
    }
    EXPECT_EQ(whole.size(), 3u);
    EXPECT_EQ(whole[0].channel, "ch0");
    // Channel ch0 gets the numbers 0, 3, 6, 9, 12, 15 and 18 and keeps them in document order.
    // Sorted by start, number 12 at 12:00 would come ahead of number 3 at 13:00.
    EXPECT_EQ(whole[0].programmes[1].title, "T3");
    EXPECT_EQ(whole[0].programmes[1].desc, "D & 3");
}

TEST(XmltvParser, TellsAnEarlyStopFromACompleteDocument) {
    struct Case {
        std::string doc;
        bool early;
    };
    const std::string p = programme(kAttrs, "<title>A</title>");
    // One programme is complete before the end or the fault in each row, so the count is 1 whether
    // or not the reading stopped early.
    const Case cases[] = {
        {"<tv>" + p + "</tv>", false},
        {"<tv>" + p, true},                      // the download ended inside the root
        {"<tv>" + p + "</title></tv>", true},    // mismatch
        {"<tv>" + p + "<programme a=\"", true},  // inside a tag
    };
    for (const auto& c : cases) {
        XmltvParser parser;
        parser.feed(c.doc);
        // An unclosed root is no fault while more input may follow, so the end has to be declared
        // before stopped_early() is asked.
        parser.finish();
        EXPECT_EQ(parser.stopped_early(), c.early) << c.doc;
        EXPECT_EQ(parser.programme_count(), 1u) << c.doc;
    }
}

}  // namespace
}  // namespace zx
