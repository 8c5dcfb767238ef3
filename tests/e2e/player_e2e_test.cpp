// The player in the real program: a stream of the fake provider plays in the video window,
// which the engine draws in (vo=x11 on the harness's X server, with a window manager).

#include <gtest/gtest.h>

#include <thread>

#include "e2e/e2e_app.h"
#include "fakes/fake_provider.h"
#include "support/temp_dir.h"

using namespace zx::e2e;
using zx::json;

namespace {

std::string invoke(E2eApp& app, const std::string& command, const json& args) {
    auto r = app.eval("return await window.__ZEPHYRIX__.invoke('" + command + "', " + args.dump() + ")");
    return r ? r->dump() : "error: " + r.error();
}

TEST(PlayerE2e, StreamPlaysInTheVideoWindowWhichGoesFullscreenAndBack) {
    zx::test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    AppOptions options;
    options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=x11,ao=null"}};
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    // Fullscreen is a request to the window manager: one runs on the test's display.
    auto wm =
        spawn_process({"openbox", "--sm-disable"}, {"DISPLAY=" + app.display(), "HOME=" + app.sandbox().string()});
    ASSERT_TRUE(wm) << wm.error();
    struct StopWm {
        int pid;
        ~StopWm() { stop_process(pid); }
    } stop_wm{*wm};

    const std::string url = provider.server() + "/live/demo/demo/3.ts";
    EXPECT_EQ(invoke(app, "play_stream", json{{"url", url}}), "null") << app.log();

    // The window is in the registry under its title and shown.
    auto window = [&] { return app.control({{"op", "window_state"}, {"window", "player"}}); };
    auto st = window();
    ASSERT_TRUE(st) << st.error() << app.log();
    EXPECT_EQ((*st)["title"], "Zephyrix Desktop — Lecteur");
    EXPECT_TRUE((*st)["visible"].get<bool>());

    // Frames move: two captures a moment apart differ once the stream plays.
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).position > 0.5", "main", 20s))
        << app.log();
    auto first = app.screen_capture("player-frame-1");
    ASSERT_TRUE(first) << first.error();
    std::this_thread::sleep_for(700ms);
    auto second = app.screen_capture("player-frame-2");
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(zx::test::read_file(*first), zx::test::read_file(*second));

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
    bool filtered = false;
    for (int i = 0; i < 100 && !filtered; ++i) {
        filtered = zx::test::read_file(log).find("dynaudnorm") != std::string::npos;
        if (!filtered) std::this_thread::sleep_for(100ms);
    }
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
    EXPECT_EQ(app.quit(0), 0);
}

}  // namespace
