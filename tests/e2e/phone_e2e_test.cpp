// The phone's pages in Debian's chromium against the real program and the fake provider. The
// catalogue and guide pages: the desktop signs in and loads its guide, remembers a last live
// category and a film position; the phone pairs and browses (tests/e2e/phone/phone-pages.test.mjs).
// The favourites page: the desktop makes one favourite of each kind with its own menus; the phone
// plays, opens and removes them (tests/e2e/phone/phone-favorites.test.mjs).
// A recording asked from the phone's guide while the desktop has no ffmpeg is refused with its
// reason (tests/e2e/phone/phone-recording.test.mjs).
// A desktop without a Secret Service signs in for the run only and serves its phone all the same
// (tests/e2e/phone/phone-no-keyring.test.mjs).

#include <gtest/gtest.h>

#include <thread>

#include "e2e/e2e_app.h"
#include "e2e/phone_browser.h"
#include "e2e/provider_login.h"
#include "fakes/fake_provider.h"

using namespace zx::e2e;
using zx::json;

namespace {

using namespace std::chrono_literals;

std::string js(const std::string& text) { return json(text).dump(); }

// The desktop plays what the phone asks for, without a window or a sound card.
AppOptions silent_player() {
    AppOptions options;
    options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=null,ao=null"}};
    return options;
}

// A right click on the first element of `selector`, as the user opens a card's menu.
std::string right_click(const std::string& selector) {
    return "const card = document.querySelector(" + js(selector) +
           ");"
           "const r = card.getBoundingClientRect();"
           "card.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 4, "
           "clientY: r.top + 4 }));"
           "return true";
}

// The kinds of the desktop's stored favourites, in their order.
std::vector<std::string> favourite_kinds(E2eApp& app) {
    auto list = app.eval(
        "return JSON.parse(await window.__ZEPHYRIX__.invoke('storage_get', {key: 'favorites.entries'}) ?? '[]')");
    std::vector<std::string> kinds;
    if (list && list->is_array())
        for (const json& f : *list) kinds.push_back(f.value("kind", ""));
    return kinds;
}

std::string set_setting(const std::string& key, const json& value) {
    return "await window.__ZEPHYRIX__.invoke('storage_set', {key: " + js(key) + ", value: " + js(value.dump()) +
           "}); return true";
}

// Makes the category whose name holds `wanted` the one of the desktop's last live play, as the
// phone's pages open first; gives its id and name, or empty ones when the provider has none.
std::pair<std::string, std::string> remember_live_category(E2eApp& app, const zx::test::FakeProvider& provider,
                                                           const std::string& wanted) {
    const json categories = json::parse(provider.player_api_body("get_live_categories"));
    for (const json& c : categories) {
        if (c["category_name"].get<std::string>().find(wanted) == std::string::npos) continue;
        const std::string id =
            c["category_id"].is_string() ? c["category_id"].get<std::string>() : c["category_id"].dump();
        if (!app.eval(set_setting("history.entries", json::array({{{"kind", "live"}, {"categoryId", id}}})))) break;
        return {id, c["category_name"].get<std::string>()};
    }
    return {};
}

// The phone reads the guide the desktop loaded: the Guide view shows programmes.
bool load_guide(E2eApp& app) {
    return app.eval("document.querySelector('.nav-btn[data-route=guide]').click(); return true") &&
           app.wait_for(
               "[...document.querySelectorAll('#guide-container .guide-block.live')].some((b) => "
               "!b.guideProgram.channelId.startsWith('__'))",
               "main", std::chrono::seconds(60));
}

}  // namespace

