// The mini-player's geometry (saved rectangle, first place, the way back to a normal window, the
// 16:9 rule, when a moved mini-player is saved) and the rules of the mini-player and pinned
// commands over a window that only records what it is asked (libmpv with vo=null).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/command_args.h"
#include "player/pip.h"
#include "player/player.h"
#include "player/player_commands.h"
#include "player/video_window.h"
#include "support/app_fixture.h"
#include "support/temp_dir.h"

namespace zx {
namespace {

namespace fs = std::filesystem;

std::string describe(const std::optional<ScreenRect>& r) {
    if (!r) return "none";
    return std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->w) + "x" + std::to_string(r->h);
}

TEST(PipBounds, ReadWrittenAndUsable) {
    struct Case {
        const char* text;
        std::optional<ScreenRect> read;
        bool usable;
    };
    const Case cases[] = {
        {R"({"x":10,"y":-20,"w":640,"h":360})", ScreenRect{10, -20, 640, 360}, true},
        {R"({"h":225,"w":400,"extra":"kept out","y":0,"x":0})", ScreenRect{0, 0, 400, 225}, true},
        {R"({"x":0,"y":0,"w":399,"h":300})", ScreenRect{0, 0, 399, 300}, false},
        {R"({"x":0,"y":0,"w":800,"h":224})", ScreenRect{0, 0, 800, 224}, false},
        {R"({"x":-2147483648,"y":2147483647,"w":400,"h":225})", ScreenRect{INT32_MIN, INT32_MAX, 400, 225}, true},
        {R"({"x":0,"y":0,"w":640})", std::nullopt, false},
        {R"({"x":0,"y":0,"w":640,"h":null})", std::nullopt, false},
        {R"({"x":0,"y":0,"w":640.5,"h":360})", std::nullopt, false},
        {R"({"x":2147483648,"y":0,"w":640,"h":360})", std::nullopt, false},
        {R"([0,0,640,360])", std::nullopt, false},
        {"{\"x\":0,", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto read = pip_bounds_parse(c.text);
        EXPECT_EQ(describe(read), describe(c.read)) << c.text;
        if (read) {
            EXPECT_EQ(pip_bounds_usable(*read), c.usable) << c.text;
        }
    }
    EXPECT_EQ(pip_bounds_text({-5, 40, 480, 270}), "{\n  \"x\": -5,\n  \"y\": 40,\n  \"w\": 480,\n  \"h\": 270\n}");
}

TEST(PipGeometry, FirstPlaceWayBackAndOntoAMonitor) {
    // First mini-player: 480 × 270, 16 pixels from the work area's right and bottom edges.
    EXPECT_EQ(describe(pip_default_rect(ScreenRect{0, 0, 1920, 1040})), "1424,754 480x270");
    EXPECT_EQ(describe(pip_default_rect(ScreenRect{1920, 30, 1366, 728})), "2790,472 480x270");
    EXPECT_EQ(describe(pip_default_rect(std::nullopt)), "100,100 480x270");

    // Back to a normal window: at most 1280 × 720, centred, offsets truncated.
    EXPECT_EQ(describe(centred_window_rect(ScreenRect{0, 0, 1366, 728}, 200, 200)), "43,4 1280x720");
    EXPECT_EQ(describe(centred_window_rect(ScreenRect{100, 50, 1024, 600}, 200, 200)), "100,50 1024x600");
    EXPECT_EQ(describe(centred_window_rect(ScreenRect{0, 0, 1921, 1081}, 200, 200)), "320,180 1280x720");
    EXPECT_EQ(describe(centred_window_rect(std::nullopt, 200, 200)), "200,200 1280x720");

    // A saved place on a monitor that is gone comes back onto the nearest work area.
    const std::vector<ScreenRect> areas = {{0, 0, 1920, 1040}, {1920, 0, 1280, 1024}};
    struct Case {
        ScreenRect saved;
        const char* placed;
    };
    const Case cases[] = {
        {{100, 100, 480, 270}, "100,100 480x270"},      // on the first monitor
        {{1800, 500, 480, 270}, "1800,500 480x270"},    // across both
        {{1900, -260, 480, 270}, "1900,-260 480x270"},  // partly above the first: still reachable
        {{5000, 300, 480, 270}, "2720,300 480x270"},    // far right: the second monitor's right edge
        {{-3000, -900, 640, 360}, "0,0 640x360"},       // far top-left: the first monitor's corner
        {{400, 3000, 2400, 1350}, "0,0 1920x1040"},     // below and larger than any: shrunk to fit
    };
    for (const auto& c : cases) EXPECT_EQ(describe(onto_work_areas(c.saved, areas)), c.placed) << describe(c.saved);
    EXPECT_EQ(describe(onto_work_areas({5000, 5000, 480, 270}, {})), "5000,5000 480x270");
    EXPECT_EQ(describe(window_rect_min({3, 4, 120, 90})), "3,4 400x225");
}

TEST(PipGeometry, SizingKeepsSixteenByNine) {
    struct Case {
        ScreenRect proposed;
        WindowEdge edge;
        const char* result;
    };
    const Case cases[] = {
        // Left edge dragged to 300 wide: the minimum, anchored at the right edge (600).
        {{300, 100, 300, 300}, WindowEdge::Left, "200,100 400x225"},
        {{0, 0, 800, 100}, WindowEdge::Right, "0,0 800x450"},
        {{0, 0, 100, 360}, WindowEdge::Bottom, "0,0 640x360"},
        // The top edge: width from height, the bottom stays at 500.
        {{0, 100, 480, 400}, WindowEdge::Top, "0,100 711x400"},
        // Corners: the larger side wins, the opposite corner stays.
        {{0, 0, 960, 300}, WindowEdge::BottomRight, "0,0 960x540"},
        {{0, 0, 500, 500}, WindowEdge::BottomRight, "0,0 888x500"},
        {{100, 100, 960, 300}, WindowEdge::TopLeft, "100,-140 960x540"},
        {{100, 100, 200, 100}, WindowEdge::TopRight, "100,-25 400x225"},
        {{100, 100, 200, 100}, WindowEdge::BottomLeft, "-100,100 400x225"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(pip_sizing(c.proposed, c.edge)), c.result) << describe(c.proposed);
}

TEST(PipGeometry, MovedMiniPlayerSavedOnceStill) {
    PipBoundsWatch watch;
    const ScreenRect a{10, 10, 480, 270}, b{50, 60, 480, 270}, c{50, 60, 640, 360};
    struct Step {
        std::optional<ScreenRect> rect;
        int64_t at;
        std::optional<ScreenRect> saved;
    };
    const Step steps[] = {
        {a, 0, std::nullopt},                // first look: taken as saved
        {a, 5000, std::nullopt},             // unchanged: nothing to save
        {b, 5100, std::nullopt},             // moved: the still time starts
        {b, 5700, std::nullopt},             // 600 ms still
        {b, 5800, b},                        // 700 ms still: saved
        {b, 9000, std::nullopt},             // saved once
        {c, 9100, std::nullopt},             // resized
        {b, 9200, std::nullopt},             // and back before it was still
        {b, 9900, std::nullopt},             // back where it was saved: nothing written
        {std::nullopt, 9950, std::nullopt},  // mini-player off: all forgotten
        {c, 10000, std::nullopt},            // first look again
        {c, 20000, std::nullopt},
    };
    for (const auto& s : steps) EXPECT_EQ(describe(watch.observe(s.rect, s.at)), describe(s.saved)) << s.at;
}

TEST(PipStateFile, UnreadableFileGivesDefaultAndIsKeptAside) {
    test::TempDir dir;
    PipStateFile file(dir.path());
    EXPECT_FALSE(file.load(1));

    ASSERT_TRUE(file.save({-10, 20, 640, 360}));
    EXPECT_EQ(test::read_file(file.path()), "{\n  \"x\": -10,\n  \"y\": 20,\n  \"w\": 640,\n  \"h\": 360\n}");
    EXPECT_EQ(describe(file.load(2)), "-10,20 640x360");
    // Replaced whole (a link to the old file keeps the old text), private to the user.
    fs::create_hard_link(file.path(), dir / "before");
    ASSERT_TRUE(file.save({-10, 20, 800, 450}));
    EXPECT_EQ(test::read_file(dir / "before"), "{\n  \"x\": -10,\n  \"y\": 20,\n  \"w\": 640,\n  \"h\": 360\n}");
    EXPECT_EQ(fs::status(file.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Too small: a record, not used, left in place.
    ASSERT_TRUE(file.save({0, 0, 399, 300}));
    EXPECT_FALSE(file.load(3));
    EXPECT_FALSE(fs::exists(dir / "pip-state.json.unreadable-3"));

    test::write_file(file.path(), "{\"x\": 1, \"y\"");
    EXPECT_FALSE(file.load(1700000000));
    EXPECT_EQ(test::read_file(dir / "pip-state.json.unreadable-1700000000"), "{\"x\": 1, \"y\"");
}

// The commands over libmpv without output and a window that records.
class PipCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlayerOptions options;
        options.data_dir = fx.app.paths.data_dir;
        options.temp_dir = fx.app.paths.temp_dir;
        options.recordings_dir = fx.app.paths.data_dir / "Recordings";
        options.window = &window;
        options.overlay = &overlay;
        options.extra_options = {{"vo", "null"}, {"ao", "null"}};
        PlayerHooks hooks;
        hooks.emit = [this](const std::string& event, const json& payload) {
            events.push_back(event + "=" + payload.dump());
        };
        hooks.now_secs = [] { return int64_t{42}; };
        hooks.off_main = [this](std::function<void()> job) { off_main_jobs.push_back(std::move(job)); };
        player = std::make_unique<Player>(std::move(options), std::move(hooks));
        fx.app.player = player.get();
        window.present = true;
        window.work = ScreenRect{0, 0, 1366, 728};
        window.monitor = ScreenRect{0, 0, 1366, 768};
    }
    void TearDown() override {
        fx.app.player = nullptr;
        player.reset();
    }
    std::string engine_option(const char* name) {
        std::string out = "<none>";
        player->with_engine([&](MpvHandle* mpv) {
            if (auto v = mpv ? mpv->get_string(name) : Result<std::string>(make_error("none"))) out = *v;
        });
        return out;
    }
    fs::path pip_file() { return fx.app.paths.data_dir / "pip-state.json"; }

    test::AppFixture fx{[](CommandTable& t) {
        register_player_commands(t);
        register_pip_commands(t);
    }};
    NullVideoWindow window;
    NullOverlayWindow overlay;
    std::vector<std::string> events;
    // The jobs the player hands away from the main thread, run when the test says so.
    std::vector<std::function<void()>> off_main_jobs;
    std::unique_ptr<Player> player;
};

TEST_F(PipCommandsTest, MovesAreWrittenAwayFromTheMainThreadAndTheLastPlaceWins) {
    EXPECT_EQ(fx.invoke("player_toggle_pip").value, json(true));
    // Three moves seen still, from the main thread: nothing is written there, and the one writer
    // asked for takes the last place.
    player->save_pip_bounds({100, 100, 480, 270});
    player->save_pip_bounds({200, 120, 480, 270});
    player->save_pip_bounds({300, 140, 640, 360});
    EXPECT_FALSE(fs::exists(pip_file()));
    ASSERT_EQ(off_main_jobs.size(), 1u);
    off_main_jobs[0]();
    EXPECT_EQ(describe(pip_bounds_parse(test::read_file(pip_file()))), "300,140 640x360");

    // A writer that runs only after the mini-player was left (its place saved then) writes
    // nothing older over it.
    player->save_pip_bounds({400, 160, 480, 270});
    ASSERT_EQ(off_main_jobs.size(), 2u);
    window.rect = {500, 180, 480, 270};
    EXPECT_EQ(fx.invoke("player_toggle_pip").value, json(false));
    off_main_jobs[1]();
    EXPECT_EQ(describe(pip_bounds_parse(test::read_file(pip_file()))), "500,180 480x270");
}

TEST_F(PipCommandsTest, MiniPlayerOnAndOff) {
    // No saved place: the default one, above the others.
    EXPECT_EQ(fx.invoke("player_toggle_pip", "{}").value, json(true));
    EXPECT_EQ(window.mode, VideoWindowMode::Mini);
    EXPECT_EQ(describe(window.rect), "870,442 480x270");
    EXPECT_TRUE(player->pip_active());

    // Off without fullscreen: its place is saved, a normal window centred in the work area (it
    // never was one of its own), in front (else it would stay under an active full-screen main window).
    window.rect = {700, 300, 640, 360};
    EXPECT_EQ(window.fronted, 0);
    EXPECT_EQ(fx.invoke("player_toggle_pip", R"({"targetFullscreen":null})").value, json(false));
    EXPECT_EQ(window.mode, VideoWindowMode::Normal);
    EXPECT_EQ(describe(window.rect), "43,4 1280x720");
    EXPECT_EQ(describe(pip_bounds_parse(test::read_file(pip_file()))), "700,300 640x360");
    EXPECT_EQ(window.fronted, 1);

    // On again where it was; off into fullscreen without passing through a normal size, in front.
    EXPECT_EQ(fx.invoke("player_toggle_pip").value, json(true));
    EXPECT_EQ(describe(window.rect), "700,300 640x360");
    EXPECT_EQ(window.fronted, 1);
    EXPECT_EQ(fx.invoke("player_toggle_pip", R"({"targetFullscreen":true})").value, json(false));
    EXPECT_EQ(window.mode, VideoWindowMode::Normal);
    EXPECT_TRUE(window.fullscreen);
    EXPECT_EQ(describe(window.rect), "700,300 640x360");
    EXPECT_EQ(window.fronted, 2);
    EXPECT_EQ(events, (std::vector<std::string>{"pip-state-changed=true", "pip-state-changed=false",
                                                "pip-state-changed=true", "pip-state-changed=false"}));

    // From fullscreen into the mini-player: fullscreen ends first.
    EXPECT_EQ(fx.invoke("player_toggle_pip").value, json(true));
    EXPECT_FALSE(window.fullscreen);

    // A saved place on a monitor that is gone: brought back onto the work area.
    ASSERT_EQ(fx.invoke("close_player").value, json(nullptr));
    EXPECT_FALSE(player->pip_active());
    EXPECT_EQ(window.mode, VideoWindowMode::Normal);
    test::write_file(pip_file(), R"({"x":4000,"y":100,"w":480,"h":270})");
    EXPECT_EQ(fx.invoke("player_toggle_pip").value, json(true));
    EXPECT_EQ(describe(window.rect), "886,100 480x270");
}

TEST_F(PipCommandsTest, PinnedMode) {
    ASSERT_EQ(fx.invoke("player_update_pin_rect", R"({"x":1,"y":2,"w":300,"h":200})").value, json(nullptr));
    EXPECT_EQ(describe(window.rect), "0,0 960x540");  // not pinned: nothing

    ASSERT_TRUE(overlay.create_hidden());
    ASSERT_EQ(fx.invoke("player_pin_to_rect", R"({"x":100,"y":200,"w":320,"h":180})").value, json(nullptr));
    EXPECT_EQ(window.mode, VideoWindowMode::Pinned);
    EXPECT_EQ(describe(window.rect), "100,200 320x180");
    EXPECT_FALSE(overlay.present);  // pinned: no overlay
    EXPECT_EQ(engine_option("osc"), "no");
    EXPECT_EQ(engine_option("input-default-bindings"), "no");

    // While pinned: the mini-player is refused and nothing changes.
    auto refused = fx.invoke("player_toggle_pip");
    EXPECT_EQ(refused.error, "Mode mini-player Guide actif");
    EXPECT_TRUE(player->pinned());
    EXPECT_FALSE(player->pip_active());
    EXPECT_TRUE(events.empty());

    ASSERT_EQ(fx.invoke("player_update_pin_rect", R"({"x":110,"y":210,"w":330,"h":190})").value, json(nullptr));
    EXPECT_EQ(describe(window.rect), "110,210 330x190");
    const int hidden = window.hidden, shown = window.shown;
    ASSERT_EQ(fx.invoke("player_pinned_hide").value, json(nullptr));
    ASSERT_EQ(fx.invoke("player_pinned_show").value, json(nullptr));
    EXPECT_EQ(window.hidden, hidden + 1);
    EXPECT_EQ(window.shown, shown + 1);
    EXPECT_NE(fx.invoke("player_pin_to_rect", R"({"x":1,"y":2,"w":3})").error.find("missing required key h"),
              std::string::npos);

    // Unpinned: a normal window centred on the monitor (not its work area), libmpv's controls back.
    ASSERT_EQ(fx.invoke("player_unpin").value, json(nullptr));
    EXPECT_FALSE(player->pinned());
    EXPECT_EQ(window.mode, VideoWindowMode::Normal);
    EXPECT_EQ(describe(window.rect), "43,24 1280x720");
    EXPECT_EQ(engine_option("osc"), "yes");

    // Unpin without a window still ends the pinned mode; the close of the player ends it too.
    ASSERT_EQ(fx.invoke("player_pin_to_rect", R"({"x":0,"y":0,"w":320,"h":180})").value, json(nullptr));
    window.present = false;
    ASSERT_EQ(fx.invoke("player_unpin").value, json(nullptr));
    EXPECT_FALSE(player->pinned());
    EXPECT_EQ(engine_option("input-vo-keyboard"), "yes");
    window.present = true;
    ASSERT_EQ(fx.invoke("player_pin_to_rect", R"({"x":0,"y":0,"w":320,"h":180})").value, json(nullptr));
    ASSERT_EQ(fx.invoke("close_player").value, json(nullptr));
    EXPECT_FALSE(player->pinned());
    EXPECT_EQ(window.mode, VideoWindowMode::Normal);
}

// The Guide's slot given up (promoted to the full player, or closed) and the mini-player closed or
// left: the window is given back its own place and size as a normal window; the slot's would stay
// its size, and full screen would end there.
TEST_F(PipCommandsTest, TheWindowGoesBackToItsOwnPlaceAfterTheSlotOrTheMiniPlayer) {
    struct Case {
        const char* name;
        const char* enter;  // the command and its arguments that leave the normal window
        const char* enter_args;
        const char* leave;
        const char* leave_args;
        std::optional<ScreenRect> own;  // where the window last was as a normal window
        const char* want;
    };
    const char* pin = R"({"x":900,"y":40,"w":498,"h":280})";
    const Case cases[] = {
        {"Guide, promoted", "player_pin_to_rect", pin, "player_unpin", "{}", ScreenRect{200, 150, 700, 420},
         "200,150 700x420"},
        {"Guide, closed", "player_pin_to_rect", pin, "close_player", "{}", ScreenRect{200, 150, 700, 420},
         "200,150 700x420"},
        {"mini-player, closed", "player_toggle_pip", "{}", "close_player", "{}", ScreenRect{200, 150, 700, 420},
         "200,150 700x420"},
        {"mini-player, left", "player_toggle_pip", "{}", "player_toggle_pip", "{}", ScreenRect{200, 150, 700, 420},
         "200,150 700x420"},
        {"mini-player left, no place of its own", "player_toggle_pip", "{}", "player_toggle_pip", "{}", std::nullopt,
         "43,4 1280x720"},
        // Never a normal window of its own (played in full screen from the start): centred.
        {"Guide closed, no place of its own", "player_pin_to_rect", pin, "close_player", "{}", std::nullopt,
         "43,4 1280x720"},
        {"Guide promoted, no place of its own", "player_pin_to_rect", pin, "player_unpin", "{}", std::nullopt,
         "43,24 1280x720"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.normal = c.own;
        window.rect = c.own.value_or(ScreenRect{0, 0, 960, 540});
        ASSERT_TRUE(fx.invoke(c.enter, c.enter_args).ok);
        EXPECT_NE(window.mode, VideoWindowMode::Normal);
        ASSERT_TRUE(fx.invoke(c.leave, c.leave_args).ok);
        EXPECT_EQ(window.mode, VideoWindowMode::Normal);
        EXPECT_EQ(describe(window.rect), c.want);
    }
}

// A window whose title bar is real, and which runs `meanwhile` once, on the thread that armed it,
// when the overlay's title-bar change has passed its checks and is about to show the title bar.
class TitleBarRaceWindow final : public NullVideoWindow {
public:
    bool set_decorated(bool on) override {
        if (meanwhile && std::this_thread::get_id() == armed_by) {
            auto run = std::move(meanwhile);
            meanwhile = nullptr;
            run();
        }
        decorated = on;
        return true;
    }
    Result<void> set_mode(VideoWindowMode m, std::optional<ScreenRect> r, bool show) override {
        decorated = m == VideoWindowMode::Normal;
        if (m == VideoWindowMode::Mini) mini = true;
        return NullVideoWindow::set_mode(m, r, show);
    }

    std::atomic<bool> decorated{true};
    std::atomic<bool> mini{false};
    std::function<void()> meanwhile;
    std::thread::id armed_by;
};

// The overlay asks for the title bar while the mini-player opens on another thread: whichever
// comes first, the mini-player ends frameless.
TEST_F(PipCommandsTest, TitleBarAskedWhileTheMiniPlayerOpensLeavesItFrameless) {
    TitleBarRaceWindow racing;
    racing.present = true;
    racing.work = ScreenRect{0, 0, 1366, 728};
    PlayerOptions options;
    options.data_dir = fx.app.paths.data_dir;
    options.temp_dir = fx.app.paths.temp_dir;
    options.recordings_dir = fx.app.paths.data_dir / "Recordings";
    options.window = &racing;
    options.overlay = &overlay;
    options.extra_options = {{"vo", "null"}, {"ao", "null"}};
    Player racy(std::move(options), PlayerHooks{});

    racy.set_chrome_visible(false);  // the controls hid after a while: no title bar
    ASSERT_FALSE(racing.decorated);
    std::thread opener;
    racing.armed_by = std::this_thread::get_id();
    racing.meanwhile = [&] {
        opener = std::thread([&] {
            auto on = racy.toggle_pip(false);
            EXPECT_TRUE(on && *on);
        });
        // Gives the mini-player the time to open here, unless it has to wait for the title bar.
        for (int i = 0; i < 30 && !racing.mini; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    racy.set_chrome_visible(true);
    opener.join();
    EXPECT_TRUE(racing.mini);
    EXPECT_FALSE(racing.decorated);
}

}  // namespace
}  // namespace zx
