// The live channels page in the real program against the fake provider: sign in, open Live,
// pick a category, click a channel and watch it play in the video window with its name in the
// overlay's description, then zap to the next channel. A channel whose provider goes away while it
// plays is reported in the overlay as lost, and plays again at "Réessayer" once the provider is back.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "core/names.h"
#include "e2e/e2e_app.h"
#include "e2e/provider_login.h"
#include "e2e/x11_windows.h"
#include "fakes/fake_provider.h"
#include "support/loopback_port.h"
#include "support/temp_dir.h"

using namespace zx::e2e;
using zx::json;

namespace {

std::string js_string(const std::string& s) { return json(s).dump(); }

json eval_json(E2eApp& app, const std::string& script) {
    auto r = app.eval(script);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
}

// The requests for live streams that the fake provider received, in order.
std::vector<zx::test::TestRequest> live_requests(const zx::test::FakeProvider& provider) {
    std::vector<zx::test::TestRequest> out;
    for (const auto& r : provider.requests())
        if (r.path.starts_with("/live/")) out.push_back(r);
    return out;
}

// The pages' shared state, read from the page's own module instance.
constexpr const char* kState = "(await import('app://localhost/lib/app-state.js')).state";

TEST(LiveE2e, PickACategoryClickAChannelItPlaysAndZapsToTheNext) {
    zx::test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    AppOptions app_options;
    app_options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=x11,ao=null"}};
    auto started = E2eApp::start(app_options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    auto wm = WindowManager::start(app);
    ASSERT_TRUE(wm) << wm.error();

    // Sign in through the welcome form.
    ASSERT_TRUE(
        app.wait_for("!document.getElementById('view-welcome').hidden && "
                     "!document.getElementById('zephyrix-preboot')",
                     "main", 20s))
        << app.log();
    ASSERT_TRUE(app.eval("document.getElementById('xt-server').value = " + js_string(provider.server()) + ";" +
                         "document.getElementById('xt-username').value = " + js_string(provider.username()) + ";" +
                         "document.getElementById('xt-password').value = " + js_string(provider.password()) + ";" +
                         "document.getElementById('xtream-form').requestSubmit(); return true;"));

    // Open Live: the rail lists the provider's categories and the first one opens.
    ASSERT_TRUE(
        app.wait_for("!document.querySelector('#app-nav [data-route=live]')?.closest('[hidden]')", "main", 20s));
    ASSERT_TRUE(app.eval("document.querySelector('#app-nav [data-route=live]').click(); return true"));
    ASSERT_TRUE(
        app.wait_for("document.querySelectorAll('#category-list [data-category-id]').length >= 2 && "
                     "document.querySelectorAll('#channel-grid .channel-card').length > 0",
                     "main", 20s))
        << app.log();
    // The rail's entries and its favourites entry are on screen, not only in the document.
    EXPECT_EQ(eval_json(app,
                        "return [document.querySelector('#category-list [data-category-id]'), "
                        "document.querySelector('#view-live .rail-pseudo-item')].every((el) => "
                        "el.getBoundingClientRect().height > 0)"),
              json(true));

    // Pick the second category: its channels replace the grid.
    auto second = eval_json(app,
                            "const li = document.querySelectorAll('#category-list [data-category-id]')[1];"
                            "li.click(); return li.dataset.categoryId;");
    ASSERT_TRUE(second.is_string());
    const std::string state = kState;
    ASSERT_TRUE(app.wait_for(state + ".currentCategoryId === " + second.dump() + " && " + state +
                                 ".streams.length > 1 && "
                                 "document.querySelectorAll('#channel-grid .channel-card').length === " +
                                 state + ".streams.length",
                             "main", 20s))
        << app.log();
    // The cards show the programme on air once the short guide answers.
    EXPECT_TRUE(
        app.wait_for("[...document.querySelectorAll('#channel-grid .channel-epg-title')]"
                     ".some((el) => el.textContent.length > 0)",
                     "main", 20s));
    ASSERT_TRUE(app.screenshot("live-grid"));

    // Click the first channel.
    auto first = eval_json(app, "const state = " + state + ";" +
                                    "document.querySelector('#channel-grid .channel-card').click();"
                                    "return { id: String(state.streams[0].stream_id),"
                                    "         next: String(state.streams[1].stream_id),"
                                    "         name: state.streams[0]._displayName };");
    ASSERT_TRUE(first.is_object());
    const std::string user_path = "/live/" + provider.username() + "/" + provider.password() + "/";
    ASSERT_TRUE(wait_until([&] { return !live_requests(provider).empty(); }, 20s)) << app.log();
    auto req = live_requests(provider).front();
    EXPECT_EQ(req.target, user_path + first["id"].get<std::string>() + ".ts");
    EXPECT_EQ(req.header("User-Agent"), zx::kProviderUserAgent);

    // The overlay's description names the channel and its place in the category.
    // Until the engine has opened the stream there is no description (null).
    auto meta = [&] {
        json m = eval_json(app, "return await window.__ZEPHYRIX__.invoke('player_get_metadata')");
        return m.is_object() ? m : json::object();
    };
    ASSERT_TRUE(wait_until([&] { return meta().value("title", "") == first["name"].get<std::string>(); }, 30s))
        << meta().dump() << app.log();
    EXPECT_EQ(meta()["kind"], "live");
    EXPECT_EQ(meta()["channelIndex"], 1);
    EXPECT_TRUE(app.screen_capture("live-overlay"));

    // Frames move in the video window. Without a compositing window manager the overlay window is
    // opaque: it goes away for the captures.
    ASSERT_TRUE(app.eval("await window.__ZEPHYRIX__.invoke('player_hide_overlay'); return true"));
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).position > 0.5", "main", 20s))
        << app.log();
    auto frame1 = app.screen_capture("live-playing-1");
    ASSERT_TRUE(frame1) << frame1.error();
    const std::string first_frame = zx::test::read_file(*frame1);
    // A loaded machine may take a while to put the next frame on the screen.
    EXPECT_TRUE(wait_until(
        [&] {
            auto frame2 = app.screen_capture("live-playing-2");
            return frame2 && zx::test::read_file(*frame2) != first_frame;
        },
        20s));

    // Zap to the next channel, as the overlay's button asks.
    ASSERT_TRUE(app.eval("await window.__ZEPHYRIX__.emit('overlay-live-next', null); return true"));
    ASSERT_TRUE(wait_until([&] { return live_requests(provider).size() >= 2; }, 20s)) << app.log();
    EXPECT_EQ(live_requests(provider).back().target, user_path + first["next"].get<std::string>() + ".ts");
    EXPECT_TRUE(wait_until([&] { return meta().value("channelIndex", 0) == 2; }, 30s)) << meta().dump();
    EXPECT_TRUE(app.screen_capture("live-zapped"));

    EXPECT_EQ(app.quit(0), 0);
}

TEST(LiveE2e, AProviderGoneWhileAChannelPlaysIsTold) {
    // It comes back at the same address below: a port outside the range of outgoing connections,
    // which another process's connection cannot take meanwhile.
    zx::test::FakeProviderOptions first;
    const int port = zx::test::free_loopback_port();
    ASSERT_GT(port, 0);
    first.port = static_cast<unsigned short>(port);
    auto provider = std::make_unique<zx::test::FakeProvider>(first);
    ASSERT_TRUE(provider->prepare_media());
    AppOptions app_options;
    app_options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=x11,ao=null"}};
    auto started = E2eApp::start(app_options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    auto wm = WindowManager::start(app);
    ASSERT_TRUE(wm) << wm.error();
    ASSERT_EQ(sign_in_to_provider(app, provider->server(), provider->username(), provider->password()), "")
        << app.log();
    // The overlay reads the interface language when it opens.
    ASSERT_TRUE(
        app.eval("await window.__ZEPHYRIX__.invoke('storage_set', {key: 'ui.lang', value: 'fr'}); return true"));

    // Live, the first channel of the first category.
    ASSERT_TRUE(
        app.wait_for("!document.querySelector('#app-nav [data-route=live]')?.closest('[hidden]')", "main", 20s));
    ASSERT_TRUE(app.eval("document.querySelector('#app-nav [data-route=live]').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#channel-grid .channel-card').length > 0", "main", 20s))
        << app.log();
    ASSERT_TRUE(app.eval("document.querySelector('#channel-grid .channel-card').click(); return true"));
    // Past the first look at the start (8 s after it): what follows is the watch of a stream that
    // played.
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).position > 12", "main", 40s))
        << app.log();
    EXPECT_FALSE(app.eval("return !!document.querySelector('.ov-error-banner')", "player-overlay")->get<bool>());

    // The provider goes away: the overlay says that the channel was lost (it had played), with what
    // to try.
    const std::string address = provider->server();
    provider.reset();
    ASSERT_TRUE(app.wait_for("!!document.querySelector('.ov-error-banner')", "player-overlay", 60s)) << app.log();
    auto failure = app.eval("return await window.__ZEPHYRIX__.invoke('player_get_last_failure')");
    ASSERT_TRUE(failure) << failure.error();
    auto shown = app.eval(
        "return [...document.querySelectorAll('.ov-error-title, .ov-error-actions button')]"
        ".map((el) => el.textContent)",
        "player-overlay");
    ASSERT_TRUE(shown) << shown.error();
    // The engine sees its stream end before its time, then its address refuse connections.
    const std::string kind = failure->value("kind", "");
    EXPECT_TRUE(kind == "unknown" || kind == "connection_refused") << failure->dump();
    EXPECT_EQ(failure->value("afterStart", false), true) << failure->dump();
    EXPECT_EQ(*shown, json({"Flux interrompu", "Réessayer", "Diagnostiquer"})) << shown->dump();
    // The banner is on the screen: its title's letters are drawn where the page lays them out.
    const std::string display = app.display();
    auto title_box = app.eval(
        "const r = document.querySelector('.ov-error-title').getBoundingClientRect(); "
        "return [r.left, r.top, r.width, r.height].map(Math.round)",
        "player-overlay");
    ASSERT_TRUE(title_box) << title_box.error();
    auto letters = [&] {
        const Geometry ov = geometry_of(display, kOverlayWindowTitle);
        const json& b = *title_box;
        const std::string out =
            run_on_display(display, "import -window root -crop " + std::to_string(b[2].get<int>()) + "x" +
                                        std::to_string(b[3].get<int>()) + "+" + std::to_string(ov.x + b[0].get<int>()) +
                                        "+" + std::to_string(ov.y + b[1].get<int>()) + " -depth 8 txt:-");
        int lit = 0;
        for (size_t at = out.find(": ("); at != std::string::npos; at = out.find(": (", at + 1)) {
            int r = 0, g = 0, b = 0;
            if (std::sscanf(out.c_str() + at, ": (%d,%d,%d", &r, &g, &b) == 3 && r + g + b > 600) ++lit;
        }
        return lit;
    };
    EXPECT_TRUE(wait_until([&] { return letters() > 50; }, 20s)) << "the banner's title is not drawn on the screen";
    EXPECT_TRUE(app.screen_capture("live-provider-gone"));

    // The provider comes back at the same address; "Réessayer", clicked where it shows, plays the
    // channel again, and the banner leaves the screen: the middle of the video window moves again.
    zx::test::FakeProviderOptions back;
    back.port = static_cast<unsigned short>(std::stoi(address.substr(address.rfind(':') + 1)));
    // The address may stay taken a moment after the provider went away.
    std::string refused;
    wait_until(
        [&] {
            try {
                provider = std::make_unique<zx::test::FakeProvider>(back);
            } catch (const std::exception& e) {
                refused = e.what();
            }
            return provider != nullptr;
        },
        20s);
    ASSERT_TRUE(provider) << refused << "\n" << run_on_display(app.display(), "ss -tanp");
    ASSERT_EQ(provider->server(), address);
    ASSERT_TRUE(provider->prepare_media());
    auto place = app.eval(
        "const b = document.querySelector('.ov-error-actions button').getBoundingClientRect(); "
        "return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]",
        "player-overlay");
    ASSERT_TRUE(place) << place.error();
    const Geometry at = geometry_of(display, kOverlayWindowTitle);
    EXPECT_EQ(app.xdotool({"mousemove", std::to_string(at.x + (*place)[0].get<int>()),
                           std::to_string(at.y + (*place)[1].get<int>()), "click", "1"}),
              0);
    ASSERT_TRUE(app.wait_for("!document.querySelector('.ov-error-banner')", "player-overlay", 20s)) << app.log();
    ASSERT_TRUE(wait_until([&] { return !live_requests(*provider).empty(); }, 30s)) << app.log();
    auto middle = [&] {
        const Geometry v = geometry_of(display, kVideoWindowTitle);
        return run_on_display(display, "import -window root -crop 60x60+" + std::to_string(v.x + v.width / 2 - 30) +
                                           "+" + std::to_string(v.y + v.height / 2 - 30) + " -depth 8 txt:-");
    };
    const bool moving = wait_until(
        [&] {
            const std::string first = middle();
            std::this_thread::sleep_for(300ms);
            return !first.empty() && middle() != first;
        },
        30s);
    EXPECT_TRUE(moving) << "the middle of the video window stands still after Réessayer";
    EXPECT_TRUE(app.screen_capture("live-provider-back"));
    EXPECT_EQ(app.quit(0), 0);
}

}  // namespace
