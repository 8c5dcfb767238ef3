// The phone's catalogue and guide pages in Debian's chromium against the real program and the
// fake provider: the desktop signs in and loads its guide, remembers a last live category and a
// film position; the phone pairs and browses (tests/e2e/phone/phone-pages.test.mjs).

#include <gtest/gtest.h>

#include "e2e/e2e_app.h"
#include "e2e/phone_browser.h"
#include "e2e/provider_login.h"
#include "fakes/fake_provider.h"

using namespace zx::e2e;
using zx::json;

namespace {

std::string js(const std::string& text) { return json(text).dump(); }

std::string set_setting(const std::string& key, const json& value) {
    return "await window.__ZEPHYRIX__.invoke('storage_set', {key: " + js(key) + ", value: " + js(value.dump()) +
           "}); return true";
}

}  // namespace

TEST(PhoneE2e, CatalogueAndGuidePagesAfterPairing) {
    zx::test::FakeProvider provider;
    auto started = E2eApp::start();
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    ASSERT_EQ(sign_in_to_provider(app, provider.server(), provider.username(), provider.password()), "") << app.log();

    // The desktop's last live play was in the sport category.
    const json categories = json::parse(provider.player_api_body("get_live_categories"));
    std::string sport_id, sport_name;
    for (const json& c : categories)
        if (c["category_name"].get<std::string>().find("Sport") != std::string::npos) {
            sport_id = c["category_id"].is_string() ? c["category_id"].get<std::string>() : c["category_id"].dump();
            sport_name = c["category_name"];
            break;
        }
    ASSERT_FALSE(sport_id.empty());
    ASSERT_TRUE(app.eval(set_setting("history.entries", json::array({{{"kind", "live"}, {"categoryId", sport_id}}}))));

    // Every film named like the first one has a position 20 minutes in.
    const json films = json::parse(provider.player_api_body("get_vod_streams"));
    const std::string title = films.at(0)["title"];
    for (const json& f : films) {
        if (f["title"] != title) continue;
        const std::string id = f["stream_id"].is_string() ? f["stream_id"].get<std::string>() : f["stream_id"].dump();
        ASSERT_TRUE(app.eval(set_setting("resume.movie." + id, {{"position", 1200}, {"duration", 5400}})));
    }

    // The guide is loaded before the phone reads it: the Guide view shows programmes.
    ASSERT_TRUE(app.eval("document.querySelector('.nav-btn[data-route=guide]').click(); return true"));
    ASSERT_TRUE(
        app.wait_for("[...document.querySelectorAll('#guide-container .guide-block.live')].some((b) => "
                     "!b.guideProgram.channelId.startsWith('__'))",
                     "main", std::chrono::seconds(60)))
        << app.log();

    auto server = enable_phone_server(app);
    ASSERT_TRUE(server) << server.error();
    const PhoneRun run = run_phone_script("phone-pages.test.mjs", *server,
                                          {{"ZX_PHONE_LIVE_CATEGORY", sport_name},
                                           {"ZX_PHONE_LIVE_CATEGORY_ID", sport_id},
                                           {"ZX_PHONE_FILM_QUERY", title}});
    EXPECT_EQ(run.exit_code, 0) << run.output << "\n" << app.log();
    EXPECT_EQ(app.quit(0), 0);
}
