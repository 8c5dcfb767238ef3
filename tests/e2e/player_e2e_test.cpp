// The player in the real program: a stream of the fake provider plays in the video window,
// which the engine draws in (vo=x11 on the harness's X server, with a window manager), and the
// overlay follows that window: its client area as the window moves, resizes, goes fullscreen
// and back, hidden while it is minimised; the overlay page reads what is playing and reaches
// none of the program's other commands.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "e2e/e2e_app.h"
#include "e2e/provider_login.h"
#include "e2e/x11_windows.h"
#include "fakes/fake_provider.h"
#include "support/temp_dir.h"

using namespace zx::e2e;
using zx::json;

namespace {

std::string invoke(E2eApp& app, const std::string& command, const json& args, const std::string& window = "main") {
    auto r = app.eval("return await window.__ZEPHYRIX__.invoke('" + command + "', " + args.dump() + ")", window);
    return r ? r->dump() : "error: " + r.error();
}

// A start answers the generation it began, which the events of its playback name.
bool answers_generation(const std::string& answer) {
    return std::regex_match(answer, std::regex(R"(\{"generation":\d+\})"));
}

// The program with the engine drawing through X11 and a window manager on its display:
// fullscreen and window moves are requests to it.
struct PlayerApp {
    std::unique_ptr<E2eApp> app;
    std::unique_ptr<WindowManager> wm;
};

zx::Result<std::unique_ptr<PlayerApp>> start_player_app() {
    AppOptions options;
    options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=x11,ao=null"}};
    auto started = E2eApp::start(options);
    if (!started) return started.take_error();
    auto out = std::make_unique<PlayerApp>();
    out->app = std::move(*started);
    auto wm = WindowManager::start(*out->app);
    if (!wm) return wm.take_error();
    out->wm = std::move(*wm);
    return out;
}

// Polls until the overlay covers the video window's client area within a pixel (`shown`), or is
// hidden.
testing::AssertionResult overlay_follows(const std::string& display, bool shown) {
    Geometry video, overlay;
    const bool followed = wait_until(
        [&] {
            video = geometry_of(display, kVideoWindowTitle);
            overlay = geometry_of(display, kOverlayWindowTitle);
            if (!shown) return !overlay.viewable;
            return overlay.viewable && video.viewable && within_a_pixel(video, overlay);
        },
        10s);
    if (followed) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "video " << describe(video) << ", overlay " << describe(overlay);
}

// Polls until the windows whose titles match `patterns` are all managed and stacked in that order
// by the window manager, each above the one before it.
testing::AssertionResult stacked_in_order(const std::string& display, const std::vector<std::string>& patterns) {
    std::vector<std::string> seen;
    const bool in_order = wait_until(
        [&] {
            seen = stacking_order(display);
            long below = -1;
            for (const auto& pattern : patterns) {
                const std::regex re(pattern);
                long at = -1;
                for (size_t i = 0; i < seen.size(); ++i)
                    if (std::regex_search(seen[i], re)) at = static_cast<long>(i);
                if (at <= below) return false;
                below = at;
            }
            return true;
        },
        10s);
    if (in_order) return testing::AssertionSuccess();
    auto out = testing::AssertionFailure() << "stacking, bottom to top:";
    for (const auto& title : seen) out << " [" << title << "]";
    return out;
}

// The main page's boot has ended (its welcome form is up), so that nothing it does at its end
// comes over the player.
constexpr const char* kBootEnded =
    "!document.getElementById('view-welcome').hidden && !document.getElementById('zephyrix-preboot')";

// Channel 3 of the fake provider playing, with the overlay shown over it describing `metadata`.
testing::AssertionResult play_under_overlay(E2eApp& app, const zx::test::FakeProvider& provider, const json& metadata) {
    if (!app.wait_for(kBootEnded)) return testing::AssertionFailure() << "the main page's boot never ended";
    if (auto r = invoke(app, "play_stream", json{{"url", provider.server() + "/live/demo/demo/3.ts"}});
        !answers_generation(r))
        return testing::AssertionFailure() << "play_stream: " << r;
    if (auto r = invoke(app, "player_show_overlay", json{{"metadata", metadata}}); r != "null")
        return testing::AssertionFailure() << "player_show_overlay: " << r;
    return overlay_follows(app.display(), true);
}

TEST(PlayerE2e, StreamPlaysInTheVideoWindowWhichGoesFullscreenAndBack) {
    zx::test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    auto started = start_player_app();
    ASSERT_TRUE(started) << started.error();
    auto& app = *(*started)->app;

    const std::string url = provider.server() + "/live/demo/demo/3.ts";
    EXPECT_TRUE(answers_generation(invoke(app, "play_stream", json{{"url", url}}))) << app.log();

    // The window is in the registry, shown, titled in the environment's language (English in
    // the sandbox) while the pages stored none, as the pages themselves are.
    auto window = [&] { return app.control({{"op", "window_state"}, {"window", "player"}}); };
    auto st = window();
    ASSERT_TRUE(st) << st.error() << app.log();
    EXPECT_EQ((*st)["title"], "Zephyrix Desktop — Player");
    EXPECT_TRUE((*st)["visible"].get<bool>());

    // Frames move: two captures a moment apart differ once the stream plays.
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).position > 0.5", "main", 20s))
        << app.log();
    auto first = app.screen_capture("player-frame-1");
    ASSERT_TRUE(first) << first.error();
    const std::string first_frame = zx::test::read_file(*first);
    // A loaded machine may take a while to put the next frame on the screen.
    EXPECT_TRUE(wait_until(
        [&] {
            auto second = app.screen_capture("player-frame-2");
            return second && zx::test::read_file(*second) != first_frame;
        },
        20s));

    // Fullscreen is the video window's own, and the state reports it.
    EXPECT_EQ(invoke(app, "player_set_fullscreen", json{{"enable", true}}), "null");
    EXPECT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).fullscreen === true"));
    st = window();
    ASSERT_TRUE(st);
    EXPECT_TRUE((*st)["fullscreen"].get<bool>());
    EXPECT_TRUE(app.screen_capture("player-fullscreen"));
    EXPECT_EQ(invoke(app, "player_set_fullscreen", json{{"enable", false}}), "null");
    EXPECT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).fullscreen === false"));

    // The audio mix chosen in Settings reaches the playing engine (its log names the filter).
    ASSERT_TRUE(
        app.eval("const s = document.getElementById('audio-preset'); s.value = 'night'; "
                 "s.dispatchEvent(new Event('change')); return true"));
    std::filesystem::path log;
    for (const auto& var : app.environment())
        if (var.starts_with("XDG_RUNTIME_DIR="))
            log = std::filesystem::path(var.substr(16)) / "net.marqetto.zephyrixdesktop" / "tmp" / "zephyrix-mpv.log";
    const bool filtered =
        wait_until([&] { return zx::test::read_file(log).find("dynaudnorm") != std::string::npos; }, 10s);
    EXPECT_TRUE(filtered) << log;

    // Its close button tells the pages and keeps the window; closing the player hides it.
    ASSERT_TRUE(
        app.eval("window.__closeAsked = false; await window.__ZEPHYRIX__.listen('overlay-close-player', "
                 "() => { window.__closeAsked = true; }); return true"));
    ASSERT_TRUE(app.control({{"op", "close"}, {"window", "player"}}));
    EXPECT_TRUE(app.wait_for("window.__closeAsked === true"));
    EXPECT_TRUE(window().ok());
    EXPECT_EQ(invoke(app, "close_player", json::object()), "null");
    st = window();
    ASSERT_TRUE(st);
    EXPECT_FALSE((*st)["visible"].get<bool>());

    // The next player opened is titled in the interface language the pages stored.
    EXPECT_EQ(invoke(app, "storage_set", json{{"key", "ui.lang"}, {"value", "it"}}), "null");
    EXPECT_TRUE(answers_generation(invoke(app, "play_stream", json{{"url", url}}))) << app.log();
    st = window();
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)["title"], "Zephyrix Desktop — Lettore");
    const bool italian_shown =
        wait_until([&] { return geometry_of(app.display(), "Zephyrix Desktop — Lettore").viewable; }, 10s);
    EXPECT_TRUE(italian_shown);
    EXPECT_TRUE(app.screen_capture("player-titled-in-italian"));
    EXPECT_EQ(invoke(app, "close_player", json::object()), "null");
    EXPECT_EQ(app.quit(0), 0);
}

