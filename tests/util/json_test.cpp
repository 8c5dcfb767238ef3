#include "util/json.h"

#include <gtest/gtest.h>

TEST(StrictJson, RecordsWhichTopLevelKeyHoldsARepeatedKey) {
    auto r = zx::parse_json_strict(R"({"a":1,"b":{"x":1,"x":2},"c":3,"c":4})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->duplicated_under, (std::set<std::string>{"b", "c"}));
    EXPECT_EQ(r->first_duplicate, "x");
}

TEST(StrictJson, SameKeyInSiblingObjectsIsNotARepeat) {
    auto r = zx::parse_json_strict(R"({"list":[{"id":1},{"id":2}],"id":3})");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->duplicated_under.empty());
}

TEST(StrictJson, InvalidAndTrailingTextFail) {
    EXPECT_FALSE(zx::parse_json_strict("{").ok());
    EXPECT_FALSE(zx::parse_json_strict("{} x").ok());
    auto dup = zx::parse_json_no_duplicates(R"({"k":1,"k":1})");
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error(), "duplicate field `k`");
}

TEST(StrictJson, KeepsMemberOrder) {
    zx::json j;
    j["z"] = 1;
    j["a"] = 2;
    EXPECT_EQ(j.dump(), R"({"z":1,"a":2})");
}

// The compact writer must give, byte for byte, what parsing the text and writing the value
// gives, and fail with the same message when the text is not JSON.
TEST(CompactJsonText, WritesWhatParseAndDumpWrite) {
    std::string wide = "{";
    for (int i = 0; i < 40; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    const std::string wide_repeat = wide + "\"k3\":\"again\"}";
    wide.back() = '}';
    const std::string cases[] = {
        " { \"a\" : [ 1 , 2 , { } , [ ] ] ,\n\t\"b\" : null , \"c\" : true , \"d\" : false } ",
        R"(["plain","\/ \" \\ \b \f \n \r \t","\u0001\u001f\u007f","\u00e9té","\ud83d\ude00","raw é ☃ 😀 "])",
        R"([0,-0,1,-1,1.50,-0.0,1e2,1E-7,0.1,1e308,2.5e-308,123456789012345678])",
        R"([18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])",
        R"({"a":1,"b":2,"a":3})",
        R"([{"id":1,"x":{"y":1,"y":[2]}},{"id":1,"id":2}])",
        R"([{"id":1},{"id":2}])",
        wide,
        wide_repeat,
        R"([[[[[[[[[[{"deep":[[[]]]}]]]]]]]]]])",
        "\"top level text\"",
        "42",
        "null",
    };
    for (const auto& text : cases) {
        auto compact = zx::json_compact_text(text);
        ASSERT_TRUE(compact.ok()) << text << ": " << compact.error();
        EXPECT_EQ(compact->text, zx::json::parse(text).dump()) << text;
    }
}

TEST(CompactJsonText, FailsWithTheReadersOwnMessage) {
    const std::string cases[] = {
        "", "   ", "[1,]", "{\"a\":1} x", "{\"a\" 1}", "[1e400]", "[\"\xff\"]", "[\"\\ud800\"]", "[\"a\nb\"]",
        "<html>Just a moment</html>", "{\"a\":1,\"a\":2", "[", "nul",
    };
    for (const auto& text : cases) {
        std::string expected;
        try {
            zx::json parsed = zx::json::parse(text);
            ADD_FAILURE() << "parsed: " << parsed.dump();
        } catch (const zx::json::exception& e) {
            expected = e.what();
        }
        ASSERT_FALSE(expected.empty()) << text;
        auto compact = zx::json_compact_text(text);
        ASSERT_FALSE(compact.ok()) << text;
        EXPECT_EQ(compact.error(), expected) << text;
    }
}
TEST(JsonText, StringsAreWrittenExactlyAsTheLibraryDumpsThem) {
    std::string every_control;
    for (char c = 0; c < 0x20; ++c) every_control += c;
    const std::string cases[] = {
        "",
        "plain ASCII text",
        "quote \" backslash \\ slash / and DEL \x7f",
        every_control,
        "Télé, cœur, « guillemets », 日本語, emoji \xF0\x9F\x93\xBA",
        "lone continuation \x80 here",
        "truncated at the end \xC3",
        "overlong \xC0\xAF and surrogate \xED\xA0\x80",
        "cut in the middle \xE2\x82 of a sequence",
        std::string("embedded \0 nul", 14),
        // Plain ASCII is skipped eight bytes at a time: special bytes on and across those steps.
        "abcdefg\xC3\xA9xyz",
        "abcdefgh\"ijklmno\\",
        std::string(64, 'a') + "\x1f",
        "abcdefg\xC3",
        "abcdefgh\x7f\x80ijklmnop",
    };
    for (const auto& text : cases) {
        std::string out = "[";
        zx::json_append_string(out, text);
        EXPECT_EQ(out, "[" + zx::json(text).dump(-1, ' ', false, zx::json::error_handler_t::replace)) << text;
    }
}
