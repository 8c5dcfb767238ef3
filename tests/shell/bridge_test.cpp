// The command bridge's checks, without a web view: origin, key, capabilities, then dispatch.

#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "shell/deep_link.h"
#include "shell/null_shell.h"
#include "shell/shell_commands.h"
#include "support/app_fixture.h"

using namespace zx;
namespace {
// The shell's own commands, and "ping" as any command of the program.
struct AppFixture : zx::test::AppFixture {
    // `ping` is added for the main window alone: the cases below let `main` call it and refuse it
    // to `player-overlay`.
    AppFixture() : zx::test::AppFixture({zx::register_shell_commands}) {
        table.add_main("ping",
                       [](zx::CommandContext&, const zx::Args&) -> zx::Result<zx::json> { return zx::json("pong"); });
    }
};
}  // namespace

namespace {

// On success the text is the dumped JSON, so a string keeps its quotes: pong is compared as
// "\"pong\"". An error is the bare message.
struct Outcome {
    bool ok;
    std::string text;  // the value's JSON or the error
};

// Sends the message as text, the way a page does, and blocks until the answer comes. The callback
// refers to the local promise, and waiting on the future keeps that promise in place until it is
// set. A command that never answers would hang the test, and a second answer would make set_value
// throw.
Outcome call(AppFixture& f, const InvokeKey& key, const std::string& window, const std::string& uri,
             const json& message) {
    std::promise<Outcome> promise;
    auto future = promise.get_future();
    bridge_invoke(f.table, f.app, key, BridgeRequest{window, uri, message.dump()}, [&](Result<json> r) {
        promise.set_value(r ? Outcome{true, r->dump()} : Outcome{false, r.error()});
    });
    return future.get();
}

// `args` is itself JSON written as a string inside the message, so it is encoded twice. A broken
// inner text therefore leaves the outer message readable.
json msg(const InvokeKey& key, const std::string& cmd, const json& args = json::object()) {
    return json{{"key", key.hex()}, {"cmd", cmd}, {"args", args.dump()}};
}

}  // namespace

TEST(Bridge, ChecksOriginKeyAndCapabilitiesBeforeDispatch) {
    AppFixture f;
    NullShell shell;
    f.app.shell = &shell;
    InvokeKey key;
    EXPECT_EQ(key.hex().size(), 64u);
    // A key made without an argument is different each time.
    EXPECT_NE(key.hex(), InvokeKey().hex());
    const std::string page = "app://localhost/index.html";
    std::string wrong_key = key.hex();
    // Changes the last digit to one that is sure to differ, so the wrong key has the right length
    // and fails on its content alone.
    wrong_key.back() = wrong_key.back() == '0' ? '1' : '0';

    struct Case {
        const char* name;
        std::string window, uri;
        json message;
        Outcome expected;
    };
    const Case cases[] = {
        {"ping", "main", page, msg(key, "ping"), {true, "\"pong\""}},
        {"overlay outside its page's commands",
         "player-overlay",
         "app://localhost/overlay.html",
         msg(key, "ping"),
         {false, "Command ping not allowed by ACL"}},
        {"overlay reading a setting that is not its own",
         "player-overlay",
         "app://localhost/overlay.html",
         msg(key, "storage_get", {{"key", "favorites.entries"}}),
         {false, "Key favorites.entries of command storage_get not allowed by ACL"}},
        {"unknown command", "main", page, msg(key, "nope"), {false, "Command nope not found"}},
        {"wrong key",
         "main",
         page,
         json{{"key", wrong_key}, {"cmd", "ping"}, {"args", "{}"}},
         {false, "Invocation refusée : clé invalide"}},
        {"short key",
         "main",
         page,
         json{{"key", key.hex().substr(0, 10)}, {"cmd", "ping"}},
         {false, "Invocation refusée : clé invalide"}},
        {"no key", "main", page, json{{"cmd", "ping"}}, {false, "Invocation refusée : clé invalide"}},
        {"foreign page",
         "main",
         "https://evil.example/",
         msg(key, "ping"),
         {false, "Invocation refusée : origine inconnue"}},
        {"look-alike origin",
         "main",
         "app://localhost.evil/",
         msg(key, "ping"),
         {false, "Invocation refusée : origine inconnue"}},
        {"overlay plug-in",
         "player-overlay",
         page,
         msg(key, "plugin:updater|check"),
         {false, "Command plugin:updater|check not allowed by ACL"}},
        {"granted but not provided",
         "player-overlay",
         page,
         msg(key, "plugin:menu|new"),
         {false, "Command plugin:menu|new not found"}},
        {"window query", "main", page, msg(key, "plugin:window|title"), {false, "Fenêtre introuvable : main"}},
        {"bad argument text",
         "main",
         page,
         json{{"key", key.hex()}, {"cmd", "ping"}, {"args", "{"}},
         {false, "invalid args for command `ping`"}},
    };
    for (const auto& c : cases) {
        auto got = call(f, key, c.window, c.uri, c.message);
        EXPECT_EQ(got.ok, c.expected.ok) << c.name << ": " << got.text;
        // Compares the start only, so that the details following "invalid args for command" may
        // vary; the other cases give the message as far as it matters.
        EXPECT_TRUE(got.text.starts_with(c.expected.text)) << c.name << ": " << got.text << " vs " << c.expected.text;
    }
}