// The engine makes its own window inside the video window once a stream is open, and maps it at
// the first picture. A start whose picture comes late, and whose video window leaves full screen
// for the mini-player meanwhile (hidden, then shown again), shows its whole picture all the same.
TEST(PlayerE2e, APictureLaterThanAMoveOfTheVideoWindowStillShows) {
    zx::test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    auto started = start_player_app();
    ASSERT_TRUE(started) << started.error();
    auto& app = *(*started)->app;
    const std::string display = app.display();
    ASSERT_TRUE(app.wait_for(kBootEnded)) << app.log();
    auto engine_windows = [&] { return inner_window_states(display, kVideoWindowTitle, "mpv"); };

    const std::string url = provider.server() + "/late-picture/live/demo/demo/3.ts";
    EXPECT_TRUE(answers_generation(invoke(app, "play_stream", json{{"url", url}, {"fullscreen", true}}))) << app.log();
    // The stream is open (the engine has made its window) and the window is in full screen: no
    // picture yet.
    ASSERT_TRUE(wait_until([&] { return !engine_windows().empty(); }, 20s)) << app.log();
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).fullscreen === true"))
        << app.log();

    // The mini-player button: the window is hidden, leaves full screen and is shown again.
    EXPECT_EQ(invoke(app, "player_toggle_pip", json::object()), "true") << app.log();
    Geometry mini;
    ASSERT_TRUE(wait_until(
        [&] {
            mini = geometry_of(display, kVideoWindowTitle);
            return mini.viewable && mini.width == 480;
        },
        10s))
        << describe(mini);

    provider.release_late_pictures();
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).videoWidth > 0", "main", 20s))
        << app.log();
    // Shown, and as large as the mini-player: the whole picture, not its top-left corner at the
    // size the video window was made with.
    std::vector<InnerWindow> states;
    const bool shown = wait_until(
        [&] {
            states = engine_windows();
            return !states.empty() && std::all_of(states.begin(), states.end(), [&](const InnerWindow& w) {
                return w.map_state == kMapStateViewable && w.width == mini.width && w.height == mini.height;
            });
        },
        10s);
    std::string seen;
    for (const auto& w : states)
        seen += std::to_string(w.map_state) + " " + std::to_string(w.width) + "x" + std::to_string(w.height) + "; ";
    EXPECT_TRUE(shown) << "the engine's windows (map state, size): " << seen << "mini-player: " << describe(mini);
    EXPECT_TRUE(app.screen_capture("late-picture-in-the-mini-player"));
    EXPECT_EQ(invoke(app, "close_player", json::object()), "null");
    EXPECT_EQ(app.quit(0), 0);
}

TEST(OverlayE2e, FollowsTheVideoWindow) {
    zx::test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    auto started = start_player_app();
    ASSERT_TRUE(started) << started.error();
    auto& app = *(*started)->app;
    const std::string display = app.display();
    const std::string video_title = kVideoWindowTitle;
    const std::string overlay_title = kOverlayWindowTitle;

    EXPECT_TRUE(
        answers_generation(invoke(app, "play_stream", json{{"url", provider.server() + "/live/demo/demo/3.ts"}})))
        << app.log();
    const json metadata = {{"kind", "live"}, {"title", "Démo 3"}, {"hasPrev", true}, {"hasNext", true}};
    EXPECT_EQ(invoke(app, "player_show_overlay", json{{"metadata", metadata}}), "null") << app.log();

    auto follows = [&](bool shown) { return overlay_follows(display, shown); };
    ASSERT_TRUE(follows(true));

    // Its page reads what is playing; a second show refreshes it in place.
    ASSERT_TRUE(app.wait_for("document.getElementById('ov-title').textContent === 'Démo 3'", "player-overlay"));
    auto seen = app.eval("return await window.__ZEPHYRIX__.invoke('player_get_metadata')", "player-overlay");
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ((*seen)["title"], "Démo 3");
    EXPECT_EQ((*seen)["hasNext"], true);
    json next = metadata;
    next["title"] = "Démo 4";
    EXPECT_EQ(invoke(app, "player_show_overlay", json{{"metadata", next}}), "null");
    EXPECT_TRUE(app.wait_for("document.getElementById('ov-title').textContent === 'Démo 4'", "player-overlay"));
    EXPECT_TRUE(follows(true));
    // The overlay page reaches only its own commands.
    EXPECT_EQ(invoke(app, "sources_list", json::object(), "player-overlay"),
              "error: Command sources_list not allowed by ACL");

    // Moved and resized by the window manager.
    EXPECT_EQ(app.xdotool({"search", "--name", video_title, "windowmove", "%@", "200", "150"}), 0);
    EXPECT_EQ(app.xdotool({"search", "--name", video_title, "windowsize", "%@", "700", "420"}), 0);
    EXPECT_TRUE(follows(true));
    EXPECT_TRUE(app.screen_capture("overlay-over-video"));

    // Into fullscreen and back.
    EXPECT_EQ(invoke(app, "player_set_fullscreen", json{{"enable", true}}), "null");
    ASSERT_TRUE(follows(true));
    EXPECT_EQ(geometry_of(display, overlay_title).width, 1920);
    EXPECT_EQ(invoke(app, "player_set_fullscreen", json{{"enable", false}}), "null");
    EXPECT_TRUE(follows(true));
    EXPECT_LT(geometry_of(display, overlay_title).width, 1920);

    // A maximise from the title bar becomes fullscreen.
    EXPECT_EQ(invoke(app, "player_toggle_maximize_window", json::object()), "null");
    EXPECT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).fullscreen === true"));
    auto st = app.control({{"op", "window_state"}, {"window", "player"}});
    ASSERT_TRUE(st);
    EXPECT_FALSE((*st)["maximized"].get<bool>());
    EXPECT_TRUE(follows(true));
    EXPECT_EQ(invoke(app, "player_set_fullscreen", json{{"enable", false}}), "null");
    EXPECT_TRUE(follows(true));

    // The video window holds the keyboard after a start: the player's keys work there as in the
    // overlay, again after a zap (a new start) and after fullscreen; Esc leaves fullscreen.
    ASSERT_TRUE(
        app.eval("window.__keys = []; for (const e of ['overlay-live-prev', 'overlay-live-next', 'mpv-page-up']) "
                 "await window.__ZEPHYRIX__.listen(e, () => window.__keys.push(e)); return true"));
    auto focus_video = [&] {
        std::string id = run_on_display(display, "xdotool search --onlyvisible --name '" + video_title + "' | head -1");
        while (!id.empty() && id.back() == '\n') id.pop_back();
        return app.xdotool({"windowactivate", "--sync", id});
    };
    // A key goes to the active window: the video window, or the overlay over it, which acts on the
    // same keys.
    auto player_holds_keyboard = [&] {
        std::string active, player;
        const bool holds = wait_until(
            [&] {
                active = run_on_display(display, "xdotool getactivewindow");
                player = run_on_display(display, "xdotool search --name '" + video_title +
                                                     "'; xdotool search --name '" + overlay_title + "'");
                return !active.empty() && ("\n" + player).find("\n" + active) != std::string::npos;
            },
            10s);
        if (holds) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the keyboard is with window " << active << ", not one of " << player;
    };
    const std::string state = "(await window.__ZEPHYRIX__.invoke('player_get_state'))";
    const std::string overlay_fullscreen =
        "document.getElementById('ov-btn-fullscreen').classList.contains('is-fullscreen')";
    struct KeyCase {
        const char* key;
        std::string then;          // true in the main window once the key has acted
        std::string overlay_then;  // and in the overlay, whose state the next key acts on
    };
    const KeyCase keys[] = {
        {"space", state + ".paused === true", ""},
        {"k", state + ".paused === false", ""},
        {"Prior", "window.__keys.join() === 'overlay-live-prev'", ""},
        {"Next", "window.__keys.join() === 'overlay-live-prev,overlay-live-next'", ""},
        // Esc leaves fullscreen where the overlay shows fullscreen, and closes the player elsewhere.
        {"f", state + ".fullscreen === true", overlay_fullscreen},
        {"Escape", state + ".fullscreen === false", "!" + overlay_fullscreen},
    };
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            // A zap: the next start brings the video window to the front with the keyboard.
            EXPECT_TRUE(answers_generation(
                invoke(app, "play_stream", json{{"url", provider.server() + "/live/demo/demo/4.ts"}})));
            ASSERT_TRUE(app.eval("window.__keys = []; return true"));
        }
        // F toggles the state the overlay shows, which is out of fullscreen by now.
        EXPECT_TRUE(app.wait_for("!" + overlay_fullscreen, "player-overlay"));
        EXPECT_EQ(focus_video(), 0);
        for (const auto& k : keys) {
            SCOPED_TRACE(std::string(k.key) + " round " + std::to_string(round));
            ASSERT_TRUE(player_holds_keyboard());
            EXPECT_EQ(app.xdotool({"key", k.key}), 0);
            EXPECT_TRUE(app.wait_for(k.then)) << app.log();
            if (!k.overlay_then.empty()) {
                EXPECT_TRUE(app.wait_for(k.overlay_then, "player-overlay")) << app.log();
            }
        }
    }
    EXPECT_TRUE(follows(true));

    // Minimised with the video window.
    ASSERT_TRUE(app.control({{"op", "minimize"}, {"window", "player"}}));
    EXPECT_TRUE(follows(false));

    // The close of the player closes the overlay and forgets what played.
    EXPECT_EQ(invoke(app, "close_player", json::object()), "null");
    EXPECT_EQ(invoke(app, "player_get_metadata", json::object()), "null");
    EXPECT_EQ(app.quit(0), 0);
}

