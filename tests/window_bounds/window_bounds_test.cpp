/*
 * Checks saved window geometry all the way from its text to the operations made on a window, with
 * no real display. Tables first exercise parsing, serializing, the on-screen rule and applying on
 * their own; a fake window logs each operation as text, so one string comparison covers both the
 * operations and their order. The command tests then put the fakes behind the dispatcher and go
 * through the bounds file in the data directory, which a save writes and a restore reads. Commands
 * answer asynchronously, so run() has to serve the main loop before a test can look at the answer
 * or at the window.
 */
#include "window_bounds/window_bounds.h"

#include <gtest/gtest.h>

#include <map>

#include "support/app_fixture.h"
#include "window_bounds/window_bounds_commands.h"

namespace {

using zx::MonitorRect;
using zx::Result;
using zx::WindowBounds;

// Records every operation, in order, as text; any operation can be made to fail.
class FakeWindow final : public zx::BoundsWindow {
public:
    // Queries such as this one and monitors() stay out of the log, so the expected strings hold
    // only changes to the window.
    bool is_minimized() override { return minimized; }
    Result<void> set_fullscreen(bool on) override { return op(on ? "fullscreen" : "windowed"); }
    Result<void> maximize() override { return op("maximize"); }
    Result<void> move_to(int32_t x, int32_t y) override {
        return op("move " + std::to_string(x) + "," + std::to_string(y));
    }
    Result<void> resize(uint32_t w, uint32_t h) override {
        return op("resize " + std::to_string(w) + "x" + std::to_string(h));
    }
    Result<std::vector<MonitorRect>> monitors() override {
        // Separate from `failing`, so a test can lose the monitor list while the window operations
        // still succeed.
        if (monitors_fail) return zx::make_error("no display");
        return screens;
    }
    // The operation is logged before it may fail, so a refused one still shows in the log. That is
    // how ApplyTable sees that the later operations were tried.
    Result<void> op(std::string what) {
        log += (log.empty() ? "" : "; ") + what;
        if (failing) return zx::make_error("refused");
        return {};
    }

