/*
 * Sends commands by name through the program's table or a small one built in the test, and
 * compares the answers down to the exact text. An invocation carries the name, the arguments, the
 * calling window and a responder; command_dispatch looks the name up and returns whether it knew
 * it, not whether the command succeeded. Main-thread handlers answer before that return, tasks
 * later from another thread, so sinks shared with tasks need a lock. A responder dropped without
 * an answer sends one itself, which keeps a caller from waiting for ever.
 */
#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "main/main_fixture.h"

using AppFixture = zx::test::MainFixture;

TEST(Dispatcher, NamesMatchExactly) {
    AppFixture f;
    struct Case {
        std::string name;
        std::string answer;
    };
    // The name is put into the message as received: "ping " gives two spaces before "not", and the
    // empty name gives two after "Command". Neither case nor blanks are forgiven.
    const Case cases[] = {
        {"ping", "pong"},
        {"Ping", "Command Ping not found"},
        {"ping ", "Command ping  not found"},
        {" ping", "Command  ping not found"},
        {"pin", "Command pin not found"},
        {"", "Command  not found"},
    };
    for (const auto& c : cases) {
        auto a = f.invoke(c.name);
        // Value and error are folded into one string, so the single accepted name and the refused
        // ones share a table.
        EXPECT_EQ(a.ok ? a.value.get<std::string>() : a.error, c.answer) << "[" << c.name << "]";
    }
}

TEST(Dispatcher, ArgumentDecodingTable) {
    AppFixture f;
    // Each refusal opens with the argument and the command; what follows is the reason for that
    // case.
    const std::string prefix = "invalid args `enabled` for command `app_set_start_hidden`: ";
    struct Case {
        std::string args;
        std::string error;  // "" = accepted
    };
    // Keys the command does not know are ignored whatever they hold, but a known key given twice
    // is refused instead of the last one winning. Key names are exact in case, so "Enabled" counts
    // as missing. A number or a text is not converted to a boolean.
    const Case cases[] = {
        {"{}", prefix + "command app_set_start_hidden missing required key enabled"},
        {R"({"enabled":null})", prefix + "invalid type: null, expected a boolean"},
        {R"({"enabled":"1"})", prefix + "invalid type: string \"1\", expected a boolean"},
        {R"({"enabled":1})", prefix + "invalid type: integer `1`, expected a boolean"},
        {R"({"enabled":true,"enabled":false})", prefix + "duplicate field `enabled`"},
        {R"({"enabled":true,"extra":[1,2],"other":{"x":1}})", ""},
        {R"({"Enabled":true})", prefix + "command app_set_start_hidden missing required key enabled"},
    };
    // The setting is removed before each call. The last case is refused after an accepted one has
    // stored "1", and that value would otherwise still be there.
    for (const auto& c : cases) {
        (void)f.settings->remove("background.start-hidden");
        auto a = f.invoke("app_set_start_hidden", c.args);
        if (c.error.empty()) {
            EXPECT_TRUE(a.ok) << c.args << ": " << a.error;
            // A true is stored as the text "1".
            EXPECT_EQ(f.settings->get("background.start-hidden"), "1");
        } else {
            EXPECT_FALSE(a.ok) << c.args;
            EXPECT_EQ(a.error, c.error) << c.args;
            // A refused call must stop before the write, so the key stays absent.
            EXPECT_EQ(f.settings->get("background.start-hidden"), std::nullopt) << c.args;
        }
    }
}