// Whether the overlay window's X shape takes in the point (x, y) of the window (a window without
// a shape takes in every point).
bool shape_takes_in(const std::string& display, int x, int y) {
    const std::string out = run_on_display(display, std::string("xwininfo -shape -name '") + kOverlayWindowTitle + "'");
    if (out.find("No window shape defined") != std::string::npos) return true;
    const auto at = out.find("Window shape extents:");
    int w = 0, h = 0, sx = 0, sy = 0;
    if (at == std::string::npos ||
        std::sscanf(out.c_str() + at, "Window shape extents: %dx%d+%d+%d", &w, &h, &sx, &sy) != 4)
        return false;
    return x >= sx && x < sx + w && y >= sy && y < sy + h;
}

// The overlay's ⛶ button clicked as a user clicks it, into fullscreen and out again several
// times: each time the controls come back at a move of the pointer over the video, and the
// button answers the next click.
TEST(OverlayE2e, TheFullscreenButtonGoesInAndOutAgainAndAgain) {
    zx::test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    auto started = start_player_app();
    ASSERT_TRUE(started) << started.error();
    auto& app = *(*started)->app;
    const std::string display = app.display();
    ASSERT_TRUE(play_under_overlay(app, provider, {{"kind", "live"}, {"title", "Démo 3"}}));
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).position > 0.5"));

    const std::string shown = "!document.getElementById('ov-content').classList.contains('hidden')";
    const std::string button =
        "const b = document.getElementById('ov-btn-fullscreen').getBoundingClientRect(); "
        "return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]";
    auto is_shown = [&] {
        auto seen = app.eval("return " + shown, "player-overlay");
        return seen && seen->get<bool>();
    };
    for (int round = 0; round < 6; ++round) {
        const bool into = round % 2 == 0;
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(overlay_follows(display, true));
        // The controls hide by themselves.
        ASSERT_TRUE(app.wait_for("!(" + shown + ")", "player-overlay", 30s));
        // A move of the pointer over the video brings them back, with the window's title bar
        // (the overlay follows the client area down); the pointer then rests on ⛶ where it shows,
        // inside the window's shape. Should the controls hide again meanwhile (a slow machine),
        // the moves start over.
        int bx = -1, by = -1;
        std::string seen;
        for (int attempt = 0; attempt < 5 && bx < 0; ++attempt) {
            const Geometry at = geometry_of(display, kOverlayWindowTitle);
            const int cx = at.x + at.width / 2, cy = at.y + at.height / 2;
            int moves = 0;
            const bool back = wait_until(
                [&] {
                    const int x = cx + (moves++ % 2) * 30;
                    EXPECT_EQ(app.xdotool({"mousemove", std::to_string(x), std::to_string(cy)}), 0);
                    return is_shown();
                },
                10s);
            ASSERT_TRUE(back) << "the controls did not come back; overlay " << describe(at) << "\n" << app.log();
            ASSERT_TRUE(overlay_follows(display, true));
            auto place = app.eval(button, "player-overlay");
            ASSERT_TRUE(place) << place.error();
            const int px = (*place)[0].get<int>(), py = (*place)[1].get<int>();
            bool in_shape = false;
            wait_until([&] { return !is_shown() || (in_shape = shape_takes_in(display, px, py)); }, 10s);
            seen = run_on_display(display, std::string("xwininfo -shape -name '") + kOverlayWindowTitle + "'");
            if (!in_shape) continue;
            const Geometry now = geometry_of(display, kOverlayWindowTitle);
            EXPECT_EQ(app.xdotool({"mousemove", std::to_string(now.x + px), std::to_string(now.y + py)}), 0);
            if (is_shown() && within_a_pixel(now, geometry_of(display, kOverlayWindowTitle))) {
                bx = now.x + px;
                by = now.y + py;
            }
        }
        ASSERT_GE(bx, 0) << "the controls did not stay shown inside the window's shape\n" << seen;
        EXPECT_EQ(app.xdotool({"click", "1"}), 0);
        const std::string want = std::string("(await window.__ZEPHYRIX__.invoke('player_get_state')).fullscreen === ") +
                                 (into ? "true" : "false");
        ASSERT_TRUE(app.wait_for(want, "main", 20s))
            << "the click on ⛶ at " << bx << "," << by << " did nothing\n"
            << run_on_display(display, std::string("xwininfo -shape -name '") + kOverlayWindowTitle + "'");
        ASSERT_TRUE(overlay_follows(display, true));
        EXPECT_EQ(geometry_of(display, kOverlayWindowTitle).width == 1920, into);
    }
    EXPECT_TRUE(app.screen_capture("overlay-fullscreen-rounds"));
    EXPECT_EQ(app.quit(0), 0);
}

// The video window's title bar shows and hides with the overlay's controls. In fullscreen the
// window has none to change: a wish made there holds when the window comes out, so that the
// controls never show on a window left without its title bar. Then a click on ✕, as a user
// makes it as soon as the controls show, asks the main window to close the player.
TEST(OverlayE2e, TheTitleBarFollowsTheControlsOutOfFullscreenAndTheCloseButtonActs) {
    zx::test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    auto started = start_player_app();
    ASSERT_TRUE(started) << started.error();
    auto& app = *(*started)->app;
    const std::string display = app.display();
    ASSERT_TRUE(play_under_overlay(app, provider, {{"kind", "live"}, {"title", "Démo 3"}}));
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).position > 0.5", "main", 30s));

    auto player = [&](const char* key) {
        auto st = app.control({{"op", "window_state"}, {"window", "player"}});
        return st ? (*st)[key].get<bool>() : false;
    };
    auto becomes = [&](const char* key, bool want) { return wait_until([&] { return player(key) == want; }, 20s); };
    const std::string shown = "!document.getElementById('ov-content').classList.contains('hidden')";

    // The controls hide by themselves, and the title bar with them.
    ASSERT_TRUE(app.wait_for("!(" + shown + ")", "player-overlay", 30s));
    ASSERT_TRUE(becomes("decorated", false));

    // Into fullscreen from the main window, then paused: the controls show and stay.
    EXPECT_EQ(invoke(app, "player_set_fullscreen", json{{"enable", true}}), "null");
    ASSERT_TRUE(becomes("fullscreen", true));
    EXPECT_EQ(invoke(app, "toggle_pause", json::object()), "null");
    ASSERT_TRUE(app.wait_for(shown, "player-overlay", 30s));
    // The page's own wish may still be on its way: the same one, answered once it is taken.
    EXPECT_EQ(invoke(app, "player_set_chrome_visible", json{{"visible", true}}, "player-overlay"), "null");
    EXPECT_FALSE(player("decorated")) << "left alone in fullscreen";

    // Out of fullscreen: the title bar is back over the controls.
    EXPECT_EQ(invoke(app, "player_set_fullscreen", json{{"enable", false}}), "null");
    ASSERT_TRUE(becomes("fullscreen", false));
    EXPECT_TRUE(becomes("decorated", true)) << "the controls show on a window without its title bar";
    EXPECT_TRUE(app.wait_for(shown, "player-overlay"));
    EXPECT_TRUE(app.screen_capture("overlay-title-bar-after-fullscreen"));

    // ✕ where the page draws it, inside the window's shape, clicked with the pointer.
    ASSERT_TRUE(
        app.eval("window.__closeAsked = false; await window.__ZEPHYRIX__.listen('overlay-close-player', "
                 "() => { window.__closeAsked = true; }); return true"));
    ASSERT_TRUE(overlay_follows(display, true));
    auto place = app.eval(
        "const b = document.getElementById('ov-btn-close').getBoundingClientRect(); "
        "return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]",
        "player-overlay");
    ASSERT_TRUE(place) << place.error();
    const int px = (*place)[0].get<int>(), py = (*place)[1].get<int>();
    const bool in_shape = wait_until([&] { return shape_takes_in(display, px, py); }, 20s);
    ASSERT_TRUE(in_shape) << run_on_display(display,
                                            std::string("xwininfo -shape -name '") + kOverlayWindowTitle + "'");
    const Geometry at = geometry_of(display, kOverlayWindowTitle);
    EXPECT_EQ(app.xdotool({"mousemove", std::to_string(at.x + px), std::to_string(at.y + py)}), 0);
    EXPECT_EQ(app.xdotool({"click", "1"}), 0);
    EXPECT_TRUE(app.wait_for("window.__closeAsked === true", "main", 20s)) << "the click on ✕ did nothing";
    EXPECT_EQ(app.quit(0), 0);
}