// An event from a page goes two ways: to the back end's handler, with the name of the sending
// window, and out to the windows through the shell.
TEST(Bridge, PageEventsReachTheBackEndAndTheWindows) {
    AppFixture f;
    NullShell shell;
    f.app.shell = &shell;
    InvokeKey key;
    std::vector<std::string> seen;
    // Set before the first event, as the handler is what fills `seen`.
    shell.set_page_event_handler([&](const std::string& window, const std::string& event, const json& payload) {
        seen.push_back(window + " " + event + " " + payload.dump());
    });
    const std::string page = "app://localhost/index.html";
    EXPECT_TRUE(
        call(f, key, "main", page, msg(key, "plugin:event|emit", {{"event", "ui-theme-changed"}, {"payload", "dark"}}))
            .ok);
    // Sent without a payload, which reaches the handler as null.
    EXPECT_TRUE(call(f, key, "player-overlay", page,
                     msg(key, "plugin:event|emit_to", {{"target", "main"}, {"event", "overlay-close"}}))
                    .ok);
    EXPECT_EQ(seen, (std::vector<std::string>{"main ui-theme-changed \"dark\"", "player-overlay overlay-close null"}));
    ASSERT_EQ(shell.emitted.size(), 2u);
    // A plain emit is recorded with an empty target, emit_to with the window it names.
    EXPECT_EQ(shell.emitted[0].target, "");
    EXPECT_EQ(shell.emitted[1].target, "main");

    // Window queries need an existing window, so it is created here, after the events, which did
    // not need one.
    ASSERT_TRUE(shell.create_window({.label = "main", .title = "Zephyrix Desktop", .width = 1280, .height = 800}));
    // With no label given, the query is about the calling window, `main`.
    auto size = call(f, key, "main", page, msg(key, "plugin:window|inner_size"));
    EXPECT_EQ(size.text, R"({"width":1280,"height":800})");
    // The label takes precedence over the caller: the overlay gets the title of the main window.
    auto title = call(f, key, "player-overlay", page, msg(key, "plugin:window|title", {{"label", "main"}}));
    EXPECT_EQ(title.text, "\"Zephyrix Desktop\"");
}

// The scripts test for the page's object before calling it, so they do nothing in a page where it
// does not exist.
TEST(Bridge, DeliveryScriptsAndChannelReferences) {
    EXPECT_EQ(event_delivery_script("a-b", json{{"x", 1}}),
              "window.__ZEPHYRIX_IPC__&&window.__ZEPHYRIX_IPC__.event(\"a-b\",{\"x\":1});");
    EXPECT_EQ(channel_delivery_script(3, json("p")),
              "window.__ZEPHYRIX_IPC__&&window.__ZEPHYRIX_IPC__.channel(3,\"p\");");
    // Invalid UTF-8 in a payload is replaced, never thrown.
    EXPECT_NO_THROW(event_delivery_script("e", json(std::string("\xff\xfe"))));
    // A reference is the prefix followed by digits up to the end: no digits, a stray letter or a
    // plain number instead of a string gives no result.
    EXPECT_EQ(parse_channel_ref(json("__CHANNEL__:42")), 42u);
    EXPECT_FALSE(parse_channel_ref(json("__CHANNEL__:")));
    EXPECT_FALSE(parse_channel_ref(json("__CHANNEL__:4x")));
    EXPECT_FALSE(parse_channel_ref(json(42)));
    // A fixed key, so that the line written into the script can be compared word for word.
    InvokeKey key("ab");
    std::string script = bridge_script("player-overlay", key);
    EXPECT_NE(script.find("const KEY = \"ab\";"), std::string::npos);
    EXPECT_NE(script.find("const LABEL = \"player-overlay\";"), std::string::npos);
}