TEST(Dispatcher, IntegerWidthsAndOptionalArguments) {
    zx::StrictJson args;
    // Each value sits at an edge: 300 is above the 255 of a u8, -1 is below any unsigned type,
    // 5000000000 is above 2147483647 but fits 64 bits, and 1.0 is whole yet written as a floating
    // point number.
    args.value = zx::json::parse(R"({"small":300,"neg":-1,"big":5000000000,"f":1.0,"n":null})");
    zx::Args a("cmd", args);
    EXPECT_EQ(a.required<uint8_t>("small").error(),
              "invalid args `small` for command `cmd`: invalid value: integer `300`, expected u8");
    EXPECT_EQ(a.required<uint32_t>("neg").error(),
              "invalid args `neg` for command `cmd`: invalid value: integer `-1`, expected u32");
    EXPECT_FALSE(a.required<int32_t>("big").ok());
    EXPECT_EQ(*a.required<int64_t>("big"), 5000000000);
    // The kind of number counts, not its value: 1.0 is not read as the integer 1.
    EXPECT_EQ(a.required<int64_t>("f").error(),
              "invalid args `f` for command `cmd`: invalid type: floating point `1.0`, expected i64");
    // The outer result says whether the argument was acceptable, the inner optional whether it was
    // given. A null and a missing key both give success with no value, while a value of the wrong
    // type is still an error.
    EXPECT_FALSE(a.optional<int64_t>("n")->has_value());
    EXPECT_FALSE(a.optional<int64_t>("missing")->has_value());
    EXPECT_FALSE(a.optional<std::string>("small").ok());
}

TEST(Dispatcher, MainThreadCommandsAnswerBeforeReturningAndTasksAfter) {
    AppFixture f;
    zx::CommandTable table;
    std::thread::id main_id = std::this_thread::get_id();
    std::promise<void> release;
    // Shared, because three runs of the same handler wait on it and a plain future can be waited
    // for by one owner.
    auto released = release.get_future().share();
    // The handler may take the context and its captures by reference, since it has finished by the
    // time the dispatch returns.
    table.add_main("on_main", [&](zx::CommandContext& ctx, const zx::Args&) -> zx::Result<zx::json> {
        EXPECT_EQ(std::this_thread::get_id(), main_id);
        return zx::json(ctx.window);
    });
    // Context and arguments come by value because the task outlives the dispatch call. The
    // captured future belongs to the lambda and not to the coroutine, so the lambda must stay
    // alive until its tasks end; the test waits for their answers before leaving.
    table.add_task("slow", [released](zx::CommandContext, zx::Args args) -> zx::Task<zx::Result<zx::json>> {
        released.wait();
        auto n = args.required<int>("n");
        if (!n) co_return n.take_error();
        co_return zx::json(*n);
    });

    std::vector<std::string> answers;
    // The tasks answer from other threads while the test reads the list.
    std::mutex lock;
    auto sink = [&](zx::Result<zx::json> r) {
        std::lock_guard l(lock);
        answers.push_back(r.ok() ? r.value().dump() : r.error());
    };
    zx::Invocation main_inv{"on_main", {}, "player-overlay", zx::Responder("on_main", sink)};
    EXPECT_TRUE(zx::command_dispatch(table, f.app, main_inv));
    {
        // No waiting here: the answer must already be in the list. It is dumped as JSON, hence the
        // quotes around the window's name.
        std::lock_guard l(lock);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], "\"player-overlay\"");
    }

    auto task_args = [](int n) {
        zx::StrictJson a;
        a.value = zx::json{{"n", n}};
        return a;
    };
    zx::Invocation t1{"slow", task_args(1), "main", zx::Responder("slow", sink)};
    zx::Invocation t2{"slow", task_args(2), "main", zx::Responder("slow", sink)};
    // Without arguments this task is still accepted by the dispatch; its error comes from the
    // handler, once it is released.
    zx::Invocation bad{"slow", {}, "main", zx::Responder("slow", sink)};
    EXPECT_TRUE(zx::command_dispatch(table, f.app, t1));
    EXPECT_TRUE(zx::command_dispatch(table, f.app, t2));
    EXPECT_TRUE(zx::command_dispatch(table, f.app, bad));
    {
        std::lock_guard l(lock);
        // This cannot race: the three tasks are held by the promise, which is set only below.
        EXPECT_EQ(answers.size(), 1u) << "tasks must not answer before they run";
    }
    release.set_value();
    // Waits at most 500 times 5 ms, about 2.5 seconds. The lock is dropped before each sleep, else
    // the sinks could not add their answers.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard l(lock);
            if (answers.size() == 4) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard l(lock);
    ASSERT_EQ(answers.size(), 4u);
    // The tasks may end in any order, so their answers are compared as a multiset; the first entry
    // is the main-thread one and is skipped.
    std::multiset<std::string> got(answers.begin() + 1, answers.end());
    EXPECT_EQ(got, (std::multiset<std::string>{
                       "1", "2", "invalid args `n` for command `slow`: command slow missing required key n"}));
}