// How many pixels of the screen rectangle are brighter than `above` (the sum of red, green and
// blue): by default, the pixels that are not near black.
int lit_pixels(const std::string& display, int x, int y, int w, int h, int above = 90) {
    if (w <= 0 || h <= 0) return 0;
    const std::string out =
        run_on_display(display, "import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                                    std::to_string(x) + "+" + std::to_string(y) + " -depth 8 txt:-");
    int lit = 0;
    for (size_t at = out.find(": ("); at != std::string::npos; at = out.find(": (", at + 1)) {
        int r = 0, g = 0, b = 0;
        if (std::sscanf(out.c_str() + at, ": (%d,%d,%d", &r, &g, &b) == 3 && r + g + b > above) ++lit;
    }
    return lit;
}

// Where the overlay page draws the title's text, the volume's text and the volume's thumb, in the
// page's pixels: {title left, top, right, bottom}, {value ...}, {thumb centre x, y}.
const char* const kDrawnPlaces = R"(
    const text = (id) => {
        const range = document.createRange();
        range.selectNodeContents(document.getElementById(id));
        const r = range.getBoundingClientRect();
        return [r.left, r.top, r.right, r.bottom].map(Math.round);
    };
    const v = document.getElementById('ov-volume');
    const s = v.getBoundingClientRect();
    const thumb = [s.left + 7 + (Number(v.value) / Number(v.max)) * (s.width - 14), s.top + s.height / 2];
    return {title: text('ov-title'), value: text('ov-volume-value'), thumb: thumb.map(Math.round)};
)";
// The overlay is a transparent window over the video. On a desktop without a compositor its
// transparent pixels would show black: it is then cut to what its page draws, and the video shows
// around the bars; with a compositor it keeps its whole form.
TEST(OverlayE2e, TheVideoShowsUnderTheOverlayWithAndWithoutACompositor) {
    zx::test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    auto started = start_player_app();
    ASSERT_TRUE(started) << started.error();
    auto& app = *(*started)->app;
    const std::string display = app.display();
    const json metadata = {{"kind", "live"}, {"title", "Démo 3 — Généraliste HD"}};
    ASSERT_TRUE(play_under_overlay(app, provider, metadata));
    ASSERT_TRUE(app.wait_for("document.getElementById('ov-title').textContent === 'Démo 3 — Généraliste HD'",
                             "player-overlay"));
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).position > 1"));
    const std::string shape_of_overlay = std::string("xwininfo -shape -name '") + kOverlayWindowTitle + "'";

    struct Case {
        const char* name;
        bool compositor;
    } cases[] = {{"plain-x11", false}, {"composited", true}};
    int compositor = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.compositor) {
            auto pid = spawn_process({"xcompmgr"}, {"DISPLAY=" + display});
            ASSERT_TRUE(pid) << pid.error();
            compositor = *pid;
        }
        // A moment of activity shows the controls; the middle of the picture stays the video's.
        EXPECT_EQ(invoke(app, "player_activate", json::object()), "null");
        EXPECT_EQ(invoke(app, "player_show_overlay", json{{"metadata", metadata}}), "null");
        ASSERT_TRUE(overlay_follows(display, true));
        const Geometry video = geometry_of(display, kVideoWindowTitle);
        const int cx = video.x + video.width / 2 - 20, cy = video.y + video.height / 2 - 20;
        // A loaded machine may take a while to draw the first frames after the compositor starts.
        bool seen = false;
        for (auto until = std::chrono::steady_clock::now() + patience(40s);
             !seen && std::chrono::steady_clock::now() < until;) {
            seen = lit_pixels(display, cx, cy, 40, 40) > 100;
            if (!seen) std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(seen) << "the middle of the video window is black under the overlay";
        EXPECT_TRUE(app.screen_capture(std::string("overlay-video-") + c.name));
        // The window is cut to the page's bars without a compositor, whole with one.
        std::string shape;
        const bool form = wait_until(
            [&] {
                shape = run_on_display(display, shape_of_overlay);
                const Geometry overlay = geometry_of(display, kOverlayWindowTitle);
                const bool whole = shape.find("No window shape defined") != std::string::npos ||
                                   shape.find("Window shape extents:  " + std::to_string(overlay.width) + "x" +
                                              std::to_string(overlay.height) + "+0+0") != std::string::npos;
                return shape.find("Corners:") != std::string::npos && whole == c.compositor;
            },
            10s);
        EXPECT_TRUE(form) << shape;
        // The controls hide; a move of the pointer over the video shows them again.
        const std::string hidden = "document.getElementById('ov-content').classList.contains('hidden')";
        EXPECT_TRUE(app.wait_for(hidden, "player-overlay", 20s));
        EXPECT_EQ(app.xdotool({"mousemove", std::to_string(cx), std::to_string(cy)}), 0);
        EXPECT_EQ(app.xdotool({"mousemove", std::to_string(cx + 30), std::to_string(cy + 10)}), 0);
        EXPECT_TRUE(app.wait_for("!" + hidden, "player-overlay"));
        // A change of volume and a shorter title, shown in place, redraw the bars cleanly.
        auto before = app.eval(kDrawnPlaces, "player-overlay");
        ASSERT_TRUE(before) << before.error();
        ASSERT_TRUE(
            app.eval("const v = document.getElementById('ov-volume'); v.value = '40'; "
                     "v.dispatchEvent(new Event('input', {bubbles: true})); return true",
                     "player-overlay"));
        EXPECT_EQ(invoke(app, "player_show_overlay", json{{"metadata", {{"kind", "live"}, {"title", "D4"}}}}), "null");
        EXPECT_TRUE(app.wait_for("document.getElementById('ov-title').textContent === 'D4'", "player-overlay"));
        if (!c.compositor) {
            // Paused, the controls stay. Where the old title, the old "100%" and the old thumb
            // were, the bars show nothing now (on the opaque ground of a desktop without a
            // compositor: no video shows through the bars there).
            ASSERT_TRUE(app.eval("document.getElementById('ov-btn-play').click(); return true", "player-overlay"));
            EXPECT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).paused === true"));
            auto after = app.eval(kDrawnPlaces, "player-overlay");
            ASSERT_TRUE(after) << after.error();
            const Geometry at = geometry_of(display, kOverlayWindowTitle);
            const json& b = *before;
            const json& a = *after;
            const int title_x = a["title"][2].get<int>() + 3, title_w = b["title"][2].get<int>() - title_x;
            const int value_x = a["value"][2].get<int>() + 2, value_w = b["value"][2].get<int>() - value_x;
            ASSERT_GT(title_w, 20) << b.dump() << a.dump();
            ASSERT_GT(value_w, 2) << b.dump() << a.dump();
            auto stale = [&] {
                return lit_pixels(display, at.x + title_x, at.y + b["title"][1].get<int>(), title_w,
                                  b["title"][3].get<int>() - b["title"][1].get<int>()) +
                       lit_pixels(display, at.x + value_x, at.y + b["value"][1].get<int>(), value_w,
                                  b["value"][3].get<int>() - b["value"][1].get<int>()) +
                       lit_pixels(display, at.x + b["thumb"][0].get<int>() - 4, at.y + b["thumb"][1].get<int>() - 4, 8,
                                  8, 600);
            };
            int left = stale();
            if (left > 0) wait_until([&] { return (left = stale()) == 0; }, 5s);
            EXPECT_EQ(left, 0) << "pixels of the old title, volume or thumb are still shown; before " << b.dump()
                               << ", after " << a.dump();
            EXPECT_TRUE(app.screen_capture("overlay-redrawn-in-place"));
            ASSERT_TRUE(app.eval("document.getElementById('ov-btn-play').click(); return true", "player-overlay"));
            EXPECT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).paused === false"));
        }
        // A zap.
        EXPECT_TRUE(
            answers_generation(invoke(app, "play_stream", json{{"url", provider.server() + "/live/demo/demo/4.ts"}})));
        EXPECT_EQ(invoke(app, "player_show_overlay", json{{"metadata", {{"kind", "live"}, {"title", "D4"}}}}), "null");
        EXPECT_TRUE(overlay_follows(display, true));
        EXPECT_TRUE(app.screen_capture(std::string("overlay-after-zap-") + c.name));
    }
    if (compositor > 0) stop_process(compositor);
    EXPECT_EQ(app.quit(0), 0);
}

