// A new user of the real program, against the fake provider and the fake account and sync servers: two films
// and a channel played, a series made a favourite; Favourites, History and Home show them; the film left in
// progress is taken out of Home's "En cours" from its card's menu, its bar goes at once and the next
// synchronisation pass brings the removal to the account's server; Settings › Accueil moves a row and hides
// a shortcut, and Home follows without a restart. Two copies of one title (the account's server keeps one
// position for both): the copy taken out of History leaves the other's position on both computers.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "e2e/e2e_app.h"
#include "e2e/provider_login.h"
#include "fakes/fake_account_server.h"
#include "fakes/fake_provider.h"
#include "fakes/fake_sync_server.h"

using namespace zx;
using namespace zx::e2e;
using namespace std::chrono_literals;

namespace {

const std::string kEmail = "lea@zephyrix.test";
const std::string kPassword = "correct-horse-42";
// The fake account server names its first account so.
const std::string kUserId = "usr_1";

std::string js(const std::string& text) { return json(text).dump(); }

std::string click(const std::string& selector) {
    return "document.querySelector(" + js(selector) + ").click(); return true";
}

// A right click at the middle of the element, as the browser sends it.
std::string right_click(const std::string& element) {
    return "const el = " + element +
           "; const r = el.getBoundingClientRect();"
           "el.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,"
           " clientX: r.left + r.width / 2, clientY: r.top + r.height / 2})); return true";
}

// The menu's action with the text of that translation key.
std::string menu_action(const std::string& key) {
    return "const { t } = await import('app://localhost/lib/i18n.js');"
           "const action = [...document.querySelectorAll('.live-list-menu__action')]"
           ".find((a) => a.textContent === t(" +
           js(key) +
           "));"
           "if (!action) throw new Error('no action ' + " +
           js(key) +
           " + ': ' + document.querySelector('.live-list-menu')?.textContent);"
           "action.click(); return true";
}

// The item of the Home settings' open menu with the text of that translation key.
std::string preview_menu_item(const std::string& key) {
    return "const { t } = await import('app://localhost/lib/i18n.js');"
           "const item = [...document.querySelectorAll('.home-preview-menu .home-preview-menu-item')]"
           ".find((i) => i.textContent === t(" +
           js(key) +
           "));"
           "if (!item || item.disabled) throw new Error('no item ' + " +
           js(key) + "); item.click(); return true";
}

void shoot(E2eApp& app, const std::string& name) {
    auto shot = app.screenshot(name);
    EXPECT_TRUE(shot) << name << ": " << shot.error();
}

Result<json> invoke(E2eApp& app, const std::string& command, const json& args = json::object()) {
    return app.eval("return await window.__ZEPHYRIX__.invoke('" + command + "', " + args.dump() + ")");
}

// The account server's record of that film's position, or null.
json film_record(const test::FakeSyncServer& server, const std::string& title) {
    for (const auto& record : server.media_states(kUserId))
        if (record.value("title_hint", "") == title) return json::parse(record.dump());
    return nullptr;
}

const std::string kHistoryCard =
    "[...document.querySelectorAll('#history-grid .history-card')]"
    ".find((c) => c.querySelector('.card-kind-movie') && c.title === window.zxFilmTitle)";

// A program signed in to the fake provider and, as a new user does from the sign-in dialog that opens by
// itself, to the account; its page's alerts are kept rather than shown.
std::unique_ptr<E2eApp> signed_in(test::FakeAccountServer& account, test::FakeProvider& provider) {
    AppOptions options;
    options.env = {{"ZEPHYRIX_API_URL", account.origin()},
                   {"ZX_TEST_ACCOUNT_TOKEN_PUBKEY", account.public_key_hex()},
                   {"ZX_TEST_MPV_OPTIONS", "vo=null,ao=null"}};
    auto started = E2eApp::start(options);
    EXPECT_TRUE(started) << started.error();
    if (!started) return nullptr;
    auto& app = **started;
    EXPECT_EQ(sign_in_to_provider(app, provider.server(), provider.username(), provider.password()), "") << app.log();
    auto closed = app.close_sign_in_dialog();
    EXPECT_TRUE(closed) << closed.error();
    auto login = invoke(app, "auth_password_login", {{"email", kEmail}, {"password", kPassword}});
    EXPECT_TRUE(login) << login.error() << app.log();
    auto kept = app.eval("window.alert = (m) => { (window.zxAlerts ||= []).push(String(m)); }; return true");
    EXPECT_TRUE(kept) << kept.error();
    if (!login || !kept) return nullptr;
    return std::move(*started);
}

std::string alerts(E2eApp& app) {
    auto kept = app.eval("return window.zxAlerts ?? []");
    return "alerts: " + (kept ? kept->dump() : kept.error());
}

struct Film {
    std::string id;
    std::string name;  // the provider's own, under which the player records its position
};

// Two films from the Films view: the first left 16 seconds into its 40 (40 %) for the second, whose start
// keeps where the first one stood. Gives the first; nothing after a failure, which the test records.
std::optional<Film> leave_a_film_in_progress(E2eApp& app) {
    if (!app.eval(click(".nav-btn[data-route=vod]")) ||
        !app.wait_for("document.querySelectorAll('#vod-grid .media-card').length > 1", "main", 30s)) {
        ADD_FAILURE() << "no film grid\n" << app.log();
        return std::nullopt;
    }
    auto films = app.eval(
        "const cards = document.querySelectorAll('#vod-grid .media-card');"
        "window.zxFilmTitle = cards[0].querySelector('.media-card-title').textContent;"
        "const { state } = await import('app://localhost/lib/app-state.js');"
        "const item = state.vod.items.find((f) => String(f.stream_id) === cards[0].dataset.id);"
        "return {id: cards[0].dataset.id, second: cards[1].dataset.id, name: item.name}");
    if (!films) {
        ADD_FAILURE() << films.error();
        return std::nullopt;
    }
    const Film film{(*films)["id"], (*films)["name"]};
    const std::string playing = "(await window.__ZEPHYRIX__.invoke('player_get_state')).position";
    for (const std::string& id : {film.id, (*films)["second"].get<std::string>()}) {
        const bool started = app.eval(click("#vod-grid .media-card[data-id='" + id + "']")) &&
                             app.wait_for("!document.getElementById('detail-hero').hidden", "main", 20s) &&
                             app.eval(click("#detail-hero-play")) && app.wait_for(playing + " > 0.5", "main", 30s);
        if (!started) {
            ADD_FAILURE() << "film " << id << " did not play; " << alerts(app) << "\n" << app.log();
            return std::nullopt;
        }
        if (id != film.id) break;
        if (!invoke(app, "player_seek_absolute", {{"position", 16}}) ||
            !app.wait_for(playing + " >= 16", "main", 30s)) {
            ADD_FAILURE() << "the seek did not happen\n" << app.log();
            return std::nullopt;
        }
    }
    if (!app.wait_for(
            "(await window.__ZEPHYRIX__.invoke('storage_get', {key: 'resume.movie." + film.id + "'})) !== null", "main",
            30s)) {
        ADD_FAILURE() << "no position kept\n" << app.log();
        return std::nullopt;
    }
    // The page hands the position to the synchronised ones once it has kept it, without waiting:
    // a pass started before that has nothing to send.
    if (!app.wait_for("(await window.__ZEPHYRIX__.invoke('sync_list_media_states')).some((r) => r.kind === 'movie' "
                      "&& r.position_ms >= 16000)",
                      "main", 30s)) {
        ADD_FAILURE() << "no synchronised position\n" << app.log();
        return std::nullopt;
    }
    return film;
}

}  // namespace

