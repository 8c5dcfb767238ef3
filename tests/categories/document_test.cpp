// The document file: what loads, what loads as the empty document (and is kept aside first),
// the exact written form, and the serving load that prunes protected lists.

#include "categories/document.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "categories/categories.h"
#include "categories_fixture.h"
#include "support/unprivileged.h"

using zx::CategoriesData;
using zx::test::CategoriesFixture;
namespace fs = std::filesystem;

namespace {

// Text is compared because it covers the whole document at once. The result is dereferenced
// without a check, so this suits documents that are known to serialize.
std::string pretty(const CategoriesData& d) { return *zx::categories_serialize_pretty(d); }

// Finds the copies by the prefix of their names, since the suffix depends on the clock. The data
// folder must exist, because directory_iterator throws when it does not.
std::vector<fs::path> kept_copies(const CategoriesFixture& f) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(f.folder.data_dir))
        if (e.path().filename().string().starts_with("categories.json.corrupt-")) out.push_back(e.path());
    return out;
}

// A live-list item whose `extra` holds `depth` nested arrays (the document around it adds five levels).
std::string deep_extra(size_t depth) {
    // A depth of 511 makes 516 levels with the five around it, which is past the limit of 512.
    return R"({"liveLists":[{"id":1,"name":"a","items":[{"streamId":5,"extra":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}]}]}";
}

// Runs `check` in a child process (for limits that must not bind the test itself); its answer,
// "" when what it checks holds.
std::string in_child(const std::function<std::string()>& check) {
    // The child sends its outcome through this pipe as text, because after the fork a change to a
    // variable in the child would not reach the parent.
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        const std::string outcome = check();
        (void)!write(fds[1], outcome.data(), outcome.size());
        // _exit ends the child without running exit handlers or flushing the stdio buffers copied
        // from the parent, which could otherwise print test output twice.
        _exit(0);
    }
    // The parent has to close its own write end. While it stayed open, the reads below would never
    // see the end of the data, even after the child had gone.
    close(fds[1]);
    std::string outcome;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) outcome.append(buf, static_cast<size_t>(n));
    // The pipe is read to its end before waitpid. In the other order, a child with more to say
    // than the pipe holds would block in write while the parent waited for it.
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal may have written nothing, and an empty outcome means success, so
    // the way it ended must be checked too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended abnormally: " + outcome;
    return outcome;
}

}  // namespace

