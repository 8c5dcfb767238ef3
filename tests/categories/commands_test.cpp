// The category and live-list commands as the pages call them, through the dispatcher.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "categories/categories_commands.h"
#include "support/app_fixture.h"

namespace {

// Takes the name of the shared fixture in this file and registers the category commands with it,
// so a test needs no setup beyond declaring one.
struct AppFixture : zx::test::AppFixture {
    AppFixture() : zx::test::AppFixture({zx::register_categories_commands}) {}
};

// The file's inode: every write replaces the file, so an unchanged inode means no write.
ino_t inode(const std::filesystem::path& p) {
    struct stat st {};
    // A failed stat gives 0, so a missing file compares as different from a real one but as equal
    // to another missing one.
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TEST(CategoriesCommands, EmptyDocumentIsAnsweredWithoutWritingAFile) {
    AppFixture f;
    auto all = f.invoke("categories_get_all");
    ASSERT_TRUE(all.ok) << all.error;
    // Comparing the dumped text checks the order of the members as well as their default values,
    // which a comparison of JSON objects could miss.
    EXPECT_EQ(all.value.dump(),
              R"({"version":1,"live":{},"movie":{},"series":{},"clean":{"autoMovies":false,"autoSeries":false,)"
              R"("autoEpisodes":false,"extraParen":[],"extraBare":[]},"liveRenameRules":{},"order":{},"liveLists":[],)"
              R"("hiddenStreams":{},"liveStreamOrder":{}})");
    // An absent file is a valid empty document, so reading must not create one.
    EXPECT_FALSE(std::filesystem::exists(f.app.paths.data_dir / "categories.json"));
}

// Two sorts of refusal are mixed here. Errors in decoding the arguments start with "invalid args"
// and name the argument, while those of the operation itself, such as "Kind invalide : Live", come
// back as they are.
TEST(CategoriesCommands, ArgumentErrorsWriteNothing) {
    AppFixture f;
    struct Case {
        std::string command, args, error;
    };
    // With no arguments at all the message names just `kind`. For nested data it gives the path to
    // the value, as in `1`: `hidden`, which says which entry of the map is wrong.
    const Case cases[] = {
        {"categories_set_override", "{}",
         "invalid args `kind` for command `categories_set_override`: command categories_set_override missing required "
         "key kind"},
        {"categories_set_override", R"({"kind":"live","categoryId":"1","data":{"customName":null}})",
         "invalid args `data` for command `categories_set_override`: `customName`: invalid type: null, expected a "
         "string"},
        {"categories_set_override", R"({"kind":"Live","categoryId":"1","data":{"hidden":true}})",
         "Kind invalide : Live"},
        {"categories_set_overrides_bulk", R"({"kind":"live","entries":{"1":{"hidden":1}}})",
         "invalid args `entries` for command `categories_set_overrides_bulk`: `1`: `hidden`: invalid type: integer "
         "`1`, "
         "expected a boolean"},
        {"categories_set_stream_hidden", R"({"categoryId":"1","streamId":-1,"hidden":true})",
         "invalid args `streamId` for command `categories_set_stream_hidden`: invalid value: integer `-1`, expected "
         "u64"},
        {"categories_set_live_stream_order", R"({"categoryId":"","streamIds":[1]})", "category_id invalide"},
        {"categories_set_live_rename_rules", R"({"categoryId":"1","rules":[{"affix":"a"}]})",
         "invalid args `rules` for command `categories_set_live_rename_rules`: missing field `type`"},
        {"categories_set_clean", R"({"clean":{"extraBare":"VIP"}})",
         "invalid args `clean` for command `categories_set_clean`: `extraBare`: invalid type: string \"VIP\", expected "
         "a sequence"},
        {"live_list_create", R"({"name":"a","icon":5})",
         "invalid args `icon` for command `live_list_create`: invalid type: integer `5`, expected a string"},
        {"live_list_create", R"({"name":"   "})", "Nom de liste vide"},
        {"live_list_add_item", R"({"listId":1,"item":{"name":"x"}})",
         "invalid args `item` for command `live_list_add_item`: missing field `streamId`"},
        {"live_list_delete", R"({"id":3})", "Liste introuvable : 3"},
        {"live_list_reorder", R"({"orderedIds":[1.5]})",
         "invalid args `orderedIds` for command `live_list_reorder`: invalid type: floating point `1.5`, expected u64"},
    };
    for (const auto& c : cases) {
        auto a = f.invoke(c.command, c.args);
        EXPECT_FALSE(a.ok) << c.command << " " << c.args;
        EXPECT_EQ(a.error, c.error) << c.command << " " << c.args;
    }
    // The cases share one fixture, so this single check covers the whole table: if one refused
    // call had saved the document, the file would be there.
    EXPECT_FALSE(std::filesystem::exists(f.app.paths.data_dir / "categories.json"));
}

// Runs the commands in sequence on one document, so the later steps depend on the ids and entries
// made by the earlier ones. The answer of categories_get_all is compared twice, after building the
// document up and after taking parts away.
TEST(CategoriesCommands, ChangesReachTheFileAndTheAnswer) {
    AppFixture f;
    const auto file = f.app.paths.data_dir / "categories.json";
    auto created = f.invoke("live_list_create", R"({"name":"  Sport  ","icon":"⚽"})");
    ASSERT_TRUE(created.ok) << created.error;
    EXPECT_EQ(created.value, 1);
    EXPECT_EQ(f.invoke("live_list_create", R"({"name":"Films"})").value, 2);

    // The keys inside "extra" are given as stream_id, num and come back below as num, stream_id:
    // the content is kept, the order of the keys is not.
    const std::string item = R"({"streamId":77,"name":"TF1","streamIcon":null,"extra":{"stream_id":77,"num":1}})";
    ASSERT_TRUE(f.invoke("live_list_add_item", R"({"listId":1,"item":)" + item + "}").ok);
    const ino_t after_add = inode(file);
    // The page gets null whether or not the channel was new. That nothing was added can be seen
    // from the untouched file alone, hence the comparison of inodes.
    EXPECT_TRUE(f.invoke("live_list_add_item", R"({"listId":1,"item":{"streamId":77}})").value.is_null());
    EXPECT_EQ(inode(file), after_add) << "adding a channel already there does not rewrite the file";
    EXPECT_TRUE(f.invoke("live_list_remove_item", R"({"listId":1,"streamId":5})").value.is_null());
    EXPECT_NE(inode(file), after_add) << "removing an absent channel still rewrites it";

    ASSERT_TRUE(f.invoke("live_list_rename", R"({"id":2,"name":"Cinéma"})").ok);
    // Naming one id is enough to bring it to the front: list 2 comes first and the unnamed list 1
    // follows.
    ASSERT_TRUE(f.invoke("live_list_reorder", R"({"orderedIds":[2]})").ok);
    // The data leaves out `hidden`, which then counts as false. The override stays because it has
    // a name.
    ASSERT_TRUE(
        f.invoke("categories_set_override", R"({"kind":"movie","categoryId":"4","data":{"customName":"Docs"}})").ok);
    // The order may name categories that have no override: "1" has none and is stored all the
    // same.
    ASSERT_TRUE(f.invoke("categories_set_order", R"({"kind":"movie","categoryIds":["4","1"]})").ok);
    ASSERT_TRUE(f.invoke("categories_set_stream_hidden", R"({"categoryId":"10","streamId":77,"hidden":true})").ok);
    ASSERT_TRUE(f.invoke("categories_set_live_stream_order", R"({"categoryId":"10","streamIds":[3,1]})").ok);
    ASSERT_TRUE(
        f.invoke("categories_set_live_rename_rules", R"({"categoryId":"10","rules":[{"affix":"FR ","type":"prefix"}]})")
            .ok);
    // Flags and lists that are left out take their defaults, so the stored record has autoSeries
    // false and extraBare empty.
    ASSERT_TRUE(f.invoke("categories_set_clean", R"({"clean":{"autoMovies":true,"extraParen":["VIP"]}})").ok);

    auto all = f.invoke("categories_get_all").value;
    // The item was sent without containerExtension and epgChannelId, and the answer writes both as
    // null, so a page finds the same members on each item.
    EXPECT_EQ(
        all["liveLists"].dump(),
        R"([{"id":2,"name":"Cinéma","icon":null,"items":[],"protected":false},)"
        R"({"id":1,"name":"Sport","icon":"⚽","items":[{"streamId":77,"name":"TF1","streamIcon":null,)"
        R"("containerExtension":null,"epgChannelId":null,"extra":{"num":1,"stream_id":77}}],"protected":false}])");
    EXPECT_EQ(all["movie"].dump(), R"({"4":{"hidden":false,"customName":"Docs"}})");
    EXPECT_EQ(all["order"].dump(), R"({"movie":["4","1"]})");
    EXPECT_EQ(all["hiddenStreams"].dump(), R"({"10":[77]})");
    EXPECT_EQ(all["liveStreamOrder"].dump(), R"({"10":[3,1]})");
    EXPECT_EQ(all["liveRenameRules"].dump(), R"({"10":[{"affix":"FR ","type":"prefix"}]})");
    EXPECT_EQ(all["clean"].dump(),
              R"({"autoMovies":true,"autoSeries":false,"autoEpisodes":false,"extraParen":["VIP"],"extraBare":[]})");

    ASSERT_TRUE(f.invoke("categories_reset_hidden_streams", R"({"categoryId":"10"})").ok);
    // Showing 4 and 5 leaves "Docs" on 4, which was not hidden anyway, and makes no entry for 5.
    ASSERT_TRUE(f.invoke("categories_bulk_hidden", R"({"kind":"movie","categoryIds":["4","5"],"hidden":false})").ok);
    // Resetting the live kind while it has no overrides succeeds, and the film override must still
    // be there afterwards.
    ASSERT_TRUE(f.invoke("categories_reset", R"({"kind":"live"})").ok);
    // The same stream twice is accepted when the items are set as a whole, so the list is expected
    // to hold two.
    ASSERT_TRUE(f.invoke("live_list_set_items", R"({"listId":2,"items":[{"streamId":1},{"streamId":1}]})").ok);
    ASSERT_TRUE(f.invoke("live_list_delete", R"({"id":1})").ok);
    all = f.invoke("categories_get_all").value;
    EXPECT_EQ(all["hiddenStreams"].dump(), "{}");
    EXPECT_EQ(all["movie"].dump(), R"({"4":{"hidden":false,"customName":"Docs"}})");
    EXPECT_EQ(all["liveLists"].size(), 1u);
    // List 1 has been deleted, so the list at index 0 is the one with id 2, whose items were just
    // set.
    EXPECT_EQ(all["liveLists"][0]["items"].size(), 2u);
}

TEST(CategoriesCommands, AListItemsExtraIsWrittenCompactAndNeverDeeperThanTheReaderTakes) {
    AppFixture f;
    const auto file = f.app.paths.data_dir / "categories.json";
    ASSERT_TRUE(f.invoke("live_list_create", R"({"name":"Sport"})").ok);
    // The text of `extra` is pasted into the request as it is, so a test controls its exact
    // nesting and size.
    const auto add = [&f](uint64_t stream, const std::string& extra) {
        return f.invoke("live_list_add_item",
                        R"({"listId":1,"item":{"streamId":)" + std::to_string(stream) + R"(,"extra":)" + extra + "}}");
    };

    // Nested levels around many empty arrays: indented, each would take a line of ~200 bytes.
    std::string wide = std::string(100, '[');
    // The comma is left out before the first element only. The result has 2 + 19999 * 3 = 59999
    // bytes, and 60199 with the 200 outer brackets.
    for (int i = 0; i < 20000; ++i) wide += i ? ",[]" : "[]";
    wide += std::string(100, ']');
    ASSERT_TRUE(add(1, wide).ok);
    // The allowance of 2000 bytes covers the rest of the document. Indented, 20000 lines of about
    // 200 bytes would come to some 4 MB.
    EXPECT_LT(std::filesystem::file_size(file), wide.size() + 2000);

    // The document holds an item's "extra" five levels down: 507 levels fill the readers' 512.
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // 507 levels and the 5 around them make exactly 512, the deepest document that is still
    // accepted.
    ASSERT_TRUE(add(2, nested(507)).ok);
    const std::string before = zx::test::read_file(file);
    // One level more makes 513. The refusal has to come before the file is replaced, since a
    // document saved that deep could not be read back and would load as empty.
    const auto refused = add(3, nested(508));
    EXPECT_EQ(refused.error, "categories.json dépasserait 512 niveaux d'imbrication : modification refusée");
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of more than 60 kB
    // each.
    EXPECT_TRUE(zx::test::read_file(file) == before) << "the file is as it was";
    const auto items = f.invoke("categories_get_all").value["liveLists"][0]["items"];
    // Items 1 and 2 are there and the refused 3 is not, so the refusal cost none of the earlier
    // items.
    ASSERT_EQ(items.size(), 2u) << "the file still reads";
    EXPECT_EQ(items[1]["extra"].dump(), nested(507));
}
