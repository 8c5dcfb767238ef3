// The synchronised records: what reads, what fails (and with which message), and the exact
// compact and pretty forms written back.

#include "sync/records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The seven required members without their braces, so that a case can add others behind them. They
// stand in the order and compact form of the writer, which lets the same text serve as input and
// as expected output.
const char* kMedia =
    R"("media_id":"m","kind":"movie","position_ms":1,"duration_ms":2,"completed":false,"last_played_at":3,"updated_at":4)";

// The text must be valid JSON, as the value is taken without a look at the parse result; the
// messages tested below come from the record readers.
zx::json parsed(const std::string& text) { return zx::parse_json_strict(text)->value; }

// Reads one record of the type and writes it back compactly, or gives the reader's error.
template <typename Reader>
std::string round_trip(Reader read, const std::string& text) {
    // The reader decides the record's type, and write_record is picked by overload to match it.
    auto record = read(parsed(text));
    // The prefix lets one expected string stand for either outcome.
    if (!record) return "error: " + record.error();
    zx::JsonWriter w(zx::JsonWriter::Style::compact);
    zx::write_record(w, *record);
    return w.take();
}

// `more` is empty or starts with a comma, as it is placed straight after the last required member.
std::string media(const std::string& more) {
    return round_trip([](const zx::json& v) { return zx::read_media_state(v); },
                      "{" + std::string(kMedia) + more + "}");
}

}  // namespace

// Each case is read and written back, so the expected text also shows where an optional member
// goes: season_num is added last in the input but comes out before last_played_at.
TEST(SyncRecords, MediaStateReadingRules) {
    const std::string base = "{" + std::string(kMedia) + "}";
    struct Case {
        std::string more, expected;
    };
    // The 32-bit members are tried at both ends of their range and one past each: 2147483647
    // reads, 2147483648 is an error and is not wrapped or clamped.
    const Case cases[] = {
        {"", base},
        // Optional members: written when present (0 included), absent when missing or null.
        {R"(,"season_num":0,"removed_at":0)",
         R"({"media_id":"m","kind":"movie","position_ms":1,"duration_ms":2,"completed":false,"season_num":0,)"
         R"("last_played_at":3,"updated_at":4,"removed_at":0})"},
        {R"(,"title_hint":null,"series_id":null,"year_hint":null)", base},
        // A member of no meaning is skipped and not written back.
        {R"(,"extra":{"deep":[1,2]},"dirty":true)", base},
        // Range and type of each member.
        {R"(,"year_hint":2147483647,"episode_num":-2147483648)",
         R"({"media_id":"m","kind":"movie","position_ms":1,"duration_ms":2,"completed":false,"episode_num":-2147483648,)"
         R"("year_hint":2147483647,"last_played_at":3,"updated_at":4})"},
        {R"(,"year_hint":2147483648)", "error: `year_hint`: invalid value: integer `2147483648`, expected i32"},
        {R"(,"season_num":-2147483649)", "error: `season_num`: invalid value: integer `-2147483649`, expected i32"},
        {R"(,"removed_at":9223372036854775808)",
         "error: `removed_at`: invalid value: integer `9223372036854775808`, expected i64"},
        {R"(,"title_hint":5)", "error: `title_hint`: invalid type: integer `5`, expected a string"},
    };
    for (const Case& c : cases) EXPECT_EQ(media(c.more), c.expected) << c.more;

    // Required members and their types, in a record of their own.
    const Case whole[] = {
        {R"({"media_id":"m","kind":"x","position_ms":-5,"duration_ms":0,"completed":true,"last_played_at":0,"updated_at":0})",
         R"({"media_id":"m","kind":"x","position_ms":-5,"duration_ms":0,"completed":true,"last_played_at":0,"updated_at":0})"},
        {R"({"media_id":"m","kind":"x","position_ms":1.5,"duration_ms":0,"completed":true,"last_played_at":0,"updated_at":0})",
         "error: `position_ms`: invalid type: floating point `1.5`, expected i64"},
        {R"({"media_id":"m","kind":"x","position_ms":"1","duration_ms":0,"completed":true,"last_played_at":0,"updated_at":0})",
         "error: `position_ms`: invalid type: string \"1\", expected i64"},
        {R"({"media_id":"m","kind":"x","position_ms":1,"duration_ms":0,"completed":1,"last_played_at":0,"updated_at":0})",
         "error: `completed`: invalid type: integer `1`, expected a boolean"},
        {R"({"media_id":"m","kind":"x","position_ms":1,"duration_ms":0,"completed":true,"last_played_at":0})",
         "error: missing field `updated_at`"},
        {R"({"kind":"x","position_ms":1,"duration_ms":0,"completed":true,"last_played_at":0})",
         "error: missing field `media_id`"},
        {R"({"media_id":null,"kind":"x","position_ms":1,"duration_ms":0,"completed":true,"last_played_at":0,"updated_at":0})",
         "error: `media_id`: invalid type: null, expected a string"},
        {R"([1])", "error: invalid type: sequence, expected struct MediaStateDto"},
    };
    // Here `more` holds the whole record, so it does not go through media(). A negative position
    // reads, since only type and range count; 1.5 and "1" are not converted to integers. With both
    // media_id and updated_at missing, media_id is the one reported.
    for (const Case& c : whole)
        EXPECT_EQ(round_trip([](const zx::json& v) { return zx::read_media_state(v); }, c.more), c.expected) << c.more;
}