TEST(CategoriesDocument, EveryWayToRefuseAFileGivesTheEmptyDocumentAndKeepsTheFileAside) {
    const std::string cases[] = {
        R"({"version":1,)",                                                   // not JSON
        R"({} x)",                                                            // text after the value
        R"({"live":{"1":{"hidden":true,"customName":null}}})",                // null name
        R"({"liveLists":[{"id":1,"name":"a","items":[{"streamId":"5"}]}]})",  // id as a string
        R"({"liveLists":[{"id":1}]})",                                        // list without name
        R"({"liveRenameRules":{"1":[{"affix":"a"}]}})",                       // rule without type
        R"({"live":{"1":{"hidden":true,"hidden":false}}})",                   // record member twice
        R"({"version":1,"version":1})",                                       // document member twice
        R"({"liveLists":[{"id":1,"name":"a","items":[{"streamId":1,"name":"x","name":"y"}]}]})",
        R"({"hiddenStreams":{"1":[-1]}})",    // negative id
        R"({"hiddenStreams":{"1":[1.0]}})",   // float id
        R"({"version":4294967296})",          // wider than 32 bits
        "{\"order\":{\"live\":[\"\xff\"]}}",  // not UTF-8
        R"([])",                              // not an object
        R"({"clean":{"autoMovies":1}})",      // flag of the wrong type
        R"({"order":{"live":"1"}})",          // entry not a list
        // nested past the readers' limit (100,000 levels once crashed every start)
        deep_extra(100'000),
        deep_extra(511),
    };
    for (const auto& text : cases) {
        // A fresh folder and clock for each text, so the copies counted below come from this case
        // alone.
        CategoriesFixture f;
        f.write(text);
        // Only the load runs under the capture, and it is ended before the assertions, so their
        // own messages still reach the terminal.
        testing::internal::CaptureStderr();
        const CategoriesData loaded = zx::categories_load(f.folder);
        const std::string diagnostics = testing::internal::GetCapturedStderr();
        EXPECT_EQ(pretty(loaded), pretty(CategoriesData{})) << text;
        EXPECT_EQ(zx::test::read_file(f.file()), text) << "the file itself stays as it is: " << text;
        auto copies = kept_copies(f);
        ASSERT_EQ(copies.size(), 1u) << text;
        // The suffix is the time of the manual clock in whole seconds, which makes the name
        // predictable.
        EXPECT_EQ(copies[0].filename(), "categories.json.corrupt-1700000000") << text;
        EXPECT_EQ(zx::test::read_file(copies[0]), text) << text;
        EXPECT_NE(diagnostics.find("[categories] load : categories.json invalide"), std::string::npos) << diagnostics;
        EXPECT_NE(diagnostics.find("categories.json.corrupt-1700000000"), std::string::npos) << diagnostics;

        // Reading again keeps no second copy of the same bytes.
        f.clock.advance(std::chrono::seconds(5));
        (void)zx::categories_load(f.folder);
        // The clock has moved on by five seconds, so a second copy would have had another name and
        // be counted here. Without the advance it could hide under the name of the first.
        EXPECT_EQ(kept_copies(f).size(), 1u) << text;
    }
}

TEST(CategoriesDocument, TheNextSaveReplacesAnUnreadableFileButTheCopyStays) {
    CategoriesFixture f;
    f.write("{broken");
    // The update sees the broken file as the empty document, so the change is made on that and
    // saved. The damaged text then survives in the copy alone.
    auto changed = zx::categories_update(f.folder, [](CategoriesData& d) -> zx::Result<bool> {
        d.live["1"] = {true, ""};
        return true;
    });
    ASSERT_TRUE(changed.ok()) << changed.error();
    EXPECT_TRUE(zx::categories_load(f.folder).live.at("1").hidden);
    auto copies = kept_copies(f);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(zx::test::read_file(copies[0]), "{broken");

    // Another damaged content later is kept under its own name.
    f.write("{also broken");
    f.clock.advance(std::chrono::seconds(1));
    (void)zx::categories_load(f.folder);
    // The second damaged text differs from the first, and the clock has moved by a second, so both
    // copies exist side by side.
    EXPECT_EQ(kept_copies(f).size(), 2u);
}

// A file the user may not read refuses every change and stays as it is; a write that the disk
// cuts short (a file size limit, as a full disk) leaves the previous file whole.
TEST(CategoriesDocument, AFileThatCannotBeReadOrReplacedStaysWhole) {
    const std::string saved = R"({"live":{"1":{"hidden":true}}})";
    // 2000 named entries take far more than 4096 bytes, so the write in the second half of the
    // test is sure to hit the limit.
    auto hide_many = [](CategoriesData& d) -> zx::Result<bool> {
        for (int i = 0; i < 2000; ++i) d.live[std::to_string(i)] = {true, "Chaîne " + std::to_string(i)};
        return true;
    };
    // Permission bits do not stop root from reading, so this part has to run as an ordinary user
    // or the change would go through.
    const std::string unreadable = zx::test::as_unprivileged_user([&]() -> std::string {
        CategoriesFixture f;
        f.write(saved);
        fs::permissions(f.file(), fs::perms::none);
        auto changed = zx::categories_update(f.folder, hide_many);
        // Reading is allowed again so that the content can be compared below. This has to wait
        // until the update has returned.
        fs::permissions(f.file(), fs::perms::owner_read);
        if (changed.ok()) return "the change was made";
        if (!changed.error().starts_with("categories.json illisible : Permission denied"))
            return "error: " + changed.error();
        if (zx::test::read_file(f.file()) != saved) return "file: " + zx::test::read_file(f.file());
        return "";
    });
    EXPECT_EQ(unreadable, "");

    // The limit is set in a child because an ordinary process cannot raise a lowered hard limit
    // again, and it would bind the tests that run afterwards.
    const std::string cut_short = in_child([&]() -> std::string {
        CategoriesFixture f;
        f.write(saved);
        // By default SIGXFSZ ends the process at the limit. Ignored, it lets the write fail with
        // an error that the code under test has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
        auto changed = zx::categories_update(f.folder, hide_many);
        if (changed.ok()) return "a change larger than the limit was written";
        // The saved text is short, so other content means a partial write got through. The message
        // is cut to 200 bytes to stay readable.
        if (zx::test::read_file(f.file()) != saved) return "file: " + zx::test::read_file(f.file()).substr(0, 200);
        return "";
    });
    EXPECT_EQ(cut_short, "");
}

TEST(CategoriesDocument, TolerantReadingOfWhatIsValid) {
    struct Case {
        std::string text;
        std::function<void(const CategoriesData&)> check;
    };
    // Members that are left out take their defaults and unknown ones are skipped. A version other
    // than 1 is read and kept as it stands.
    const Case cases[] = {
        {R"({"version":2})", [](const CategoriesData& d) { EXPECT_EQ(d.version, 2u); }},
        {R"({"live":{"5":{"hidden":true}}})",
         [](const CategoriesData& d) {
             EXPECT_TRUE(d.live.at("5").hidden);
             EXPECT_FALSE(d.clean.auto_movies);
             EXPECT_TRUE(d.clean.extra_paren.empty());
         }},
        {R"({"unknown":{"deep":[1,2]},"movie":{"1":{"customName":"A","other":3}}})",
         [](const CategoriesData& d) { EXPECT_EQ(d.movie.at("1").custom_name, "A"); }},
        // A key written twice inside a map keeps its later value; so does an unknown member.
        {R"({"live":{"1":{"hidden":true},"1":{"customName":"B"}},"series":{"2":{"x":1,"x":2}}})",
         [](const CategoriesData& d) {
             // The later entry replaces the earlier one whole. Its missing `hidden` is false, not
             // the true of the first entry.
             EXPECT_FALSE(d.live.at("1").hidden);
             EXPECT_EQ(d.live.at("1").custom_name, "B");
             EXPECT_EQ(d.series.size(), 1u);
         }},
        {R"({"liveLists":[{"id":3,"name":"Sport"}]})",
         [](const CategoriesData& d) {
             ASSERT_EQ(d.live_lists.size(), 1u);
             EXPECT_FALSE(d.live_lists[0].icon.has_value());
             EXPECT_TRUE(d.live_lists[0].items.empty());
             EXPECT_FALSE(d.live_lists[0].is_protected);
         }},
        {R"({"liveLists":[{"id":18446744073709551615,"name":"n","icon":null,"items":[{"streamId":7,"extra":{"k":1,"k":2}}]}]})",
         [](const CategoriesData& d) {
             // 18446744073709551615 is the largest 64-bit value. It has to arrive exactly, which
             // it would not if the id passed through a double.
             EXPECT_EQ(d.live_lists[0].id, 18446744073709551615ull);
             EXPECT_EQ(d.live_lists[0].items[0].extra.dump(), R"({"k":2})");
         }},
    };
    for (const auto& c : cases) {
        CategoriesFixture f;
        f.write(c.text);
        // The text is parsed directly first because categories_load answers a refused file with
        // the empty document. Here the reason for a refusal is shown instead.
        auto parsed = zx::categories_parse(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
        c.check(zx::categories_load(f.folder));
        // A copy kept aside would mean that the load had taken the file for damaged.
        EXPECT_TRUE(kept_copies(f).empty()) << c.text;
    }
}

TEST(CategoriesDocument, WrittenFormIsFixed) {
    CategoriesData d;
    // "3" is inserted before "12" but written after it: the keys of the maps come out in string
    // order, and "1" sorts before "3".
    d.live["3"] = {false, "Actu"};
    d.live["12"] = {true, "Sport"};
    d.series["7"] = {true, ""};
    d.clean.auto_movies = true;
    d.clean.auto_episodes = true;
    d.clean.extra_paren = {"VIP"};
    d.live_rename_rules["12"] = {{"FR: ", "prefix"}};
    // The lists inside the document keep the order they were given, so "3" stays ahead of "12"
    // here, unlike in the live map.
    d.order["live"] = {"3", "12"};
    zx::LiveListItem item;
    item.stream_id = 42;
    item.name = "Canal é";
    item.stream_icon = "http://x/i.png";
    // `extra` is written on one line inside the indented document, with its keys sorted at each
    // level: name, b, a becomes a, b, name, and z, y becomes y, z.
    item.extra = nlohmann::json::parse(R"({"name":"x\ny","b":1,"a":[1,{"z":null,"y":"q"}]})");
    d.live_lists.push_back(zx::LiveList{1, "Sport", std::nullopt, {item}, false});
    d.hidden_streams["12"] = {5, 9};

    const std::string expected = R"({
  "version": 1,
  "live": {
    "12": {
      "hidden": true,
      "customName": "Sport"
    },
    "3": {
      "hidden": false,
      "customName": "Actu"
    }
  },
  "movie": {},
  "series": {
    "7": {
      "hidden": true,
      "customName": ""
    }
  },
  "clean": {
    "autoMovies": true,
    "autoSeries": false,
    "autoEpisodes": true,
    "extraParen": [
      "VIP"
    ],
    "extraBare": []
  },
  "liveRenameRules": {
    "12": [
      {
        "affix": "FR: ",
        "type": "prefix"
      }
    ]
  },
  "order": {
    "live": [
      "3",
      "12"
    ]
  },
  "liveLists": [
    {
      "id": 1,
      "name": "Sport",
      "icon": null,
      "items": [
        {
          "streamId": 42,
          "name": "Canal é",
          "streamIcon": "http://x/i.png",
          "containerExtension": null,
          "epgChannelId": null,
          "extra": {"a":[1,{"y":"q","z":null}],"b":1,"name":"x\ny"}
        }
      ],
      "protected": false
    }
  ],
  "hiddenStreams": {
    "12": [
      5,
      9
    ]
  },
  "liveStreamOrder": {}
})";
    CategoriesFixture f;
    ASSERT_TRUE(zx::categories_save(f.folder, d).ok());
    EXPECT_EQ(zx::test::read_file(f.file()), expected);

    // Read back and written again: the same bytes; the compact form is what dump() writes.
    const CategoriesData again = zx::categories_load(f.folder);
    // The written form is stable: a load followed by a save changes no byte.
    EXPECT_EQ(pretty(again), expected);
    // ordered_json keeps the members in the order of the text. The plain json type would sort
    // them, and the comparison with the compact form would fail on the order alone.
    EXPECT_EQ(zx::categories_serialize_compact(again)->text, nlohmann::ordered_json::parse(expected).dump());
}