// The pixels of a screen rectangle, row after row.
std::vector<std::array<int, 3>> pixels_of(const std::string& display, int x, int y, int w, int h) {
    const std::string out =
        run_on_display(display, "import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                                    std::to_string(x) + "+" + std::to_string(y) + " -depth 8 txt:-");
    std::vector<std::array<int, 3>> pixels;
    for (size_t at = out.find(": ("); at != std::string::npos; at = out.find(": (", at + 1)) {
        std::array<int, 3> p{};
        if (std::sscanf(out.c_str() + at, ": (%d,%d,%d", &p[0], &p[1], &p[2]) == 3) pixels.push_back(p);
    }
    return pixels;
}

// The rectangle once five captures in a row, over half a second, agree: what the screen settled
// on. Two captures 100 ms apart also agree while a loaded machine has not yet put a new frame of
// the page on the screen, which is why one pair is not enough.
std::vector<std::array<int, 3>> settled_pixels(const std::string& display, int x, int y, int w, int h) {
    auto last = pixels_of(display, x, y, w, h);
    int same = 0;
    wait_until(
        [&] {
            auto now = pixels_of(display, x, y, w, h);
            same = now == last && !now.empty() ? same + 1 : 0;
            last = std::move(now);
            return same >= 4;
        },
        10s);
    return last;
}

using Pixels = std::vector<std::array<int, 3>>;

// The pixels of two captures of one rectangle that differ to the eye.
size_t differing_pixels(const Pixels& a, const Pixels& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t differ = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::abs(a[i][0] - b[i][0]) + std::abs(a[i][1] - b[i][1]) + std::abs(a[i][2] - b[i][2]) > 60) ++differ;
    }
    return differ;
}

// The rectangle once the screen shows something else there than `before` (a hundredth of its
// pixels at least), then settled. The page having drawn its change does not mean the compositing
// manager has put it on the screen, and a still picture under a window not yet painted settles
// too. Given up after `timeout`, with what the screen shows then: a screen that never changes is
// for the caller to judge.
Pixels changed_pixels(const std::string& display, int x, int y, int w, int h, const Pixels& before,
                      std::chrono::milliseconds timeout = 20s) {
    wait_until([&] { return differing_pixels(pixels_of(display, x, y, w, h), before) > before.size() / 100; }, timeout);
    return settled_pixels(display, x, y, w, h);
}

// The page has read the player's state (its technical card is filled) and shows its controls, which
// stay while the picture is paused. A page opened afresh on a busy machine may have hidden them
// for a moment before it first read that the picture is paused: a capture then is of the video.
constexpr const char* kShownOverPausedPicture =
    "document.getElementById('ov-info-res').textContent.trim() !== '' && "
    "!document.getElementById('ov-content').classList.contains('hidden') && "
    "!document.getElementById('ov-btn-play').classList.contains('is-playing')";

// Resolves once the page has drawn two frames after what the test changed in it (or after two
// seconds, when it draws none).
constexpr const char* kTwoFramesDrawn =
    "await Promise.race([new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))), "
    "new Promise((r) => setTimeout(r, 2000))]); return true";

// On a screen with a compositing manager from the start (and no GPU, as under Xvfb), a title made
// shorter in place over the paused picture leaves nothing of the longer one: the overlay shows
// what a page opened afresh with the short title shows.
TEST(OverlayE2e, ACompositedOverlayRedrawsAShorterTitleCleanly) {
    zx::test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    AppOptions options;
    options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=x11,ao=null"}};
    options.engine_x11_hint = false;
    int compositor = -1;
    options.on_display = [&compositor](const std::string& display) {
        auto pid = spawn_process({"xcompmgr"}, {"DISPLAY=" + display});
        if (!pid) return;
        compositor = *pid;
        wait_until([&display] { return screen_composited(display); }, 10s);
    };
    auto started = E2eApp::start(options);
    ASSERT_GT(compositor, 0);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    auto wm = WindowManager::start(app);
    ASSERT_TRUE(wm) << wm.error();
    const std::string display = app.display();
    ASSERT_TRUE(screen_composited(display));
    ASSERT_TRUE(app.wait_for(kBootEnded));

    EXPECT_TRUE(
        answers_generation(invoke(app, "play_stream", json{{"url", provider.server() + "/live/demo/demo/3.ts"}})));
    const std::string long_title = "Démo 3 — Généraliste HD en direct";
    EXPECT_EQ(invoke(app, "player_show_overlay", json{{"metadata", {{"kind", "live"}, {"title", long_title}}}}),
              "null");
    ASSERT_TRUE(overlay_follows(display, true));
    ASSERT_TRUE(
        app.wait_for("document.getElementById('ov-title').textContent === '" + long_title + "'", "player-overlay"));
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).position > 1"));
    // Paused, the picture stands still and the controls stay.
    EXPECT_EQ(invoke(app, "toggle_pause", json::object()), "null");
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).paused === true"));
    auto before = app.eval(kDrawnPlaces, "player-overlay");
    ASSERT_TRUE(before) << before.error();

    const std::string short_title = "D4";
    const json short_meta = {{"kind", "live"}, {"title", short_title}};
    // Where the longer title's end was; `before_change` set, the screen there once it shows
    // something else.
    auto tail_of_the_long_title = [&](const Pixels* before_change) {
        const Geometry at = geometry_of(display, kOverlayWindowTitle);
        const json& b = *before;
        const int x = b["title"][0].get<int>() + 60, y = b["title"][1].get<int>();
        const int w = b["title"][2].get<int>() - x, h = b["title"][3].get<int>() - y;
        return before_change ? changed_pixels(display, at.x + x, at.y + y, w, h, *before_change)
                             : settled_pixels(display, at.x + x, at.y + y, w, h);
    };
    auto shown_afresh = [&](const json& meta, const std::string& title) {
        EXPECT_EQ(invoke(app, "player_hide_overlay", json::object()), "null");
        EXPECT_TRUE(overlay_follows(display, false));
        EXPECT_EQ(invoke(app, "player_show_overlay", json{{"metadata", meta}}), "null");
        EXPECT_TRUE(overlay_follows(display, true));
        EXPECT_TRUE(
            app.wait_for("document.getElementById('ov-title').textContent === '" + title + "'", "player-overlay"));
        EXPECT_TRUE(app.wait_for(kShownOverPausedPicture, "player-overlay"));
        EXPECT_TRUE(app.eval(kTwoFramesDrawn, "player-overlay"));
    };

    // What a page opened afresh with the short title shows there, once the screen shows it over
    // the picture: the same twice in a row, a busy machine may first show a frame half drawn.
    EXPECT_EQ(invoke(app, "player_hide_overlay", json::object()), "null");
    ASSERT_TRUE(overlay_follows(display, false));
    const auto picture_alone = tail_of_the_long_title(nullptr);
    shown_afresh(short_meta, short_title);
    Pixels fresh = tail_of_the_long_title(&picture_alone);
    wait_until(
        [&] {
            auto again = tail_of_the_long_title(nullptr);
            const bool same = differing_pixels(again, fresh) == 0;
            fresh = std::move(again);
            return same;
        },
        20s);
    EXPECT_TRUE(app.screen_capture("overlay-composited-fresh"));

    // The long title on a page opened afresh, then the short one in place: the screen comes to
    // show what the fresh page showed. Pixels of the longer title left behind never go, whereas
    // a frame not yet drawn on a loaded machine does.
    shown_afresh({{"kind", "live"}, {"title", long_title}}, long_title);
    const auto with_long_title = tail_of_the_long_title(&picture_alone);
    EXPECT_EQ(invoke(app, "player_show_overlay", json{{"metadata", short_meta}}), "null");
    ASSERT_TRUE(app.wait_for("document.getElementById('ov-title').textContent === 'D4'", "player-overlay"));
    ASSERT_TRUE(app.wait_for(kShownOverPausedPicture, "player-overlay"));
    ASSERT_TRUE(app.eval(kTwoFramesDrawn, "player-overlay"));
    Pixels redrawn = tail_of_the_long_title(&with_long_title);
    wait_until(
        [&] {
            if (differing_pixels(redrawn, fresh) < fresh.size() / 100) return true;
            redrawn = tail_of_the_long_title(nullptr);
            return false;
        },
        20s);
    EXPECT_TRUE(app.screen_capture("overlay-composited-redrawn"));

    ASSERT_EQ(redrawn.size(), fresh.size());
    ASSERT_GT(redrawn.size(), 200u);
    // Where they differ, in the rectangle: the rows and columns that hold them.
    const int width = (*before)["title"][2].get<int>() - (*before)["title"][0].get<int>() - 60;
    int left = width, right = -1, top = -1, bottom = -1;
    for (size_t i = 0; i < redrawn.size() && width > 0; ++i) {
        if (differing_pixels({redrawn[i]}, {fresh[i]}) == 0) continue;
        const int x = static_cast<int>(i) % width, y = static_cast<int>(i) / width;
        left = std::min(left, x), right = std::max(right, x), bottom = y;
        if (top < 0) top = y;
    }
    EXPECT_LT(differing_pixels(redrawn, fresh), redrawn.size() / 100)
        << "pixels of the longer title are still shown, columns " << left << "-" << right << ", rows " << top << "-"
        << bottom << " of " << width << "x" << redrawn.size() / std::max(width, 1);
    stop_process(compositor);
    EXPECT_EQ(app.quit(0), 0);
}