TEST(Dispatcher, UnknownNameIsNotAnsweredByTheDispatcherAndDroppedResponderStillAnswers) {
    AppFixture f;
    int calls = 0;
    std::string last;
    {
        // The invocation owns the responder, so leaving this block drops it unanswered.
        zx::Invocation inv{"nope", {}, "main", zx::Responder("nope", [&](zx::Result<zx::json> r) {
                               ++calls;
                               last = r.error();
                           })};
        // The dispatch reports an unknown name by returning false and sends nothing, which leaves
        // the wording of the answer to its caller.
        EXPECT_FALSE(zx::command_dispatch(f.table, f.app, inv));
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(calls, 1);  // the dropped responder answered once
    EXPECT_EQ(last, "Commande nope interrompue");
}

// A command that answers JSON text: a receiver with a text sink gets the text as written, one
// without gets the value read back; errors reach whichever sink the receiver reads.
TEST(Dispatcher, TextAnswersReachEitherKindOfReceiver) {
    AppFixture f;
    zx::CommandTable table;
    table.add_text_task("text", [](zx::CommandContext, zx::Args args) -> zx::Task<zx::Result<zx::JsonText>> {
        auto fail = args.optional<bool>("fail");
        if (!fail) co_return fail.take_error();
        if (fail->value_or(false)) co_return zx::make_error("échec");
        // The text has "b" before "a" and a non-ASCII letter, so a receiver that got it sorted or
        // escaped would show in the comparison. Reading it into a value and dumping it must give
        // the same characters.
        co_return zx::JsonText{R"({"b":[1,2.5,"é"],"a":null})"};
    });
    struct Case {
        std::string args;
        bool text_sink;
        std::string expected;  // what reached the receiver, prefixed by the sink that got it
    };
    const Case cases[] = {
        {"{}", true, R"(text {"b":[1,2.5,"é"],"a":null})"},
        {"{}", false, R"(value {"b":[1,2.5,"é"],"a":null})"},
        {R"({"fail":true})", true, "text error échec"},
        {R"({"fail":true})", false, "value error échec"},
        {R"({"fail":1})", false,
         "value error invalid args `fail` for command `text`: invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& c : cases) {
        // The promise takes one answer; a second one, from either sink, would throw.
        std::promise<std::string> got;
        // Left empty it tells the responder that the receiver reads values only.
        zx::Responder::TextSink text_sink;
        if (c.text_sink)
            text_sink = [&got](zx::Result<zx::JsonText> r) {
                got.set_value("text " + (r ? r->text : "error " + r.error()));
            };
        auto value_sink = [&got](zx::Result<zx::json> r) {
            got.set_value("value " + (r ? r->dump() : "error " + r.error()));
        };
        auto args = zx::parse_json_strict(c.args);
        zx::Invocation inv{"text", std::move(*args), "main", zx::Responder("text", value_sink, text_sink)};
        EXPECT_TRUE(zx::command_dispatch(table, f.app, inv));
        auto answer = got.get_future();
        // A lost answer fails the case after ten seconds instead of hanging the run.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.args;
        EXPECT_EQ(answer.get(), c.expected) << c.args;
    }
}

// Looks the names up without calling them: a command left out of the table would otherwise show up
// only when a page asks for it.
TEST(Dispatcher, WatchStateCommandsAreRouted) {
    AppFixture f;
    for (const char* name : {"sync_record_movie_position",
                             "sync_record_episode_position",
                             "sync_remove_movie_position",
                             "sync_remove_episode_position",
                             "sync_get_media_state",
                             "sync_list_media_states",
                             "sync_set_favorite",
                             "sync_list_favorites",
                             "sync_set_last_channel",
                             "sync_get_last_channel",
                             "sync_set_prefs",
                             "sync_status",
                             "sync_get_share_enabled",
                             "sync_set_share_enabled",
                             "sync_run_now",
                             "sync_export_profile",
                             "sync_import_profile",
                             "watched_get_all",
                             "watched_set_episode",
                             "watched_set_bulk",
                             "watched_clear_series"})
        EXPECT_NE(f.table.find(name), nullptr) << name;
}