TEST(CategoriesDocument, ServingLoadDropsProtectedListsAndRewritesTheFile) {
    CategoriesFixture f;
    // No file: the empty document, and reading creates nothing.
    EXPECT_EQ(pretty(zx::categories_load_for_serving(f.folder)), pretty(CategoriesData{}));
    EXPECT_FALSE(fs::exists(f.file()));

    f.write(
        R"({"liveLists":[{"id":1,"name":"a","protected":true},{"id":2,"name":"b"},{"id":3,"name":"c","protected":true}]})");
    const CategoriesData served = zx::categories_load_for_serving(f.folder);
    // Lists 1 and 3 are protected and dropped. List 2 has no such member, which counts as false,
    // so it stays.
    ASSERT_EQ(served.live_lists.size(), 1u);
    EXPECT_EQ(served.live_lists[0].id, 2u);
    EXPECT_EQ(zx::categories_load(f.folder).live_lists.size(), 1u) << "the pruned document was written back";

    // Without protected lists nothing is written.
    const auto an_hour_ago = fs::last_write_time(f.file()) - std::chrono::hours(1);
    // Setting the time back by an hour makes a rewrite visible even where file times are coarse,
    // since a new write would bring the time back to the present.
    fs::last_write_time(f.file(), an_hour_ago);
    (void)zx::categories_load_for_serving(f.folder);
    EXPECT_EQ(fs::last_write_time(f.file()), an_hour_ago);
}

TEST(CategoriesDocument, LookupsOfKindAndList) {
    CategoriesData d;
    // The result points at the map inside the document and not at a copy, so what is changed
    // through it changes the document.
    EXPECT_EQ(*zx::categories_kind_map(d, "movie"), &d.movie);
    EXPECT_EQ(zx::categories_kind_map(d, "Live").error(), "Kind invalide : Live");
    d.live_lists = {zx::LiveList{4, "first"}, zx::LiveList{4, "second"}};
    // When two lists share an id, the one earlier in the document is found.
    EXPECT_EQ((*zx::live_list_find(d.live_lists, 4))->name, "first");
    EXPECT_EQ(zx::live_list_find(d.live_lists, 9).error(), "Liste introuvable : 9");
}