TEST(LibraryE2e, ANewUserFindsWhatWasPlayedAndLikedAndTakesAFilmOutOfInProgress) {
    test::FakeAccountServer account;
    test::FakeSyncServer server(account);
    account.add_user(kEmail, kPassword);
    test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());

    auto started = signed_in(account, provider);
    ASSERT_TRUE(started);
    auto& app = *started;
    auto film = leave_a_film_in_progress(app);
    ASSERT_TRUE(film);
    const std::string film_id = film->id;
    const std::string film_name = film->name;

    // A channel.
    ASSERT_TRUE(app.eval(click("#app-nav [data-route=live]")));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#channel-grid .channel-card').length > 0", "main", 30s))
        << app.log();
    ASSERT_TRUE(app.eval(click("#channel-grid .channel-card")));
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).active", "main", 30s))
        << alerts(app) << app.log();
    ASSERT_TRUE(invoke(app, "close_player", json::object()));

    // A series made a favourite from its card's menu.
    ASSERT_TRUE(app.eval(click(".nav-btn[data-route=series]")));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#series-grid .media-card').length > 0", "main", 30s))
        << app.log();
    auto series_name =
        app.eval("return document.querySelector('#series-grid .media-card .media-card-title').textContent");
    ASSERT_TRUE(series_name) << series_name.error();
    ASSERT_TRUE(app.eval(right_click("document.querySelector('#series-grid .media-card')")));
    ASSERT_TRUE(app.eval(menu_action("card_menu.add_favorite"))) << app.log();
    EXPECT_TRUE(app.wait_for(
        "document.querySelector('#series-grid .media-card .card-fav-badge').classList.contains('active')"));

    // Favourites: the series alone.
    ASSERT_TRUE(app.eval(click(".nav-btn[data-route=favorites]")));
    EXPECT_TRUE(
        app.wait_for("document.getElementById('favorites-count').textContent === '1 favorite' && "
                     "document.querySelector('#favorites-grid .library-card .channel-name')?.textContent === " +
                         js(series_name->get<std::string>()),
                     "main", 20s))
        << app.log();
    shoot(app, "library-favorites");

    // History: the channel, the second film and the first, newest first; the first with its bar at 40 %.
    ASSERT_TRUE(app.eval(click(".nav-btn[data-route=history]")));
    ASSERT_TRUE(app.wait_for("document.getElementById('history-count').textContent === '3 entries'", "main", 20s))
        << app.log();
    auto kinds = app.eval(
        "return [...document.querySelectorAll('#history-grid .history-card .card-kind-badge')]"
        ".map((b) => b.className.replace('card-kind-badge card-kind-', ''))");
    ASSERT_TRUE(kinds) << kinds.error();
    EXPECT_EQ(*kinds, json::parse(R"(["live", "movie", "movie"])"));
    // 16 s of 40, or a little more: the position is read when the second film starts.
    const std::string bar = kHistoryCard + "?.querySelector('.history-card-progress > div')";
    auto cards = [&app] {
        auto seen = app.eval(
            "return [...document.querySelectorAll('#history-grid .history-card')].map((c) => [c.title, "
            "c.querySelector('.history-card-progress > div')?.style.width ?? null]).concat([[window.zxFilmTitle]])");
        return seen ? seen->dump() : seen.error();
    };
    ASSERT_TRUE(app.wait_for(bar + " != null")) << cards();
    auto width = app.eval("return parseInt(" + bar + ".style.width, 10)");
    ASSERT_TRUE(width) << width.error();
    EXPECT_GE(width->get<int>(), 40) << cards();
    EXPECT_LE(width->get<int>(), 50) << cards();
    shoot(app, "library-history");

    // The position reached the account's server with a pass.
    auto pass = invoke(app, "sync_run_now");
    ASSERT_TRUE(pass) << pass.error();
    EXPECT_EQ(*pass, true) << app.log();
    ASSERT_TRUE(wait_until([&] { return film_record(server, film_name).is_object(); }, 20s)) << film_name;
    EXPECT_TRUE(film_record(server, film_name)["removed_at"].is_null()) << film_record(server, film_name).dump();

    // Home: the film in progress with its bar, the favourite series.
    const std::string in_progress =
        "document.querySelector(\"#home-movie-resume-rail .media-card[data-id='" + film_id + "']\")";
    ASSERT_TRUE(app.eval(click(".nav-btn[data-route=home]")));
    ASSERT_TRUE(app.wait_for(in_progress +
                                 "?.querySelector('.media-card-progress') != null && "
                                 "document.querySelectorAll('#home-series-fav-rail .media-card').length === 1",
                             "main", 30s))
        << app.log();
    shoot(app, "library-home");

    // Out of "En cours" from the card's menu: the bar goes at once, the next pass brings the removal.
    ASSERT_TRUE(app.eval(right_click(in_progress)));
    ASSERT_TRUE(app.eval(menu_action("card_menu.remove_resume"))) << app.log();
    EXPECT_TRUE(app.wait_for("!" + in_progress + "?.querySelector('.media-card-progress')")) << app.log();
    // Home is drawn again: without a position the film is no longer in progress.
    EXPECT_TRUE(app.wait_for(in_progress + " === null")) << app.log();
    shoot(app, "library-home-removed");
    EXPECT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('storage_get', {key: 'resume.movie." + film_id +
                             "'})) === null"));
    pass = invoke(app, "sync_run_now");
    ASSERT_TRUE(pass) << pass.error();
    EXPECT_EQ(*pass, true) << app.log();
    EXPECT_TRUE(wait_until([&] { return film_record(server, film_name)["removed_at"].is_number_integer(); }, 20s))
        << film_record(server, film_name).dump() << "\n"
        << app.log();

    // Settings › Accueil: the series row one up, the DVR shortcut hidden; Home follows at once.
    ASSERT_TRUE(app.eval(click("#btn-app-settings")));
    ASSERT_TRUE(app.eval(click(".settings-nav-item[data-section=home]")));
    ASSERT_TRUE(app.wait_for("document.querySelector('.home-preview-row-series .home-preview-label') != null"))
        << app.log();
    ASSERT_TRUE(app.eval(click(".home-preview-row-series .home-preview-label")));
    ASSERT_TRUE(app.eval(preview_menu_item("view.settings.home.menu_move_up"))) << app.log();
    ASSERT_TRUE(app.wait_for("document.querySelector('.home-preview-shortcut[data-shortcut=dvr]') != null"));
    ASSERT_TRUE(app.eval(click(".home-preview-shortcut[data-shortcut=dvr]")));
    ASSERT_TRUE(app.eval(preview_menu_item("view.settings.home.menu_hide"))) << app.log();
    shoot(app, "library-settings-home");
    ASSERT_TRUE(app.eval(click(".nav-btn[data-route=home]")));
    EXPECT_TRUE(
        app.wait_for("[...document.querySelectorAll('#view-home > .home-row')].map((r) => r.id).join() === "
                     "'home-row-live,home-row-series,home-row-movie' && "
                     "getComputedStyle(document.getElementById('home-shortcut-dvr')).display === 'none' && "
                     "getComputedStyle(document.getElementById('home-shortcut-guide')).display !== 'none'",
                     "main", 20s))
        << app.log();
    shoot(app, "library-home-shaped");
    EXPECT_EQ(app.quit(0), 0);
}