// What is wrong with the layout of the overlay's shown controls: one left out of the window, two
// over each other, or one of a live channel's own controls not shown; "" when nothing.
constexpr const char* kControlsLaidOut = R"(
  const shown = [...document.querySelectorAll('.ov-controls button, .ov-controls input, .ov-volume-value')]
    .filter((e) => e.getClientRects().length > 0);
  const problems = [];
  for (const id of ['ov-btn-rec', 'ov-btn-restart', 'ov-live-badge', 'ov-btn-ch-up', 'ov-btn-ch-down'])
    if (!shown.some((e) => e.id === id)) problems.push(id + ' not shown');
  const boxes = shown.map((e) => [e.id || e.className, e.getBoundingClientRect()]);
  for (const [name, r] of boxes)
    if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) problems.push(name + ' outside');
  for (let i = 0; i < boxes.length; i++)
    for (let j = i + 1; j < boxes.length; j++) {
      const [a, ra] = boxes[i], [b, rb] = boxes[j];
      if (Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left) > 0.5 &&
          Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top) > 0.5)
        problems.push(a + ' over ' + b);
    }
  return problems.join(', ');
)";

TEST(MiniPlayerE2e, MiniPlayerPinnedModeAndErrorBanner) {
    zx::test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    auto started = start_player_app();
    ASSERT_TRUE(started) << started.error();
    auto& app = *(*started)->app;
    const std::string display = app.display();
    const std::string video_title = kVideoWindowTitle;
    const std::string overlay_title = kOverlayWindowTitle;

    // The overlay reads the interface language the main window stored.
    EXPECT_EQ(invoke(app, "storage_set", json{{"key", "ui.lang"}, {"value", "fr"}}), "null");
    EXPECT_TRUE(
        answers_generation(invoke(app, "play_stream", json{{"url", provider.server() + "/live/demo/demo/3.ts"}})))
        << app.log();
    const json metadata = {{"kind", "live"}, {"title", "Démo 3"}, {"category", "Info"}, {"hasNext", true}};
    EXPECT_EQ(invoke(app, "player_show_overlay", json{{"metadata", metadata}}), "null") << app.log();
    ASSERT_TRUE(
        app.wait_for("document.getElementById('ov-title').textContent === 'Démo 3' && "
                     "document.getElementById('ov-clock').textContent !== ''",
                     "player-overlay"))
        << app.log();
    auto video_shown = [&](const char* want) {
        Geometry g;
        if (wait_until(
                [&] {
                    g = geometry_of(display, video_title);
                    return g.viewable && describe(g) == want;
                },
                10s))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "video " << describe(g) << ", wanted " << want;
    };
    auto overlay_covers_video = [&] { return overlay_follows(display, true); };
    EXPECT_TRUE(overlay_covers_video());
    EXPECT_TRUE(app.screen_capture("overlay-page-over-video"));

    // The window's own place and size, which it comes back to.
    const Geometry own = geometry_of(display, video_title);
    // The overlay's mini-player button: a frameless 480 × 270 window above the others, 16 pixels
    // from the bottom-right corner of the 1920 × 1080 screen, the overlay over it.
    ASSERT_TRUE(app.eval("document.getElementById('ov-btn-pip').click(); return true", "player-overlay"));
    EXPECT_TRUE(video_shown("1424,794 480x270 shown"));
    EXPECT_TRUE(app.wait_for("document.getElementById('ov-btn-pip').classList.contains('is-pip')", "player-overlay"));
    std::string flags = wm_state_of(display, video_title);
    EXPECT_NE(flags.find("_NET_WM_STATE_ABOVE"), std::string::npos) << flags;
    EXPECT_NE(flags.find("0x2, 0x0, 0x0"), std::string::npos) << flags;  // no decorations
    EXPECT_TRUE(overlay_covers_video());
    EXPECT_TRUE(app.screen_capture("mini-player"));
    // Every control of the live channel is inside the mini-player's 480 pixels, none over another.
    auto laid_out = app.eval(kControlsLaidOut, "player-overlay");
    ASSERT_TRUE(laid_out) << laid_out.error();
    EXPECT_EQ(laid_out->get<std::string>(), "");

    // Moved by the window manager: saved once still, and used by the next mini-player.
    EXPECT_EQ(app.xdotool({"search", "--name", video_title, "windowmove", "%@", "300", "200"}), 0);
    EXPECT_TRUE(video_shown("300,200 480x270 shown"));
    std::filesystem::path pip_state;
    for (const auto& var : app.environment())
        if (var.starts_with("XDG_DATA_HOME=")) pip_state = std::filesystem::path(var.substr(14));
    pip_state = pip_state / "net.marqetto.zephyrixdesktop" / "pip-state.json";
    const bool saved =
        wait_until([&] { return zx::test::read_file(pip_state).find("\"x\": 300") != std::string::npos; }, 5s);
    EXPECT_TRUE(saved) << zx::test::read_file(pip_state);

    // Off: a framed normal window at its own place and size, no longer above.
    ASSERT_TRUE(app.eval("document.getElementById('ov-btn-pip').click(); return true", "player-overlay"));
    EXPECT_TRUE(app.wait_for("!document.getElementById('ov-btn-pip').classList.contains('is-pip')", "player-overlay"));
    Geometry normal;
    EXPECT_TRUE(wait_until(
        [&] {
            normal = geometry_of(display, video_title);
            return within_a_pixel(normal, own);
        },
        10s))
        << "video " << describe(normal) << ", its own " << describe(own);
    flags = wm_state_of(display, video_title);
    EXPECT_EQ(flags.find("_NET_WM_STATE_ABOVE"), std::string::npos) << flags;
    // Back on where it was left.
    EXPECT_EQ(invoke(app, "player_toggle_pip", json::object()), "true");
    EXPECT_TRUE(video_shown("300,200 480x270 shown"));
    EXPECT_EQ(invoke(app, "player_toggle_pip", json::object()), "false");

    // A failure event shows the overlay's banner.
    const json failure = {{"kind", "http_4xx"},
                          {"httpStatus", 403},
                          {"sanitizedExcerpt", "HTTP error 403 Forbidden"},
                          {"suggestedActions", {"check_credentials", "retry"}}};
    ASSERT_TRUE(
        app.eval("await window.__ZEPHYRIX__.emit('mpv-playback-failure', " + failure.dump() + "); return true"));
    EXPECT_TRUE(
        app.wait_for("!!document.querySelector('.ov-error-banner') && "
                     "document.querySelector('.ov-error-actions button').textContent === "
                     "'Vérifier les identifiants'",
                     "player-overlay"));
    EXPECT_TRUE(overlay_covers_video());
    EXPECT_TRUE(app.screen_capture("overlay-error-banner"));

    // Pinned over a place of the main page: frameless, owned by the main window, no overlay, and
    // it follows the main window when that moves.
    ASSERT_TRUE(
        app.eval("const slot = document.createElement('div'); slot.id = 'pin-slot'; "
                 "slot.style.cssText = 'position:fixed;left:40px;top:60px;width:320px;height:180px'; "
                 "document.body.append(slot); "
                 "await (await import('/player/miniplayer-controller.js')).enableMiniPlayer(slot); return true"))
        << app.log();
    auto pinned_at_slot = [&]() -> testing::AssertionResult {
        const std::string seen = shown_over_element(app, video_title, "#pin-slot");
        if (!seen.empty()) return testing::AssertionFailure() << seen;
        const Geometry g = geometry_of(display, video_title);
        if (g.width != 320 || g.height != 180) return testing::AssertionFailure() << "video " << describe(g);
        return testing::AssertionSuccess();
    };
    EXPECT_TRUE(pinned_at_slot());
    EXPECT_FALSE(geometry_of(display, overlay_title).viewable);
    EXPECT_EQ(invoke(app, "player_show_overlay", json{{"metadata", metadata}}), "null");
    EXPECT_FALSE(geometry_of(display, overlay_title).viewable);
    EXPECT_TRUE(app.screen_capture("pinned-mode"));
    EXPECT_EQ(app.xdotool({"search", "--name", "^Zephyrix Desktop$", "windowmove", "%@", "250", "170"}), 0);
    EXPECT_TRUE(pinned_at_slot());
    EXPECT_EQ(invoke(app, "player_toggle_pip", json::object()), "error: Mode mini-player Guide actif");

    ASSERT_TRUE(app.eval("(await import('/player/miniplayer-controller.js')).disableMiniPlayer(); return true"));
    const bool closed = wait_until([&] { return !geometry_of(display, video_title).viewable; }, 10s);
    EXPECT_TRUE(closed);

    // The slot's size stays the slot's: the next player, in full screen from the start, leaves
    // full screen at the window's own size (the one it came back to from the mini-player), and so
    // does a pinned one promoted to the full player.
    auto leaves_fullscreen_at_its_own_size = [&](const char* shot) -> testing::AssertionResult {
        if (!app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).fullscreen === true"))
            return testing::AssertionFailure() << "never in full screen";
        if (auto r = invoke(app, "player_set_fullscreen", json{{"enable", false}}); r != "null")
            return testing::AssertionFailure() << r;
        Geometry g;
        const bool own_size = wait_until(
            [&] {
                g = geometry_of(display, video_title);
                return g.viewable && g.width == own.width && g.height == own.height;
            },
            10s);
        EXPECT_TRUE(app.screen_capture(shot));
        if (own_size) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "video " << describe(g);
    };
    const std::string url = provider.server() + "/live/demo/demo/3.ts";
    EXPECT_TRUE(answers_generation(invoke(app, "play_stream", json{{"url", url}, {"fullscreen", true}})));
    EXPECT_TRUE(leaves_fullscreen_at_its_own_size("after-slot-closed-fullscreen-left"));
    ASSERT_TRUE(
        app.eval("await (await import('/player/miniplayer-controller.js')).enableMiniPlayer("
                 "document.getElementById('pin-slot')); return true"))
        << app.log();
    EXPECT_TRUE(pinned_at_slot());
    ASSERT_TRUE(
        app.eval("await (await import('/player/miniplayer-controller.js')).promoteMiniToFullPlayer(); "
                 "await window.__ZEPHYRIX__.invoke('player_set_fullscreen', {enable: true}); return true"));
    EXPECT_TRUE(leaves_fullscreen_at_its_own_size("after-slot-promoted-fullscreen-left"));
    EXPECT_EQ(invoke(app, "close_player", json::object()), "null");
    EXPECT_EQ(app.quit(0), 0);
}

