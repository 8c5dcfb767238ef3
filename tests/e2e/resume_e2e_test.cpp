// Where playback stops, and what comes next, in the real program against the fake provider: a film
// stopped at 2:00 offers to resume there or to start again; at the end of the last episode of a
// season the overlay counts down to the first episode of the next one and plays it; a position
// made on one computer is offered on another signed in to the same account.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "e2e/e2e_app.h"
#include "e2e/provider_login.h"
#include "e2e/x11_windows.h"
#include "fakes/fake_account_server.h"
#include "fakes/fake_provider.h"
#include "fakes/fake_sync_server.h"

using namespace zx;
using namespace zx::e2e;
using namespace std::chrono_literals;

namespace {

// About six minutes of film: the fake provider's clip again and again, its clock running on.
constexpr uint64_t kFilmBytes = 20'000'000;
const std::string kFilmId = "100001";
const std::string kState = "(await window.__ZEPHYRIX__.invoke('player_get_state'))";

std::string click(const std::string& selector) {
    return "document.querySelector(" + json(selector).dump() + ").click(); return true";
}

// Runs a script that must succeed; records the failure with the program's log otherwise.
json must_eval(E2eApp& app, const std::string& script, const std::string& window = "main") {
    auto answer = app.eval(script, window);
    if (!answer) {
        ADD_FAILURE() << script << ": " << answer.error() << "\n" << app.log();
        return nullptr;
    }
    return *answer;
}

// A started program playing without a screen of its own, with the page's alerts kept instead of
// shown (an alert would hold every later script).
std::unique_ptr<E2eApp> start_program(std::vector<std::pair<std::string, std::string>> env = {}) {
    AppOptions options;
    options.env = std::move(env);
    options.env.emplace_back("ZX_TEST_MPV_OPTIONS", "vo=null,ao=null");
    auto started = E2eApp::start(options);
    EXPECT_TRUE(started) << started.error();
    if (!started) return nullptr;
    must_eval(**started, "window.alert = (m) => { (window.zxAlerts ||= []).push(String(m)); }; return true");
    return std::move(*started);
}

// The film's panel in Films, as a user opens it.
bool open_film(E2eApp& app) {
    if (!app.eval(click(".nav-btn[data-route=vod]"))) return false;
    const std::string card = "#vod-grid .media-card[data-id='" + kFilmId + "']";
    if (!app.wait_for("document.querySelector(" + json(card).dump() + ") !== null", "main", 30s)) return false;
    if (!app.eval(click(card))) return false;
    return app.wait_for("!document.getElementById('detail-hero').hidden", "main", 20s);
}

// Pauses the film playing, seeks to `seconds` and closes the player's window.
void stop_at(E2eApp& app, double seconds) {
    ASSERT_TRUE(app.wait_for(kState + ".position > 0.5 && " + kState + ".duration > 300", "main", 30s)) << app.log();
    must_eval(app, "await window.__ZEPHYRIX__.invoke('toggle_pause'); return true");
    ASSERT_TRUE(app.wait_for(kState + ".paused === true", "main", 20s));
    must_eval(app, "await window.__ZEPHYRIX__.invoke('player_seek_absolute', {position: " + std::to_string(seconds) +
                       "}); return true");
    ASSERT_TRUE(app.wait_for("Math.abs(" + kState + ".position - " + std::to_string(seconds) + ") < 0.5", "main", 30s))
        << app.log();
    // The video window's close button, as the window manager's.
    ASSERT_TRUE(app.control({{"op", "close"}, {"window", "player"}}));
    ASSERT_TRUE(app.wait_for(kState + ".active === false", "main", 20s)) << app.log();
}

// What the resume dialog shows, once it is open: its title, its time line and the film's title,
// with the texts it must show in the page's language.
json resume_dialog(E2eApp& app, const std::string& position) {
    if (!app.wait_for("!document.getElementById('resume-modal').hidden", "main", 20s)) return nullptr;
    return must_eval(app,
                     "const { t } = await import('/lib/i18n.js');"
                     "const text = (id) => document.getElementById(id).textContent;"
                     "const time = text('resume-modal-time');"
                     "const duration = time.slice(time.lastIndexOf(' ') + 1);"
                     "return {title: text('resume-modal-title'), time, subtitle: text('resume-modal-subtitle'),"
                     "        wanted_title: t('modal.resume_title'),"
                     "        wanted_time: t('resume.you_were_at_of', {position: " +
                         json(position).dump() + ", duration})}");
}

std::string film_name(const test::FakeProvider& provider) {
    return json::parse(provider.player_api_body("get_vod_streams")).at(0)["name"];
}

TEST(ResumeE2e, AFilmStoppedAtTwoMinutesOffersToResumeThereOrToStartAgain) {
    test::FakeProvider provider({.film_bytes = kFilmBytes});
    ASSERT_TRUE(provider.prepare_media());
    auto app = start_program();
    ASSERT_TRUE(app);
    ASSERT_EQ(sign_in_to_provider(*app, provider.server(), provider.username(), provider.password()), "") << app->log();
    ASSERT_TRUE(open_film(*app)) << app->log();

    // Nothing saved yet: the film starts without a question.
    must_eval(*app, click("#detail-hero-play"));
    stop_at(*app, 120);
    ASSERT_TRUE(app->wait_for("document.getElementById('resume-modal').hidden"));

    must_eval(*app, click("#detail-hero-play"));
    json shown = resume_dialog(*app, "2:00");
    ASSERT_TRUE(shown.is_object()) << "no resume dialog\n" << app->log();
    EXPECT_EQ(shown["title"], shown["wanted_title"]);
    EXPECT_EQ(shown["time"], shown["wanted_time"]) << shown.dump();
    EXPECT_EQ(shown["subtitle"], film_name(provider));
    EXPECT_TRUE(app->screenshot("resume-film-dialog"));
    must_eval(*app, click("#btn-resume-play"));
    EXPECT_TRUE(app->wait_for(kState + ".position >= 119 && " + kState + ".position < 150", "main", 30s))
        << must_eval(*app, "return " + kState).dump() << app->log();
    stop_at(*app, 125);

    // Starting again plays from the beginning.
    must_eval(*app, click("#detail-hero-play"));
    shown = resume_dialog(*app, "2:05");
    ASSERT_TRUE(shown.is_object()) << "no resume dialog\n" << app->log();
    EXPECT_EQ(shown["time"], shown["wanted_time"]) << shown.dump();
    must_eval(*app, click("#btn-resume-restart"));
    EXPECT_TRUE(app->wait_for(kState + ".position > 1", "main", 30s)) << app->log();
    EXPECT_LT(must_eval(*app, "return " + kState + ".position").get<double>(), 60);
    EXPECT_EQ(must_eval(*app, "return window.zxAlerts ?? []"), json::array());
    EXPECT_EQ(app->quit(0), 0);
}

// How many requests the provider received so far on paths that start with `head`.
size_t requests_to(const test::FakeProvider& provider, const std::string& head) {
    size_t n = 0;
    for (const auto& r : provider.requests()) n += r.path.starts_with(head) ? 1 : 0;
    return n;
}

bool provider_sees(const test::FakeProvider& provider, const std::string& head, std::chrono::seconds timeout) {
    for (auto until = std::chrono::steady_clock::now() + patience(timeout); std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(100ms))
        if (requests_to(provider, head) > 0) return true;
    return false;
}

// The fake provider's episodes are its 40-second clip: the countdown comes 30 seconds before the end.
TEST(ResumeE2e, TheLastEpisodeOfASeasonCountsDownToTheNextSeasonAndPlaysIt) {
    test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    auto app = start_program();
    ASSERT_TRUE(app);
    ASSERT_EQ(sign_in_to_provider(*app, provider.server(), provider.username(), provider.password()), "") << app->log();
    must_eval(*app, click(".nav-btn[data-route=series]"));
    ASSERT_TRUE(
        app->wait_for("document.querySelector(\"#series-grid .media-card[data-id='1']\") !== null", "main", 30s))
        << app->log();
    must_eval(*app, click("#series-grid .media-card[data-id='1']"));
    ASSERT_TRUE(app->wait_for("!document.getElementById('detail-hero-resume-next').disabled", "main", 20s))
        << app->log();
    must_eval(*app, click("#detail-hero-seasons"));
    const std::string last = std::to_string(test::FakeProvider::episode_id(1, 1, 5));
    const std::string row = "#episode-list .episode-row[data-episode-id='" + last + "']";
    ASSERT_TRUE(app->wait_for("document.querySelector(" + json(row).dump() + ") !== null", "main", 20s)) << app->log();
    must_eval(*app, click(row));
    ASSERT_TRUE(provider_sees(provider, "/series/demo/demo/" + last + ".", 30s)) << app->log();

    const std::string next = std::to_string(test::FakeProvider::episode_id(1, 2, 1));
    ASSERT_TRUE(app->wait_for("!document.getElementById('ov-next-ep').hidden", "player-overlay", 60s)) << app->log();
    json card = must_eval(*app,
                          "return {name: document.getElementById('ov-next-ep-name').textContent,"
                          "        count: Number(document.getElementById('ov-next-ep-timer').textContent)}",
                          "player-overlay");
    EXPECT_TRUE(card["name"].get<std::string>().starts_with("Season 02 · Episode 01")) << card.dump();
    EXPECT_GE(card["count"].get<double>(), 5) << card.dump();
    EXPECT_LE(card["count"].get<double>(), 30) << card.dump();
    EXPECT_EQ(requests_to(provider, "/series/demo/demo/" + next + "."), 0u) << "the next episode started too soon";

    // Left to itself, the countdown plays the next episode.
    EXPECT_TRUE(provider_sees(provider, "/series/demo/demo/" + next + ".", 90s)) << app->log();
    EXPECT_TRUE(app->wait_for(kState + ".active === true && " + kState + ".position > 0.5", "main", 30s)) << app->log();
    EXPECT_EQ(must_eval(*app, "return window.zxAlerts ?? []"), json::array());
    EXPECT_EQ(app->quit(0), 0);
}

// Two computers, each with its own data folder, signed in to one account and to the same provider.
TEST(ResumeE2e, APositionMadeOnOneComputerIsOfferedOnAnother) {
    test::FakeProvider provider({.film_bytes = kFilmBytes});
    test::FakeAccountServer account;
    test::FakeSyncServer sync(account);
    const std::string email = "ana@zephyrix.test", password = "correct-horse-42";
    account.add_user(email, password);
    const std::vector<std::pair<std::string, std::string>> env = {
        {"ZEPHYRIX_API_URL", account.origin()}, {"ZX_TEST_ACCOUNT_TOKEN_PUBKEY", account.public_key_hex()}};
    const std::string sign_in = "return await window.__ZEPHYRIX__.invoke('auth_password_login', " +
                                json{{"email", email}, {"password", password}}.dump() + ")";
    const std::string name = film_name(provider);

    auto a = start_program(env);
    ASSERT_TRUE(a);
    ASSERT_EQ(sign_in_to_provider(*a, provider.server(), provider.username(), provider.password()), "") << a->log();
    must_eval(*a, sign_in);
    ASSERT_TRUE(open_film(*a)) << a->log();
    must_eval(*a, click("#detail-hero-play"));
    stop_at(*a, 120);
    // The stop handed the position to the synchronised ones; a pass sends it.
    ASSERT_TRUE(
        a->wait_for("(await window.__ZEPHYRIX__.invoke('sync_list_media_states')).some((r) => r.title_hint === " +
                        json(name).dump() + " && Math.abs(r.position_ms - 120000) < 1000)",
                    "main", 20s))
        << must_eval(*a, "return await window.__ZEPHYRIX__.invoke('sync_list_media_states')").dump();
    EXPECT_EQ(must_eval(*a, "return await window.__ZEPHYRIX__.invoke('sync_run_now')"), true);
    EXPECT_EQ(a->quit(0), 0);

    auto b = start_program(env);
    ASSERT_TRUE(b);
    ASSERT_EQ(sign_in_to_provider(*b, provider.server(), provider.username(), provider.password()), "") << b->log();
    must_eval(*b, sign_in);
    // The films page shows only its first films; positions from elsewhere find their films in the
    // whole catalogue, which the bridge loads to bring them in. (The pass after the account's
    // sign-in may already have done so on a slow machine: the films page is not waited on for it.)
    must_eval(*b, click(".nav-btn[data-route=vod]"));
    ASSERT_TRUE(b->wait_for("document.querySelector('#vod-grid .media-card') !== null", "main", 30s)) << b->log();
    must_eval(*b, click(".nav-btn[data-route=home]"));
    ASSERT_TRUE(
        b->wait_for("(await window.__ZEPHYRIX__.invoke('storage_get', {key: 'resume.movie." + kFilmId + "'})) !== null",
                    "main", 30s))
        << b->log();

    ASSERT_TRUE(open_film(*b)) << b->log();
    must_eval(*b, click("#detail-hero-play"));
    json shown = resume_dialog(*b, "2:00");
    ASSERT_TRUE(shown.is_object()) << "no resume dialog\n" << b->log();
    EXPECT_EQ(shown["time"], shown["wanted_time"]) << shown.dump();
    EXPECT_EQ(shown["subtitle"], name);
    must_eval(*b, click("#btn-resume-play"));
    EXPECT_TRUE(b->wait_for(kState + ".position >= 119 && " + kState + ".position < 150", "main", 30s))
        << must_eval(*b, "return " + kState).dump() << b->log();
    EXPECT_EQ(must_eval(*b, "return window.zxAlerts ?? []"), json::array());
    EXPECT_EQ(b->quit(0), 0);
}

}  // namespace