TEST(LibraryE2e, AFilmLeftInProgressOnOneComputerIsInProgressOnHomeOfTheOther) {
    test::FakeAccountServer account;
    test::FakeSyncServer server(account);
    account.add_user(kEmail, kPassword);
    test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());

    // A: a film left at 40 %; a pass sends the position.
    auto a = signed_in(account, provider);
    ASSERT_TRUE(a);
    auto film = leave_a_film_in_progress(*a);
    ASSERT_TRUE(film);
    const std::string film_id = film->id;
    auto pass = invoke(*a, "sync_run_now");
    ASSERT_TRUE(pass) << pass.error();
    EXPECT_EQ(*pass, true) << a->log();
    ASSERT_TRUE(wait_until([&] { return server.media_states(kUserId).size() == 1; }, 20s)) << a->log();
    EXPECT_EQ(a->quit(0), 0);

    // B: entering Home runs a pass and brings the film into "En cours" with its bar. The position
    // finds its film once the catalogue is loaded: each entry into Home tries again.
    auto b = signed_in(account, provider);
    ASSERT_TRUE(b);
    const std::string bar = "document.querySelector(\"#home-movie-resume-rail .media-card[data-id='" + film_id +
                            "'] .media-card-progress\") != null";
    bool shown = false;
    for (int attempt = 0; attempt < 6 && !shown; ++attempt) {
        ASSERT_TRUE(b->eval(click(".nav-btn[data-route=home]")));
        shown = b->wait_for(bar, "main", 10s);
    }
    EXPECT_TRUE(shown) << b->log();
    shoot(*b, "library-home-other-computer");
    EXPECT_EQ(b->quit(0), 0);
}

