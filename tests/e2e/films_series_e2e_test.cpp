// Films and Series in the real program against the fake provider: a film opens in the detail panel and
// plays from its saved position; the search box finds a film of any category; a series opens its
// dialog, and an episode plays; the provider sees the film's and the episode's own addresses.

#include <gtest/gtest.h>

#include <thread>

#include "e2e/e2e_app.h"
#include "e2e/provider_login.h"
#include "e2e/x11_windows.h"
#include "fakes/fake_provider.h"

using namespace zx::e2e;
using zx::json;

namespace {

std::string click(const std::string& selector) {
    return "document.querySelector(" + json(selector).dump() + ").click(); return true";
}

void shoot(E2eApp& app, const std::string& name) {
    auto shot = app.screenshot(name);
    EXPECT_TRUE(shot) << name << ": " << shot.error();
}

// The paths of the provider's media requests so far.
std::vector<std::string> media_paths(const zx::test::FakeProvider& provider, const std::string& head) {
    std::vector<std::string> out;
    for (const auto& r : provider.requests())
        if (r.path.starts_with(head)) out.push_back(r.path);
    return out;
}

bool saw(const zx::test::FakeProvider& provider, const std::string& path) {
    return wait_until(
        [&] {
            for (const auto& p : media_paths(provider, "/"))
                if (p == path) return true;
            return false;
        },
        20s);
}

TEST(FilmsSeriesE2e, FilmPlaysFromItsResumePointAndAnEpisodeOfASeriesPlays) {
    zx::test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    AppOptions options;
    options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=x11,ao=null"}};
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    // The player starts fullscreen, which is a request to a window manager: one runs on the test's display.
    auto wm = WindowManager::start(app);
    ASSERT_TRUE(wm) << wm.error();
    ASSERT_EQ(sign_in_to_provider(app, provider.server(), provider.username(), provider.password()), "") << app.log();
    // An alert of the page is a modal dialog that would stop every later script: they are kept
    // instead, and shown with any failure.
    ASSERT_TRUE(app.eval("window.alert = (m) => { (window.zxAlerts ||= []).push(String(m)); }; return true"));
    auto alerts = [&app] {
        auto kept = app.eval("return window.zxAlerts ?? []");
        return "alerts: " + (kept ? kept->dump() : kept.error());
    };

    // The first film of the first category, with a position saved 24 seconds into it.
    auto films = json::parse(provider.player_api_body("get_vod_streams"));
    const std::string ext = films.at(0)["container_extension"];
    ASSERT_TRUE(
        app.eval("await window.__ZEPHYRIX__.invoke('storage_set', {key: 'resume.movie.100001', value: "
                 "JSON.stringify({position: 24, duration: 40})}); return true"));

    ASSERT_TRUE(app.eval(click(".nav-btn[data-route=vod]")));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#vod-grid .media-card').length > 0", "main", 20s))
        << app.log();
    shoot(app, "films-grid");
    ASSERT_TRUE(app.eval(click("#vod-grid .media-card[data-id='100001']"))) << app.log();
    // The panel shows the record at once, then the details' country.
    ASSERT_TRUE(
        app.wait_for("!document.getElementById('detail-hero').hidden && "
                     "document.getElementById('detail-hero-extra').textContent.includes('France')",
                     "main", 20s))
        << app.log();
    shoot(app, "films-detail");

    ASSERT_TRUE(app.eval(click("#detail-hero-play")));
    ASSERT_TRUE(app.wait_for("!document.getElementById('resume-modal').hidden", "main", 20s)) << app.log();
    shoot(app, "films-resume");
    ASSERT_TRUE(app.eval(click("#btn-resume-play")));
    EXPECT_TRUE(saw(provider, "/movie/demo/demo/100001." + ext)) << alerts() << app.log();
    EXPECT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).position >= 24", "main", 20s))
        << alerts() << app.log();
    auto closed = app.eval("await window.__ZEPHYRIX__.invoke('close_player', {}); return true");
    ASSERT_TRUE(closed) << closed.error();

    // The search box finds a film of another category, typed in capitals, among the whole catalogue.
    const json last = films.back();
    const std::string last_id =
        last["stream_id"].is_string() ? last["stream_id"].get<std::string>() : last["stream_id"].dump();
    ASSERT_TRUE(
        app.eval("const input = document.getElementById('vod-search'); input.value = " + json(last["name"]).dump() +
                 ".toUpperCase(); input.dispatchEvent(new Event('input')); return true"));
    EXPECT_TRUE(app.wait_for("document.querySelector(\"#vod-grid .media-card[data-id='" + last_id +
                                 "']\") !== null &&"
                                 " document.getElementById('vod-search-count').textContent.endsWith(' / " +
                                 std::to_string(films.size()) + "')",
                             "main", 20s))
        << app.log();
    shoot(app, "films-search");

    // A series: its panel, its dialog with the seasons, then the second episode of season 1.
    ASSERT_TRUE(app.eval(click(".nav-btn[data-route=series]")));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#series-grid .media-card').length > 0", "main", 20s))
        << app.log();
    shoot(app, "series-grid");
    ASSERT_TRUE(app.eval(click("#series-grid .media-card[data-id='1']"))) << app.log();
    ASSERT_TRUE(app.wait_for("!document.getElementById('detail-hero-resume-next').disabled", "main", 20s)) << app.log();
    auto label = app.eval(
        "const { t } = await import('/lib/i18n.js');"
        "return [document.getElementById('detail-hero-resume-next-label').textContent,"
        "        t('detail_hero.series_play_next', {season: 'S01', episode: 'E01'})]");
    ASSERT_TRUE(label) << label.error();
    EXPECT_EQ((*label)[0], (*label)[1]);
    shoot(app, "series-detail");
    ASSERT_TRUE(app.eval(click("#detail-hero-seasons")));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#episode-list .episode-row').length === 5", "main", 20s))
        << app.log();
    shoot(app, "series-dialog");
    const std::string episode = std::to_string(zx::test::FakeProvider::episode_id(1, 1, 2));
    ASSERT_TRUE(app.eval(click("#episode-list .episode-row[data-episode-id='" + episode + "']")));
    EXPECT_TRUE(app.wait_for("document.getElementById('series-modal').hidden"));
    EXPECT_TRUE(saw(provider, "/series/demo/demo/" + episode + ".mp4")) << alerts() << app.log();
    EXPECT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).position > 0.5", "main", 20s))
        << app.log();
    EXPECT_EQ(app.quit(0), 0);
}

}  // namespace
