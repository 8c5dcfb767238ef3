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