TEST(PhoneE2e, CatalogueAndGuidePagesAfterPairing) {
    zx::test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    auto started = E2eApp::start(silent_player());
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    ASSERT_EQ(sign_in_to_provider(app, provider.server(), provider.username(), provider.password()), "") << app.log();

    // The desktop's last live play was in the sport category.
    const auto [sport_id, sport_name] = remember_live_category(app, provider, "Sport");
    ASSERT_FALSE(sport_id.empty());

    // Every film named like the first one has a position 20 minutes in.
    const json films = json::parse(provider.player_api_body("get_vod_streams"));
    const std::string title = films.at(0)["title"];
    for (const json& f : films) {
        if (f["title"] != title) continue;
        const std::string id = f["stream_id"].is_string() ? f["stream_id"].get<std::string>() : f["stream_id"].dump();
        ASSERT_TRUE(app.eval(set_setting("resume.movie." + id, {{"position", 1200}, {"duration", 5400}})));
    }

    ASSERT_TRUE(load_guide(app)) << app.log();

    auto server = enable_phone_server(app);
    ASSERT_TRUE(server) << server.error();
    const PhoneRun run = run_phone_script("phone-pages.test.mjs", *server,
                                          {{"ZX_PHONE_LIVE_CATEGORY", sport_name},
                                           {"ZX_PHONE_LIVE_CATEGORY_ID", sport_id},
                                           {"ZX_PHONE_FILM_QUERY", title}});
    EXPECT_EQ(run.exit_code, 0) << run.output << "\n" << app.log();
    EXPECT_EQ(app.quit(0), 0);
}

TEST(PhoneE2e, FavouritesMadeOnTheDesktopPlayOpenAndGo) {
    zx::test::FakeProvider provider({.size = {.live_channels = 12, .films = 10, .series = 3}});
    ASSERT_TRUE(provider.prepare_media());
    auto started = E2eApp::start(silent_player());
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    ASSERT_EQ(sign_in_to_provider(app, provider.server(), provider.username(), provider.password()), "") << app.log();

    // A channel, a film and a series, each from its card's right-click menu.
    const char* const add_from_menu =
        "const { t } = await import('/lib/i18n.js'); const want = t('card_menu.add_favorite');"
        "for (let i = 0; i < 100; i++) {"
        "  const b = [...document.querySelectorAll('.live-list-menu button')]"
        "    .find((el) => el.textContent.trim() === want);"
        "  if (b) { b.click(); return true; }"
        "  await new Promise((r) => setTimeout(r, 50));"
        "}"
        "throw new Error('no menu row ' + want);";
    ASSERT_TRUE(app.eval("document.querySelector('.nav-btn[data-route=live]').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#channel-grid .channel-card').length > 0", "main", 30s));
    ASSERT_TRUE(app.eval(right_click("#channel-grid .channel-card")));
    ASSERT_TRUE(app.eval(add_from_menu)) << app.log();
    ASSERT_TRUE(app.eval("document.querySelector('.nav-btn[data-route=vod]').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#vod-grid .media-card').length > 0", "main", 30s));
    ASSERT_TRUE(app.eval(right_click("#vod-grid .media-card")));
    ASSERT_TRUE(app.eval(add_from_menu)) << app.log();
    ASSERT_TRUE(app.eval("document.querySelector('.nav-btn[data-route=series]').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#series-grid .media-card').length > 0", "main", 30s));
    ASSERT_TRUE(app.eval(right_click("#series-grid .media-card")));
    ASSERT_TRUE(app.eval(add_from_menu)) << app.log();
    wait_until([&] { return favourite_kinds(app).size() >= 3; }, 10s);
    ASSERT_EQ(favourite_kinds(app), (std::vector<std::string>{"series", "movie", "live"})) << app.log();

    auto server = enable_phone_server(app);
    ASSERT_TRUE(server) << server.error();
    const PhoneRun run = run_phone_script("phone-favorites.test.mjs", *server);
    EXPECT_EQ(run.exit_code, 0) << run.output << "\n" << app.log();
    // The desktop's own list lost the channel the phone removed.
    EXPECT_EQ(favourite_kinds(app), (std::vector<std::string>{"series", "movie"}));
    EXPECT_EQ(app.quit(0), 0);
}