// A list reads whole or not at all: one bad record gives an error in place of the records that did
// read.
TEST(SyncRecords, AFailingRecordFailsTheWholeList) {
    const std::string good = R"({"media_id":"a","kind":"movie","added_at":1,"updated_at":2})";
    const std::string no_added_at = R"({"media_id":"b","kind":"movie","updated_at":2})";
    // The same record twice counts as two: the reader does not merge records with equal ids.
    auto ok = zx::read_favorites(parsed("[" + good + "," + good + "]"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->size(), 2u);
    // The bad record comes second, so a good one has already been read when the list fails.
    auto failed = zx::read_favorites(parsed("[" + good + "," + no_added_at + "]"));
    ASSERT_FALSE(failed);
    // The message is the record's own, with no position in the list.
    EXPECT_EQ(failed.error(), "missing field `added_at`");
    EXPECT_EQ(zx::read_history_list(parsed("{}")).error(), "invalid type: map, expected a sequence");

    // A record that stands alone: null is none.
    EXPECT_FALSE(zx::read_optional_last_channel(parsed("null")).value());
    // value() takes the optional out of a read that succeeded, and the check is that it is empty:
    // null is no record, not an error.
    EXPECT_FALSE(zx::read_optional_prefs(parsed("null")).value());
    // Anything but null must be a complete record; a missing member does not turn it into none.
    EXPECT_EQ(zx::read_optional_prefs(parsed(R"({"updated_at":1})")).error(), "missing field `blob`");
}

// The output is compared as text, since comparing parsed values would let a changed member order
// or spacing pass.
TEST(SyncRecords, EachRecordWritesItsMembersInOrderCompactAndPretty) {
    // Filled by position, in the order the members are declared. Every optional member is set and
    // the numbers all differ, so two swapped members would show. In the title the quotes are
    // escaped while "ï" stays as plain UTF-8.
    zx::MediaStateDto m{"id", "series_episode", 10, 20, true, "s1", 1, 2, "Tïtle \"q\"", 1999, 30, 40, "dev", 50};
    EXPECT_EQ(zx::media_state_to_json(m),
              R"({"media_id":"id","kind":"series_episode","position_ms":10,"duration_ms":20,"completed":true,)"
              R"("series_id":"s1","season_num":1,"episode_num":2,"title_hint":"Tïtle \"q\"","year_hint":1999,)"
              R"("last_played_at":30,"updated_at":40,"device_id":"dev","removed_at":50})");
    zx::TvLastChannelDto c{"ch", "Canal", 7, 9, "dev"};
    EXPECT_EQ(zx::last_channel_to_json(c),
              R"({"channel_id":"ch","name_hint":"Canal","channel_num":7,"updated_at":9,"device_id":"dev"})");
    // Empty optional members leave out their name too; they are not written as null.
    EXPECT_EQ(zx::last_channel_to_json(zx::TvLastChannelDto{"ch", {}, {}, 9, {}}),
              R"({"channel_id":"ch","updated_at":9})");

    // One writer takes three record types in a single array, which shows that write_record adds a
    // nested value and leaves commas and indentation to the writer.
    zx::JsonWriter w(zx::JsonWriter::Style::pretty);
    w.begin_array();
    zx::write_record(w, zx::FavoriteDto{"f", "live", "T", 2001, 1, 2, 3});
    zx::write_record(w, zx::HistoryDto{"h", "series_episode", 5, 6, false, {}, 7});
    // The blob is JSON text kept as a string, so it comes out quoted and escaped, not as a nested
    // object.
    zx::write_record(w, zx::PrefsDto{"{\"a\":1}", 8});
    // An object with no members stays on one line as {} even in the pretty style.
    w.begin_object();
    w.end_object();
    w.end_array();
    // The raw string is compared byte for byte: two spaces for each level, one space after a
    // colon, no line break at the end. Reindenting it would break the test.
    EXPECT_EQ(w.take(), R"([
  {
    "media_id": "f",
    "kind": "live",
    "title_hint": "T",
    "year_hint": 2001,
    "added_at": 1,
    "updated_at": 2,
    "removed_at": 3
  },
  {
    "media_id": "h",
    "kind": "series_episode",
    "position_ms": 5,
    "duration_ms": 6,
    "completed": false,
    "played_at": 7
  },
  {
    "blob": "{\"a\":1}",
    "updated_at": 8
  },
  {}
])");
}