// The page reads the same reply whether the command answered a value or text already written.
TEST(Bridge, ReplyTextOfValuesAndOfWrittenText) {
    struct Case {
        std::string reply;
        std::string expected;
    };
    // The key b stays ahead of a, so values are written in the order their keys were inserted. The
    // text already written is placed into the reply as it is, without being quoted as a string,
    // which is why the first two replies match.
    const Case cases[] = {
        {bridge_reply(Result<json>(json{{"b", 1}, {"a", "é"}})), R"({"ok":true,"value":{"b":1,"a":"é"}})"},
        {bridge_reply(Result<JsonText>(JsonText{R"({"b":1,"a":"é"})"})), R"({"ok":true,"value":{"b":1,"a":"é"}})"},
        {bridge_reply(Result<json>(make_error("Erreur \"x\""))), R"({"ok":false,"error":"Erreur \"x\""})"},
        {bridge_reply(Result<JsonText>(make_error("Erreur \"x\""))), R"({"ok":false,"error":"Erreur \"x\""})"},
        // Invalid UTF-8 in a value is replaced, never thrown.
        {bridge_reply(Result<json>(json(std::string("a\xff")))), "{\"ok\":true,\"value\":\"a\xef\xbf\xbd\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.reply, c.expected);
}

// The text handed to the engine is ASCII and parses to the same value: accents, a character of
// four bytes (a surrogate pair), and bytes that begin no valid sequence.
TEST(Bridge, AnswerTextIsHandedOverInAscii) {
    struct Case {
        std::string text;
        std::string ascii;
    };
    // The bytes f0 9f 8e ac are U+1F3AC. Less 0x10000 that leaves 0xf3ac, whose upper bits give
    // d83c and whose lower ten give dfac. In the fifth case c3 announces a second byte, but the
    // quote follows; c3 is replaced and the quote kept. The bytes ed a0 80 would spell half of a
    // surrogate pair, which UTF-8 forbids, so each of the three is replaced.
    const Case cases[] = {
        {R"({"a":"plain"})", R"({"a":"plain"})"},
        {R"({"a":"Séries é"})", R"({"a":"S\u00e9ries \u00e9"})"},
        {"[\"\u0628\xf0\x9f\x8e\xac\"]", R"(["\u0628\ud83c\udfac"])"},
        {"[\"\xe2\x82\xac\"]", R"(["\u20ac"])"},
        {"[\"a\xff\xc3\"]", R"(["a\ufffd\ufffd"])"},
        {"[\"\xed\xa0\x80\"]", R"(["\ufffd\ufffd\ufffd"])"},
    };
    for (const auto& c : cases) {
        const std::string ascii = ascii_json_text(c.text);
        EXPECT_EQ(ascii, c.ascii) << c.text;
        // The cast matters where char is signed: a byte of 0x80 or more would be negative and pass
        // the comparison.
        EXPECT_TRUE(
            std::all_of(ascii.begin(), ascii.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
        // The values are compared only where the source text parses itself; with invalid bytes
        // there may be no original value to compare.
        auto original = parse_json(c.text);
        if (original) {
            auto parsed = parse_json(ascii);
            ASSERT_TRUE(parsed) << ascii;
            EXPECT_EQ(*parsed, *original);
        }
    }
}

TEST(DeepLinks, OnlyASingleLinkOfOurSchemeCounts) {
    struct Case {
        std::vector<std::string> argv;
        bool taken;
    };
    const Case cases[] = {
        {{"exe", "zephyrix://auth/callback?token=t"}, true},
        {{"exe", "ZEPHYRIX://auth"}, true},
        {{"exe"}, false},
        {{"exe", "--minimized"}, false},
        {{"exe", "zephyrix://auth", "--minimized"}, false},
        {{"exe", "https://example.com/"}, false},
        {{"exe", "zephyrix"}, false},
        {{"exe", "zephyrixx://a"}, false},
    };
    for (const auto& c : cases) {
        // A new object for each case, so that a link taken earlier cannot show up in current().
        DeepLinks links("zephyrix");
        std::vector<std::string> heard;
        links.listen([&](const std::string& url) { heard.push_back(url); });
        // The return value, the stored link and the number of calls to the listener must agree: a
        // refused command line leaves nothing stored and calls nobody.
        EXPECT_EQ(links.handle_args(c.argv), c.taken) << c.argv.back();
        EXPECT_EQ(links.current().has_value(), c.taken);
        EXPECT_EQ(heard.size(), c.taken ? 1u : 0u);
    }
}
