// The account commands as the pages call them, through the dispatcher.

#include <gtest/gtest.h>

#include "sources/session_login.h"
#include "sources/sources_commands.h"
#include "support/app_fixture.h"

namespace {
// Registers only the account commands, so each invoke below runs through the dispatcher with
// nothing else behind it.
struct AppFixture : zx::test::AppFixture {
    AppFixture() : zx::test::AppFixture({zx::register_sources_commands}) {}
};
}  // namespace

// Answers are compared as dumped text where the order of the keys matters, since a comparison of
// JSON values would not notice a changed order.
TEST(SourcesCommands, AnswersAndKeyOrders) {
    AppFixture f;
    EXPECT_EQ(f.invoke("sources_list").value.dump(), R"({"sources":[],"active":null})");
    EXPECT_TRUE(f.invoke("sources_get_active").value.is_null());
    EXPECT_TRUE(f.invoke("xtream_creds_load").value.is_null());
    // Reading an empty store must not create an entry in it.
    EXPECT_EQ(f.credentials.writes(), 0);

    // The keys are sent in a mixed order with an empty id and type. The answer has its own fixed
    // order, a generated id and the type "xtream". The clock value in the id is the same in each
    // run, which lets the test spell it out.
    auto added =
        f.invoke("sources_add",
                 R"({"source":{"password":"p","username":"u","server":"http://s","name":"N","id":"","type":""}})");
    ASSERT_TRUE(added.ok) << added.error;
    EXPECT_EQ(
        added.value.dump(),
        R"({"id":"src_1700000000000","name":"N","type":"xtream","server":"http://s","username":"u","password":"p"})");
    // The first source added becomes the active one without a further call, and its login is what
    // xtream_creds_load answers.
    EXPECT_EQ(f.invoke("xtream_creds_load").value.dump(), R"({"server":"http://s","username":"u","password":"p"})");
    EXPECT_EQ(f.invoke("sources_get_active").value["id"], "src_1700000000000");
    // The whole list and the active id live as one JSON text under a single entry, so each change
    // rewrites them together.
    EXPECT_EQ(
        *f.credentials.entry("xtream"),
        R"({"sources":[{"id":"src_1700000000000","name":"N","type":"xtream","server":"http://s","username":"u","password":"p"}],"active":"src_1700000000000"})");

    EXPECT_EQ(f.invoke("sources_set_active", R"({"id":"x"})").error, "Source x inconnue");
    // The source is sent without a type here, which is accepted; name, server, username and
    // password are given in full.
    EXPECT_TRUE(
        f.invoke("sources_update",
                 R"({"source":{"id":"src_1700000000000","name":"M","server":"s","username":"u","password":"p"}})")
            .ok);
    EXPECT_EQ(f.invoke("sources_list").value["sources"][0]["name"], "M");
    EXPECT_TRUE(f.invoke("xtream_creds_save", R"({"creds":{"server":"http://t","username":"v","password":"w"}})").ok);
    EXPECT_EQ(f.invoke("xtream_creds_load").value["server"], "http://t");
    EXPECT_TRUE(f.invoke("sources_remove", R"({"id":"src_1700000000000"})").value.is_null());
    EXPECT_TRUE(f.invoke("xtream_creds_clear").value.is_null());
    // After the removal and the clearing the entry itself is gone, not left behind as an empty
    // list.
    EXPECT_FALSE(f.credentials.entry("xtream"));
}

TEST(SourcesCommands, ArgumentAndStoreErrors) {
    AppFixture f;
    struct Case {
        std::string command, args, error;
    };
    // The pages receive these texts as they stand, so they are compared in full. An absent
    // argument, an absent field and a field of the wrong type each have their own wording, and
    // each names the argument and the command.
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
    // Arguments are checked before the store is touched: none of the refused calls may have
    // written.
    EXPECT_EQ(f.credentials.writes(), 0);

    f.credentials.fail_open("le trousseau du bureau (Secret Service) ne répond pas : pas de bus");
    // With the store out of reach the list reports the cause behind the prefix "Keyring : ", while
    // the two readers below still answer without an error.
    EXPECT_EQ(f.invoke("sources_list").error,
              "Keyring : le trousseau du bureau (Secret Service) ne répond pas : pas de bus");
    EXPECT_TRUE(f.invoke("xtream_creds_load").ok);  // never fails: null
    EXPECT_TRUE(f.invoke("sources_get_active").value.is_null());
}

// A desktop without a Secret Service: the login the desktop signs in with cannot be saved, and is
// kept in memory for the run (the phones and a reloaded page use it) until the user signs out,
// the store keeps a login, or the sources change.
TEST(SourcesCommands, ALoginTheStoreCannotKeepLastsTheRunInMemory) {
    AppFixture f;
    // The test owns the object and hands the app a pointer, so that it can look at session.get()
    // directly later on.
    zx::SessionLogin session;
    f.app.session_login = &session;
    // Records what is announced as the active server, in order; an empty optional stands for
    // signed out.
    std::vector<std::optional<std::string>> announced;
    f.app.on_active_server = [&](const std::optional<std::string>& server) { announced.push_back(server); };
    const std::string no_service = "le trousseau du bureau (Secret Service) ne répond pas : absent";
    const std::string a = R"({"creds":{"server":"http://a","username":"u","password":"p"}})";
    const std::string b = R"({"creds":{"server":"http://b","username":"v","password":"w"}})";
    auto load = [&] { return f.invoke("xtream_creds_load").value; };

    EXPECT_EQ(f.invoke("sources_keyring_state").value, zx::json::parse(R"({"available":true})"));
    f.credentials.fail_open(no_service);
    EXPECT_EQ(f.invoke("sources_keyring_state").value,
              zx::json({{"available", false}, {"reason", "Keyring : " + no_service}}));
    // The save still reports its error although the login is usable: the next load gives it back
    // from memory. A caller must not read this error as "not signed in".
    EXPECT_EQ(f.invoke("xtream_creds_save", a).error, "Keyring : " + no_service);
    EXPECT_EQ(load().dump(), R"({"server":"http://a","username":"u","password":"p"})");
    EXPECT_TRUE(f.invoke("xtream_creds_save", b).error.starts_with("Keyring : "));
    EXPECT_EQ(load()["server"], "http://b");
    // Signing out forgets it although the store cannot be reached.
    EXPECT_FALSE(f.invoke("xtream_creds_clear").ok);
    EXPECT_TRUE(load().is_null());
    // One announcement for each of the two logins held in memory, then the empty one from signing
    // out. The failed saves and the failed clearing announce as well, because the login in use did
    // change.
    EXPECT_EQ(announced, (std::vector<std::optional<std::string>>{"http://a", "http://b", std::nullopt}));
    EXPECT_EQ(f.credentials.writes(), 0);

    // The store answers again: what it keeps is the desktop's login from then on.
    EXPECT_FALSE(f.invoke("xtream_creds_save", a).ok);
    f.credentials.fail_open(std::nullopt);
    ASSERT_TRUE(f.invoke("xtream_creds_save", b).ok);
    // A successful save empties the memory, so the server read next can only come from the store.
    EXPECT_FALSE(session.get());
    EXPECT_EQ(load()["server"], "http://b");
    // Now the store opens but refuses to write. It still holds b, and the newer login a in memory
    // has to win over it.
    f.credentials.fail_write("refusé");
    EXPECT_FALSE(f.invoke("xtream_creds_save", a).ok);
    EXPECT_EQ(load()["server"], "http://a");
    f.credentials.fail_write(std::nullopt);
    // The id is read back from the list because the save created this source itself. It is already
    // the active one.
    const std::string id = f.invoke("sources_list").value["active"];
    // Choosing a source drops the login held in memory even when the active id stays the same, so
    // load goes from a back to the stored b.
    ASSERT_TRUE(f.invoke("sources_set_active", R"({"id":")" + id + R"("})").ok);
    EXPECT_EQ(load()["server"], "http://b");
}