// The desktop has no ffmpeg: the phone's Guide › a future programme › "⏺ Programmer un
// enregistrement" is refused with the reason and the dialog stays
// (tests/e2e/phone/phone-recording.test.mjs), and the desktop lists nothing to record.
TEST(PhoneE2e, ARecordingTheDesktopCannotMakeIsRefusedOnThePhone) {
    zx::test::FakeProvider provider({.size = {.live_channels = 12, .films = 2, .series = 1}});
    ASSERT_TRUE(provider.prepare_media());
    auto started = E2eApp::start(silent_player());
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    ASSERT_EQ(sign_in_to_provider(app, provider.server(), provider.username(), provider.password()), "") << app.log();
    auto ffmpeg = app.eval("return (await window.__ZEPHYRIX__.invoke('ffmpeg_status')).installed");
    ASSERT_TRUE(ffmpeg) << ffmpeg.error();
    ASSERT_EQ(*ffmpeg, json(false));
    const auto [category_id, category_name] = remember_live_category(app, provider, "Sport");
    ASSERT_FALSE(category_id.empty());
    ASSERT_TRUE(load_guide(app)) << app.log();

    auto server = enable_phone_server(app);
    ASSERT_TRUE(server) << server.error();
    const PhoneRun run =
        run_phone_script("phone-recording.test.mjs", *server,
                         {{"ZX_PHONE_LIVE_CATEGORY", category_name}, {"ZX_PHONE_LIVE_CATEGORY_ID", category_id}});
    EXPECT_EQ(run.exit_code, 0) << run.output << "\n" << app.log();
    auto scheduled = app.eval("return await window.__ZEPHYRIX__.invoke('recording_schedule_list')");
    ASSERT_TRUE(scheduled) << scheduled.error();
    EXPECT_EQ(*scheduled, json::array()) << scheduled->dump();
    EXPECT_EQ(app.quit(0), 0);
}

// On a bus without a Secret Service the desktop says where the login goes, signs in (the login
// kept in memory only), plays, and its phone browses the live channels and the films.
TEST(PhoneE2e, ADesktopWithoutAKeyringServesItsPhone) {
    zx::test::FakeProvider provider({.size = {.live_channels = 12, .films = 10, .series = 3}});
    ASSERT_TRUE(provider.prepare_media());
    AppOptions options = silent_player();
    options.secret_service = false;
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    ASSERT_TRUE(
        app.wait_for("document.getElementById('welcome-storage-hint').dataset.i18n === 'welcome.hint_storage_memory'"))
        << app.log();
    ASSERT_EQ(sign_in_to_provider(app, provider.server(), provider.username(), provider.password()), "") << app.log();
    // The toast tells why the next start will ask again; Settings › Sources says the same.
    EXPECT_TRUE(app.wait_for("!!document.querySelector('.app-toast--warning')")) << app.log();
    EXPECT_TRUE(
        app.wait_for("document.getElementById('creds-state').dataset.i18n === 'view.settings.creds_state_memory'"))
        << app.log();

    // The desktop plays a channel of the login it keeps in memory.
    auto played = app.eval(
        "const creds = await window.__ZEPHYRIX__.invoke('xtream_creds_load');"
        "await window.__ZEPHYRIX__.invoke('play_stream', {url: creds.server + '/live/' + "
        "creds.username + '/' + creds.password + '/1.ts'}); return true");
    ASSERT_TRUE(played) << played.error();

    auto server = enable_phone_server(app);
    ASSERT_TRUE(server) << server.error();
    const PhoneRun run =
        run_phone_script("phone-no-keyring.test.mjs", *server, {{"ZX_DESKTOP_CONTROL", app.control_socket().string()}});
    EXPECT_EQ(run.exit_code, 0) << run.output << "\n" << app.log();
    EXPECT_EQ(app.quit(0), 0);
}