// The main window opens in full screen; the mini-player started from it must show over it, and
// keep doing so whatever the user does with the main window: back to it (the active full-screen
// window, which the window manager stacks above "keep above" windows), out of full screen and into
// it again, minimised and restored. Read from the window manager's own stacking order.
TEST(MiniPlayerE2e, ShowsAboveTheFullScreenMainWindow) {
    zx::test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    auto started = start_player_app();
    ASSERT_TRUE(started) << started.error();
    auto& app = *(*started)->app;
    const std::string display = app.display();
    const std::string main_title = "^Zephyrix Desktop$";
    const std::vector<std::string> mini_over_main = {main_title, kVideoWindowTitle, kOverlayWindowTitle};
    auto main_state = [&] { return wm_state_of(display, main_title); };
    auto main_active = [&] {
        return wait_until(
            [&] { return run_on_display(display, "xdotool getactivewindow getwindowname") == "Zephyrix Desktop\n"; },
            10s);
    };
    auto main_fullscreen = [&](bool on) {
        return wait_until([&] { return (main_state().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos) == on; },
                          10s);
    };
    auto activate_main = [&] {
        return app.xdotool({"search", "--name", main_title, "windowactivate", "--sync"}) == 0 && main_active();
    };
    ASSERT_EQ(sign_in_to_provider(app, provider.server(), provider.username(), provider.password()), "") << app.log();
    ASSERT_TRUE(main_fullscreen(true)) << main_state();
    EXPECT_TRUE(app.close_sign_in_dialog());

    // Live, a channel: it plays in full screen under its overlay; the overlay's ⧉ makes it the
    // mini-player, 480 × 270 at the bottom right.
    ASSERT_TRUE(
        app.wait_for("!document.querySelector('#app-nav [data-route=live]')?.closest('[hidden]')", "main", 20s));
    ASSERT_TRUE(app.eval("document.querySelector('#app-nav [data-route=live]').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#channel-grid .channel-card').length > 0", "main", 20s))
        << app.log();
    ASSERT_TRUE(app.eval("document.querySelector('#channel-grid .channel-card').click(); return true"));
    ASSERT_TRUE(overlay_follows(display, true)) << app.log();
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).fullscreen === true"));
    ASSERT_TRUE(app.wait_for("document.getElementById('ov-title').textContent !== ''", "player-overlay")) << app.log();
    auto pip = app.eval("document.getElementById('ov-btn-pip').click(); return true", "player-overlay");
    ASSERT_TRUE(pip) << pip.error();
    ASSERT_TRUE(app.wait_for("document.getElementById('ov-btn-pip').classList.contains('is-pip')", "player-overlay"));
    ASSERT_TRUE(wait_until(
        [&] {
            const Geometry g = geometry_of(display, kVideoWindowTitle);
            return g.viewable && g.width == 480 && g.height == 270;
        },
        10s))
        << describe(geometry_of(display, kVideoWindowTitle));
    EXPECT_TRUE(overlay_follows(display, true));

    // Back in the main window (the Live grid): the active full-screen window, under the
    // mini-player and its overlay.
    ASSERT_TRUE(activate_main());
    EXPECT_TRUE(main_fullscreen(true)) << main_state();
    EXPECT_TRUE(stacked_in_order(display, mini_over_main));
    EXPECT_TRUE(app.screen_capture("mini-player-over-full-screen-main"));

    // The header's ⛶ out of full screen and into it again.
    ASSERT_TRUE(app.eval("document.getElementById('btn-app-fullscreen').click(); return true"));
    ASSERT_TRUE(main_fullscreen(false)) << main_state();
    EXPECT_TRUE(stacked_in_order(display, mini_over_main));
    ASSERT_TRUE(app.eval("document.getElementById('btn-app-fullscreen').click(); return true"));
    ASSERT_TRUE(main_fullscreen(true)) << main_state();
    ASSERT_TRUE(activate_main());
    EXPECT_TRUE(stacked_in_order(display, mini_over_main));

    // The main window minimised: the mini-player stays on screen; restored, it is under it again.
    ASSERT_TRUE(app.control({{"op", "minimize"}, {"window", "main"}}));
    ASSERT_TRUE(wait_until([&] { return main_state().empty(); }, 10s)) << main_state();
    EXPECT_TRUE(wait_until([&] { return geometry_of(display, kVideoWindowTitle).viewable; }, 10s))
        << describe(geometry_of(display, kVideoWindowTitle)) << app.log();
    EXPECT_TRUE(overlay_follows(display, true));
    ASSERT_TRUE(activate_main());
    ASSERT_TRUE(main_fullscreen(true)) << main_state();
    EXPECT_TRUE(stacked_in_order(display, mini_over_main));
    EXPECT_TRUE(overlay_follows(display, true));

    // Then the mini-player itself minimised by the user through the window manager: it leaves the
    // screen with its overlay and stays so, and the main window stays where it was, in full screen.
    // Anything that would show the mini-player again has long acted once the program itself has
    // seen the minimise and answered a later request.
    auto mini_state = [&] { return app.control({{"op", "window_state"}, {"window", "player"}}); };
    auto mini_shown = [&] {
        auto st = mini_state();
        return st && (*st)["minimized"] == false && geometry_of(display, kVideoWindowTitle).viewable;
    };
    ASSERT_EQ(app.xdotool({"search", "--name", kVideoWindowTitle, "windowminimize"}), 0);
    EXPECT_TRUE(wait_until(
        [&] {
            auto st = mini_state();
            return st && (*st)["minimized"] == true && !geometry_of(display, kVideoWindowTitle).viewable;
        },
        10s))
        << describe(geometry_of(display, kVideoWindowTitle));
    EXPECT_TRUE(overlay_follows(display, false));
    EXPECT_TRUE(app.eval("return true"));
    EXPECT_FALSE(wait_until(mini_shown, 3s)) << describe(geometry_of(display, kVideoWindowTitle));
    EXPECT_TRUE(main_fullscreen(true)) << main_state();

    // Brought back by the user, it is over the main window again.
    ASSERT_EQ(app.xdotool({"search", "--name", kVideoWindowTitle, "windowactivate", "--sync"}), 0);
    EXPECT_TRUE(wait_until(mini_shown, 10s)) << describe(geometry_of(display, kVideoWindowTitle));
    EXPECT_TRUE(overlay_follows(display, true));
    ASSERT_TRUE(activate_main());
    EXPECT_TRUE(stacked_in_order(display, mini_over_main));

    // The overlay's ⧉ again: a normal window, in front of the main window (still in full screen).
    ASSERT_TRUE(app.eval("document.getElementById('ov-btn-pip').click(); return true", "player-overlay"));
    ASSERT_TRUE(app.wait_for("!document.getElementById('ov-btn-pip').classList.contains('is-pip')", "player-overlay"));
    EXPECT_TRUE(stacked_in_order(display, mini_over_main));
    EXPECT_TRUE(main_fullscreen(true)) << main_state();

    // The mini-player once more, then the overlay's ⛶ makes it the full player: in full screen
    // over the main window, no longer held to it.
    ASSERT_TRUE(app.eval("document.getElementById('ov-btn-pip').click(); return true", "player-overlay"));
    ASSERT_TRUE(app.wait_for("document.getElementById('ov-btn-pip').classList.contains('is-pip')", "player-overlay"));
    ASSERT_TRUE(activate_main());
    EXPECT_TRUE(stacked_in_order(display, mini_over_main));
    ASSERT_TRUE(app.eval("document.getElementById('ov-btn-fullscreen').click(); return true", "player-overlay"));
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).fullscreen === true"));
    EXPECT_TRUE(stacked_in_order(display, {main_title, kVideoWindowTitle}));
    EXPECT_EQ(run_on_display(display, "xdotool search --name '" + std::string(kVideoWindowTitle) +
                                          "' | head -1 | xargs -I{} xprop -id {} WM_TRANSIENT_FOR")
                  .find("window id"),
              std::string::npos);
    EXPECT_EQ(invoke(app, "close_player", json::object()), "null");
    EXPECT_EQ(app.quit(0), 0);
}

