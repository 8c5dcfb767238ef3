// The account commands as the pages call them, through the dispatcher.

#include <gtest/gtest.h>

#include "sources/sources_commands.h"
#include "support/app_fixture.h"

namespace {
struct AppFixture : zx::test::AppFixture {
    AppFixture() : zx::test::AppFixture({zx::register_sources_commands}) {}
};
}  // namespace

TEST(SourcesCommands, AnswersAndKeyOrders) {
    AppFixture f;
    EXPECT_EQ(f.invoke("sources_list").value.dump(), R"({"sources":[],"active":null})");
    EXPECT_TRUE(f.invoke("sources_get_active").value.is_null());
    EXPECT_TRUE(f.invoke("xtream_creds_load").value.is_null());
    EXPECT_EQ(f.credentials.writes(), 0);

    auto added =
        f.invoke("sources_add",
                 R"({"source":{"password":"p","username":"u","server":"http://s","name":"N","id":"","type":""}})");
    ASSERT_TRUE(added.ok) << added.error;
    EXPECT_EQ(
        added.value.dump(),
        R"({"id":"src_1700000000000","name":"N","type":"xtream","server":"http://s","username":"u","password":"p"})");
    EXPECT_EQ(f.invoke("xtream_creds_load").value.dump(), R"({"server":"http://s","username":"u","password":"p"})");
    EXPECT_EQ(f.invoke("sources_get_active").value["id"], "src_1700000000000");
    EXPECT_EQ(
        *f.credentials.entry("xtream"),
        R"({"sources":[{"id":"src_1700000000000","name":"N","type":"xtream","server":"http://s","username":"u","password":"p"}],"active":"src_1700000000000"})");

    EXPECT_EQ(f.invoke("sources_set_active", R"({"id":"x"})").error, "Source x inconnue");
    EXPECT_TRUE(
        f.invoke("sources_update",
                 R"({"source":{"id":"src_1700000000000","name":"M","server":"s","username":"u","password":"p"}})")
            .ok);
    EXPECT_EQ(f.invoke("sources_list").value["sources"][0]["name"], "M");
    EXPECT_TRUE(f.invoke("xtream_creds_save", R"({"creds":{"server":"http://t","username":"v","password":"w"}})").ok);
    EXPECT_EQ(f.invoke("xtream_creds_load").value["server"], "http://t");
    EXPECT_TRUE(f.invoke("sources_remove", R"({"id":"src_1700000000000"})").value.is_null());
    EXPECT_TRUE(f.invoke("xtream_creds_clear").value.is_null());
    EXPECT_FALSE(f.credentials.entry("xtream"));
}

TEST(SourcesCommands, ArgumentAndStoreErrors) {
    AppFixture f;
    struct Case {
        std::string command, args, error;
    };
    const Case cases[] = {
        {"sources_add", R"({"source":{"id":"","server":"s","username":"u","password":"p"}})",
         "invalid args `source` for command `sources_add`: missing field `name`"},
        {"sources_update", R"({"source":{"id":1,"name":"n","server":"s","username":"u","password":"p"}})",
         "invalid args `source` for command `sources_update`: `id`: invalid type: integer `1`, expected a string"},
        {"sources_remove", "{}",
         "invalid args `id` for command `sources_remove`: command sources_remove missing required key id"},
        {"xtream_creds_save", R"({"creds":{"server":"s","username":"u"}})",
         "invalid args `creds` for command `xtream_creds_save`: missing field `password`"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.invoke(c.command, c.args).error, c.error) << c.command;
    EXPECT_EQ(f.credentials.writes(), 0);

    f.credentials.fail_open("le trousseau du bureau (Secret Service) ne répond pas : pas de bus");
    EXPECT_EQ(f.invoke("sources_list").error,
              "Keyring : le trousseau du bureau (Secret Service) ne répond pas : pas de bus");
    EXPECT_TRUE(f.invoke("xtream_creds_load").ok);  // never fails: null
    EXPECT_TRUE(f.invoke("sources_get_active").value.is_null());
}