namespace {

// A catalogue of two copies of one film, under two ids in one category, as panels list HD and 4K copies
// under one title; every list of films answers it.
void serve_two_copies(test::FakeProvider& provider) {
    provider.override_action("get_vod_streams", [&provider](const test::TestRequest&) {
        json films = json::parse(provider.player_api_body("get_vod_streams"));
        json copies = json::array();
        for (size_t i = 0; i < 2 && i < films.size(); ++i) {
            json film = films[i];
            film["name"] = "Voyage rouge (1972)";
            film["title"] = "Voyage rouge";
            film["year"] = "1972";
            film["category_id"] = films[0]["category_id"];
            copies.push_back(film);
        }
        return test::TestResponse{.status = 200, .body = copies.dump(), .content_type = "application/json"};
    });
}

// The History view's film cards, newest first.
const std::string kFilmCards =
    "[...document.querySelectorAll('#history-grid .history-card')].filter((c) => c.querySelector('.card-kind-movie'))";

// Out of History from the card's menu: the film card at `index`, newest first, of `count` film cards.
void remove_from_history(E2eApp& app, int index, int count) {
    ASSERT_TRUE(app.eval(click(".nav-btn[data-route=history]")));
    ASSERT_TRUE(app.wait_for(kFilmCards + ".length === " + std::to_string(count), "main", 20s)) << app.log();
    ASSERT_TRUE(app.eval(right_click(kFilmCards + "[" + std::to_string(index) + "]")));
    ASSERT_TRUE(app.eval(menu_action("card_menu.remove_history"))) << app.log();
    ASSERT_TRUE(app.wait_for(kFilmCards + ".length === " + std::to_string(count - 1), "main", 20s)) << app.log();
}

// Enters Home until the films in progress are `count`: each entry runs a pass and brings the other
// computers' positions in, once the catalogue is loaded.
bool in_progress_on_home(E2eApp& app, int count) {
    const std::string cards =
        "document.querySelectorAll('#home-movie-resume-rail .media-card').length === " + std::to_string(count);
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (!app.eval(click(".nav-btn[data-route=home]"))) return false;
        if (app.wait_for(cards, "main", 10s)) return true;
    }
    return false;
}

}  // namespace