// The video window's own place follows the window manager's configure events. Moved by the user,
// the windowed player comes back there, at its size, from the mini-player. Pinned over a slot of
// the main page and moved away from it, it is put back on the slot.
TEST(MiniPlayerE2e, TheWindowKeepsTheUsersPlaceAndThePinnedOneItsSlot) {
    zx::test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    auto started = start_player_app();
    ASSERT_TRUE(started) << started.error();
    auto& app = *(*started)->app;
    const std::string display = app.display();
    auto video = [&] { return geometry_of(display, kVideoWindowTitle); };
    ASSERT_TRUE(app.wait_for(kBootEnded));
    ASSERT_TRUE(
        answers_generation(invoke(app, "play_stream", json{{"url", provider.server() + "/live/demo/demo/3.ts"}})))
        << app.log();
    Geometry first;
    ASSERT_TRUE(wait_until(
        [&] {
            first = video();
            return first.viewable;
        },
        10s));

    ASSERT_EQ(app.xdotool({"search", "--name", kVideoWindowTitle, "windowmove", "%@", "240", "220"}), 0);
    Geometry moved;
    ASSERT_TRUE(wait_until(
        [&] {
            moved = video();
            return moved.viewable && moved.x != first.x && moved.y != first.y;
        },
        10s))
        << "still at " << describe(moved);
    EXPECT_EQ(invoke(app, "player_toggle_pip", json::object()), "true");
    ASSERT_TRUE(wait_until(
        [&] {
            const Geometry g = video();
            return g.viewable && g.width == 480 && g.height == 270;
        },
        10s))
        << describe(video());
    EXPECT_EQ(invoke(app, "player_toggle_pip", json::object()), "false");
    Geometry back;
    EXPECT_TRUE(wait_until(
        [&] {
            back = video();
            return back.viewable && within_a_pixel(back, moved);
        },
        10s))
        << "back at " << describe(back) << ", moved to " << describe(moved);

    ASSERT_TRUE(
        app.eval("const slot = document.createElement('div'); slot.id = 'pin-slot'; "
                 "slot.style.cssText = 'position:fixed;left:40px;top:60px;width:320px;height:180px'; "
                 "document.body.append(slot); "
                 "await (await import('/player/miniplayer-controller.js')).enableMiniPlayer(slot); return true"))
        << app.log();
    auto pinned_at_slot = [&]() -> testing::AssertionResult {
        const std::string seen = shown_over_element(app, kVideoWindowTitle, "#pin-slot");
        if (!seen.empty()) return testing::AssertionFailure() << seen;
        return testing::AssertionSuccess();
    };
    ASSERT_TRUE(pinned_at_slot());
    ASSERT_EQ(app.xdotool({"search", "--name", kVideoWindowTitle, "windowmove", "%@", "900", "600"}), 0);
    // Seen away from the slot, unless it is already back.
    wait_until([&] { return video().x > 800; }, 3s);
    EXPECT_TRUE(pinned_at_slot()) << describe(video());
    EXPECT_TRUE(app.screen_capture("pinned-moved-back"));
    EXPECT_EQ(invoke(app, "close_player", json::object()), "null");
    EXPECT_EQ(app.quit(0), 0);
}

}  // namespace