    std::string log;
    bool minimized = false;
    bool failing = false;
    bool monitors_fail = false;
    // One screen with its corner at 0,0, unless a test changes it. The expected moves in
    // ApplyTable and SaveThenRestore depend on it.
    std::vector<MonitorRect> screens = std::vector<MonitorRect>(1, MonitorRect{0, 0, 1920, 1080});
};

class FakeWindows final : public zx::BoundsWindows {
public:
    zx::BoundsWindow* find_window(std::string_view label) override {
        auto it = windows.find(std::string(label));
        return it == windows.end() ? nullptr : it->second;
    }
    // Borrowed pointers: clearing the map makes a window impossible to find without destroying it,
    // and its log can still be read afterwards.
    std::map<std::string, zx::BoundsWindow*> windows;
};

TEST(WindowBounds, ParseTable) {
    struct Case {
        std::string text;
        std::optional<WindowBounds> bounds;  // nothing: an error
    };
    // Objects may omit `fullscreen`, which then is false, and may carry unknown keys. Arrays
    // follow the field order and need five or six elements. Refused are a negative width,
    // 2147483648 (one past the int32 range), a fraction, a repeated key and text after the value.
    const Case cases[] = {
        {R"({"x":-5,"y":10,"width":800,"height":600,"maximized":false,"fullscreen":true})",
         WindowBounds{-5, 10, 800, 600, false, true}},
        {R"({"x":1,"y":2,"width":3,"height":4,"maximized":true})", WindowBounds{1, 2, 3, 4, true, false}},
        {R"({"x":1,"y":2,"width":3,"height":4,"maximized":true,"fullscreen":false,"extra":[1]})",
         WindowBounds{1, 2, 3, 4, true, false}},
        {"[1,2,3,4,false]", WindowBounds{1, 2, 3, 4, false, false}},
        {"[1,2,3,4,false,true]", WindowBounds{1, 2, 3, 4, false, true}},
        {"[1,2,3,4]", std::nullopt},
        {"[1,2,3,4,false,true,7]", std::nullopt},
        {"", std::nullopt},
        {"   \n", std::nullopt},
        {"{}", std::nullopt},
        {R"({"x":1,"y":2,"width":-3,"height":4,"maximized":true})", std::nullopt},
        {R"({"x":2147483648,"y":2,"width":3,"height":4,"maximized":true})", std::nullopt},
        {R"({"x":1.5,"y":2,"width":3,"height":4,"maximized":true})", std::nullopt},
        {R"({"x":1,"y":2,"width":3,"height":4,"maximized":"yes"})", std::nullopt},
        {R"({"x":1,"x":1,"y":2,"width":3,"height":4,"maximized":true})", std::nullopt},
        {R"({"x":1,"y":2,"width":3,"height":4,"maximized":true} trailing)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = zx::window_bounds_parse(c.text);
        if (c.bounds) {
            ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
            EXPECT_EQ(*parsed, *c.bounds) << c.text;
        } else {
            EXPECT_FALSE(parsed.ok()) << c.text;
        }
    }
}

TEST(WindowBounds, SerializedForm) {
    // Compared byte for byte: the field order, the indent of two spaces and the absence of a final
    // newline are all part of the expected form.
    EXPECT_EQ(zx::window_bounds_serialize({-10, 20, 1280, 720, false, true}),
              "{\n  \"x\": -10,\n  \"y\": 20,\n  \"width\": 1280,\n  \"height\": 720,\n"
              "  \"maximized\": false,\n  \"fullscreen\": true\n}");
}

TEST(WindowBounds, OnScreenRule) {
    const std::vector<MonitorRect> one{{0, 0, 1920, 1080}};
    // The second monitor covers x from 1920 to 3199 and y from -200 to 823, hence the cases at
    // 823, 824 and 3200.
    const std::vector<MonitorRect> two{{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
    struct Case {
        const std::vector<MonitorRect>* monitors;
        int32_t x, y;
        bool on;
    };
    // A position counts as on screen up to 31 pixels left of or above a monitor, while the right
    // and bottom edges are excluded: with one screen x passes from -31 to 1919 and fails at -32
    // and 1920. The INT32 extremes must give a plain false, although INT32_MAX plus any margin no
    // longer fits in 32 bits.
    const Case cases[] = {
        {&one, 1919, 100, true},       {&one, 1920, 100, false}, {&one, -31, 100, true},
        {&one, -32, 100, false},       {&one, 100, -31, true},   {&one, 100, 1080, false},
        {&one, -32000, -32000, false}, {&two, 2500, -200, true}, {&two, 2500, 823, true},
        {&two, 2500, 824, false},      {&two, 3200, 0, false},   {&one, INT32_MAX, INT32_MAX, false},
        {&one, INT32_MIN, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zx::window_bounds_on_screen(*c.monitors, c.x, c.y), c.on) << c.x << "," << c.y;
    }
    EXPECT_FALSE(zx::window_bounds_on_screen({}, 0, 0));
}

TEST(WindowBounds, ApplyTable) {
    struct Case {
        WindowBounds bounds;
        bool monitors_fail;
        std::string ops;
    };
    // Each side is raised to its own minimum, so 100x80 becomes 200x150 and 50x600 becomes
    // 200x600. A position off screen, or a monitor list that can't be read, drops the move but
    // keeps the resize. Maximized skips both move and resize. Fullscreen wins over maximized, and
    // the size is set before it.
    const Case cases[] = {
        {{100, 100, 1280, 720, false, false}, false, "windowed; move 100,100; resize 1280x720"},
        {{100, 100, 100, 80, false, false}, false, "windowed; move 100,100; resize 200x150"},
        {{1920, 100, 800, 600, false, false}, false, "windowed; resize 800x600"},
        {{-32000, -32000, 800, 600, false, false}, false, "windowed; resize 800x600"},
        {{100, 100, 800, 600, false, false}, true, "windowed; resize 800x600"},
        {{100, 100, 800, 600, true, false}, false, "windowed; maximize"},
        {{100, 100, 50, 600, true, true}, false, "resize 200x600; fullscreen"},
    };
    for (const auto& c : cases) {
        FakeWindow window;
        window.monitors_fail = c.monitors_fail;
        zx::window_bounds_apply(window, c.bounds);
        EXPECT_EQ(window.log, c.ops);
    }
    // A refused operation does not stop the next ones.
    FakeWindow refusing;
    refusing.failing = true;
    zx::window_bounds_apply(refusing, {5, 5, 800, 600, false, false});
    EXPECT_EQ(refusing.log, "windowed; move 5,5; resize 800x600");
}

// Runs a command as the shell would and serves the main loop until it answers, since the
// window operations happen there.
class BoundsCommands : public ::testing::Test {
protected:
    // The app and the map only borrow these addresses; the objects belong to the test fixture.
    BoundsCommands() {
        windows.windows["main"] = &window;
        fx.app.bounds_windows = &windows;
    }
    zx::test::Answer run(const std::string& command, const std::string& args = "{}") {
        // Shared with the callbacks, so an answer that comes after the wait has given up still has
        // somewhere valid to go.
        auto answer = std::make_shared<std::optional<zx::test::Answer>>();
        // `args` must be valid JSON, since the parsed value is moved straight into the invocation.
        auto parsed = zx::parse_json_strict(args);
        zx::Invocation inv{
            command, std::move(*parsed), "main", zx::Responder(command, [this, answer](Result<zx::json> r) {
                // Handed over on the main loop, which also wakes it up.
                auto got = r.ok() ? zx::test::Answer{true, r.value(), ""} : zx::test::Answer{false, nullptr, r.error()};
                fx.loop.post([answer, got] { *answer = got; });
            })};
        zx::command_invoke(fx.table, fx.app, std::move(inv));
        EXPECT_TRUE(fx.loop.pump_until([&] { return answer->has_value(); }));
        // Without an answer the expectation above has already failed, and a default Answer lets
        // the test carry on.
        return answer->value_or(zx::test::Answer{});
    }
    std::filesystem::path file() const { return fx.app.paths.data_dir / "window-bounds.json"; }

    zx::test::AppFixture fx{zx::register_window_bounds_commands};
    FakeWindow window;
    FakeWindows windows;
};

TEST_F(BoundsCommands, SaveThenRestore) {
    // `fullscreen` is left out here, yet the file must spell it out as false.
    auto saved =
        run("app_save_window_bounds", R"({"bounds":{"x":30,"y":40,"width":1000,"height":700,"maximized":false}})");
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.value, nullptr);
    EXPECT_EQ(zx::test::read_file(file()),
              "{\n  \"x\": 30,\n  \"y\": 40,\n  \"width\": 1000,\n  \"height\": 700,\n"
              "  \"maximized\": false,\n  \"fullscreen\": false\n}");

    auto restored = run("app_restore_window_bounds");
    ASSERT_TRUE(restored.ok) << restored.error;
    EXPECT_EQ(restored.value, nullptr);
    // The log holds the restore alone, so saving did not touch the window. 30,40 is on the fake
    // screen and the size is above the minimum, so both are applied as saved.
    EXPECT_EQ(window.log, "windowed; move 30,40; resize 1000x700");
}

TEST_F(BoundsCommands, SaveArgumentErrorsAndMinimizedWindow) {
    auto bad = run("app_save_window_bounds", R"({"bounds":[1,2,3]})");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("invalid args `bounds`"), std::string::npos) << bad.error;
    EXPECT_NE(bad.error.find("invalid length 3"), std::string::npos) << bad.error;
    EXPECT_FALSE(run("app_save_window_bounds", "{}").ok);

    // The array form differs from what a save would write, so finding it intact proves that the
    // minimized window's bounds were skipped. The command still succeeds.
    zx::test::write_file(file(), "[1,2,300,400,false]");
    window.minimized = true;
    auto skipped = run("app_save_window_bounds", R"({"bounds":[-32000,-32000,160,28,false]})");
    ASSERT_TRUE(skipped.ok) << skipped.error;
    EXPECT_EQ(zx::test::read_file(file()), "[1,2,300,400,false]");
}

TEST_F(BoundsCommands, RestoreWithoutUsableFileChangesNothing) {
    // The last text has the right length, but its fifth element is a number where a boolean is
    // needed.
    for (const char* content : {"", "  \n", "{}", "{\"x\":", "[1,2,3,4,5]"}) {
        zx::test::write_file(file(), content);
        auto answer = run("app_restore_window_bounds");
        ASSERT_TRUE(answer.ok) << content << ": " << answer.error;
        EXPECT_EQ(answer.value, nullptr);
    }
    std::filesystem::remove(file());
    // With no file the missing window goes unnoticed, whereas RestoreWithoutMainWindow has a
    // usable file and gets an error.
    windows.windows.clear();
    auto missing = run("app_restore_window_bounds");
    EXPECT_TRUE(missing.ok) << "no file and no window is still no error";
    // Covers all the restores above, the five with bad contents included.
    EXPECT_EQ(window.log, "");
}

TEST_F(BoundsCommands, RestoreWithoutMainWindow) {
    windows.windows.clear();
    // Another window is present, to show that the restore looks for "main" and does not fall back
    // on whatever window exists.
    windows.windows["player-overlay"] = &window;
    zx::test::write_file(file(), R"({"x":1,"y":2,"width":300,"height":400,"maximized":false})");
    auto answer = run("app_restore_window_bounds");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "Fenêtre 'main' introuvable");
    EXPECT_EQ(window.log, "");
}

}  // namespace
