// A channel of the fake provider plays in the real program's video window (drawn on the harness's
// X server, with a window manager for full screen); a phone in chromium pairs and drives it from
// its remote page: pause and play, −10/+10, the volume, full screen and back. The phone's script
// (tests/e2e/phone/phone-remote.test.mjs) reads the desktop player's own state after each tap.

#include <gtest/gtest.h>

#include "e2e/e2e_app.h"
#include "e2e/phone_browser.h"
#include "e2e/provider_login.h"
#include "e2e/x11_windows.h"
#include "fakes/fake_provider.h"

using namespace zx::e2e;
using zx::json;

TEST(PhoneRemoteE2e, ThePairedPhoneDrivesTheChannelPlayingOnTheDesktop) {
    zx::test::FakeProvider provider({.size = {.live_channels = 12, .films = 4, .series = 1}});
    ASSERT_TRUE(provider.prepare_media());
    AppOptions options;
    options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=x11,ao=null"}};
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    auto wm = WindowManager::start(app);
    ASSERT_TRUE(wm) << wm.error();
    ASSERT_EQ(sign_in_to_provider(app, provider.server(), provider.username(), provider.password()), "") << app.log();
    auto closed = app.close_sign_in_dialog();
    ASSERT_TRUE(closed) << closed.error();

    // The user plays the first channel of the Live view.
    ASSERT_TRUE(app.eval("document.querySelector('#app-nav [data-route=live]').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#channel-grid .channel-card').length > 0", "main", 20s))
        << app.log();
    ASSERT_TRUE(app.eval("document.querySelector('#channel-grid .channel-card').click(); return true"));
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).position > 0.5", "main", 30s))
        << app.log();
    auto title = app.eval("return (await window.__ZEPHYRIX__.invoke('player_get_metadata'))?.title");
    ASSERT_TRUE(title && title->is_string()) << (title ? title->dump() : title.error());

    auto server = enable_phone_server(app);
    ASSERT_TRUE(server) << server.error();
    const PhoneRun run = run_phone_script(
        "phone-remote.test.mjs", *server,
        {{"ZX_PHONE_CHANNEL", title->get<std::string>()}, {"ZX_DESKTOP_CONTROL", app.control_socket().string()}});
    EXPECT_EQ(run.exit_code, 0) << run.output << "\n" << app.log();
    EXPECT_TRUE(app.screen_capture("phone-remote-desktop"));
    EXPECT_EQ(app.quit(0), 0);
}
