#include "util/json.h"

#include <gtest/gtest.h>

#include <thread>

TEST(StrictJson, RecordsWhichTopLevelKeyHoldsARepeatedKey) {
    auto r = zx::parse_json_strict(R"({"a":1,"b":{"x":1,"x":2},"c":3,"c":4})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->duplicated_under, (std::set<std::string>{"b", "c"}));
    EXPECT_EQ(r->first_duplicate, "x");
}

TEST(StrictJson, LocatesEachObjectThatRepeatsAKeyDownToTheAskedDepth) {
    // Repeats in the document, in an element of an array, inside a member of an element (given by
    // the element at depth 3), and twice in one object (its first repeated key kept).
    auto r = zx::parse_json_strict(
        R"({"d":{"list":[{"id":1},{"id":1,"id":2},{"x":{"y":1,"y":2}},[{"z":1,"z":2,"w":1,"w":2}]]},"d":1})", 3);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->duplicated_at,
              (std::map<zx::JsonPath, std::string>{
                  {{}, "d"}, {{"d", "list", "1"}, "id"}, {{"d", "list", "2"}, "y"}, {{"d", "list", "3"}, "z"}}));
    EXPECT_EQ(r->duplicated_under, (std::set<std::string>{"d"}));
    // Without a depth every repeat is given by the document.
    EXPECT_EQ(zx::parse_json_strict(R"({"a":{"b":1,"b":2}})")->duplicated_at,
              (std::map<zx::JsonPath, std::string>{{{}, "b"}}));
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

// Large objects are read through an index of their keys: the value must still be the library's
// own (members in order, a repeated key's last value at its first place), at every size around
// the point where the index starts.
TEST(StrictJson, WideObjectsReadAsTheLibraryReadsThem) {
    struct Case {
        int members;
        int repeated;  // index of the member written again at the end, -1 for none
    };
    for (const Case c :
         {Case{3, -1}, Case{3, 1}, Case{16, 15}, Case{17, 0}, Case{17, 16}, Case{40, 20}, Case{2000, 1999}}) {
        std::string inner = "{";
        for (int i = 0; i < c.members; ++i) inner += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        if (c.repeated >= 0) inner += "\"k" + std::to_string(c.repeated) + "\":\"again\",";
        inner.back() = '}';
        const std::string text = R"({"first":[1,)" + inner + R"(],"wide":)" + inner + "}";
        auto r = zx::parse_json_strict(text);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->value.dump(), zx::json::parse(text).dump()) << c.members << " members";
        if (c.repeated < 0) {
            EXPECT_TRUE(r->duplicated_under.empty());
        } else {
            EXPECT_EQ(r->duplicated_under, (std::set<std::string>{"first", "wide"})) << c.members << " members";
            EXPECT_EQ(r->first_duplicate, "k" + std::to_string(c.repeated));
        }
    }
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
        "",
        "   ",
        "[1,]",
        "{\"a\":1} x",
        "{\"a\" 1}",
        "[1e400]",
        "[\"\xff\"]",
        "[\"\\ud800\"]",
        "[\"a\nb\"]",
        "<html>Just a moment</html>",
        "{\"a\":1,\"a\":2",
        "[",
        "nul",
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

// Writing a value recurses once per level, so every reader of outside JSON stops at a fixed
// depth with an error. The readers run on a thread of the default size, as the commands do.
TEST(JsonNesting, EveryReaderRefusesDeepNestingWithAnError) {
    auto nested = [](size_t levels, const std::string& open, const std::string& close) {
        std::string text;
        for (size_t i = 0; i < levels; ++i) text += open;
        text += "1";
        for (size_t i = 0; i < levels; ++i) text += close;
        return text;
    };
    const std::string deep_array = nested(100000, "[", "]");
    const std::string deep_object = nested(100000, "{\"a\":", "}");
    const std::string limit = nested(zx::kJsonMaxDepth, "[", "]");
    const std::string over_limit = nested(zx::kJsonMaxDepth + 1, "[", "]");
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {deep_array, false},
        {deep_object, false},
        {"{\"a\":1,\"a\":" + deep_array + "}", false},  // the repeated key comes before the depth
        {"[{\"k\":1,\"k\":2}," + deep_array + "]", false},
        {limit, true},
        {"{\"a\":1,\"a\":" + nested(zx::kJsonMaxDepth - 1, "[", "]") + "}", true},
        {over_limit, false},
        {"{\"a\":1,\"a\":" + nested(zx::kJsonMaxDepth, "[", "]") + "}", false},
    };
    std::thread([&] {
        for (const auto& c : cases) {
            const std::string shown = c.text.substr(0, 40);
            auto compact = zx::json_compact_text(c.text);
            auto strict = zx::parse_json_strict(c.text);
            auto plain = zx::parse_json(c.text);
            EXPECT_EQ(compact.ok(), c.accepted) << shown;
            EXPECT_EQ(strict.ok(), c.accepted) << shown;
            EXPECT_EQ(plain.ok(), c.accepted) << shown;
            if (c.accepted) {
                ASSERT_TRUE(plain.ok());
                EXPECT_EQ(compact->text, plain->dump()) << shown;
                continue;
            }
            const std::string message = "JSON nested deeper than 512 levels";
            EXPECT_EQ(compact.ok() ? "" : compact.error(), message) << shown;
            EXPECT_EQ(strict.ok() ? "" : strict.error(), message) << shown;
            EXPECT_EQ(plain.ok() ? "" : plain.error(), message) << shown;
        }
    }).join();
}