TEST(LibraryE2e, RemovingOneCopyOfATitleFromHistoryLeavesTheOtherInProgressOnBothComputers) {
    test::FakeAccountServer account;
    test::FakeSyncServer server(account);
    account.add_user(kEmail, kPassword);
    test::FakeProvider provider;
    serve_two_copies(provider);
    ASSERT_TRUE(provider.prepare_media());

    // A: the first copy left at 40 %, the second played after it; both in History.
    auto a = signed_in(account, provider);
    ASSERT_TRUE(a);
    auto film = leave_a_film_in_progress(*a);
    ASSERT_TRUE(film);
    ASSERT_EQ(film->name, "Voyage rouge (1972)");
    ASSERT_TRUE(invoke(*a, "close_player", json::object()));
    auto pass = invoke(*a, "sync_run_now");
    ASSERT_TRUE(pass) << pass.error();
    EXPECT_EQ(*pass, true) << a->log();
    ASSERT_TRUE(wait_until([&] { return film_record(server, film->name).is_object(); }, 20s)) << a->log();

    // The second copy out of History: the first keeps its position here and on the server.
    remove_from_history(*a, 0, 2);
    pass = invoke(*a, "sync_run_now");
    ASSERT_TRUE(pass) << pass.error();
    EXPECT_EQ(*pass, true) << a->log();
    EXPECT_TRUE(film_record(server, film->name)["removed_at"].is_null()) << film_record(server, film->name).dump();
    auto rows = invoke(*a, "sync_list_media_states");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u) << rows->dump();
    EXPECT_TRUE((*rows)[0]["removed_at"].is_null()) << rows->dump();
    EXPECT_TRUE(in_progress_on_home(*a, 1)) << a->log();
    EXPECT_TRUE(a->wait_for("document.querySelector(\"#home-movie-resume-rail .media-card[data-id='" + film->id +
                            "'] .media-card-progress\") != null"))
        << a->log();
    shoot(*a, "library-copies-home");

    // B: the title in progress on Home.
    auto b = signed_in(account, provider);
    ASSERT_TRUE(b);
    EXPECT_TRUE(in_progress_on_home(*b, 1)) << b->log();
    shoot(*b, "library-copies-home-other-computer");

    // The last copy out of History on A: its removal reaches the server, and B's "In progress" at its next
    // pass and entry into Home.
    remove_from_history(*a, 0, 1);
    pass = invoke(*a, "sync_run_now");
    ASSERT_TRUE(pass) << pass.error();
    EXPECT_EQ(*pass, true) << a->log();
    EXPECT_TRUE(wait_until([&] { return film_record(server, film->name)["removed_at"].is_number_integer(); }, 20s))
        << film_record(server, film->name).dump() << "\n"
        << a->log();
    EXPECT_TRUE(in_progress_on_home(*b, 0)) << b->log();
    EXPECT_EQ(a->quit(0), 0);
    EXPECT_EQ(b->quit(0), 0);
}
