// The real program's main page: it boots to the welcome form, follows a change of the interface
// language in every text it shows, and a theme chosen in the main window reaches a second window.

#include <gtest/gtest.h>

#include "e2e/e2e_app.h"

using namespace zx;
using namespace zx::e2e;

namespace {

std::unique_ptr<E2eApp> start_app() {
    auto app = E2eApp::start();
    if (!app) {
        ADD_FAILURE() << app.error();
        return nullptr;
    }
    return std::move(*app);
}

// True once the boot has settled on the welcome form and the splash has gone.
constexpr const char* kWelcomeShown =
    "!document.getElementById('view-welcome').hidden && !document.getElementById('zephyrix-preboot')";

// Every visible element whose key the language's table holds shows that table's text; gives the
// keys that do not, so that a failure names them.
std::string untranslated_script(const std::string& lang) {
    return "const table = await (await fetch('i18n/" + lang +
           ".json')).json();"
           "const wrong = [];"
           "for (const el of document.querySelectorAll('[data-i18n]')) {"
           "  const key = el.getAttribute('data-i18n');"
           "  if (!(key in table) || el.getClientRects().length === 0) continue;"
           "  if (el.textContent !== table[key]) wrong.push(key);"
           "}"
           "return wrong;";
}

}  // namespace

TEST(FrontendE2e, BootsToTheWelcomeForm) {
    auto app = start_app();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->wait_for(kWelcomeShown)) << app->log();
    auto state = app->eval(
        "return { nav: document.getElementById('app-nav').hidden,"
        "  views: document.querySelectorAll('.view:not([hidden])').length,"
        "  dialogs: document.querySelectorAll('body > .modal').length,"
        "  open: document.querySelectorAll('body > .modal:not([hidden])').length,"
        "  clock: document.getElementById('app-clock-time').textContent }");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["nav"], json(true));
    EXPECT_EQ((*state)["views"], json(1));
    EXPECT_GE((*state)["dialogs"].get<int>(), 12);
    EXPECT_EQ((*state)["open"], json(0));
    EXPECT_FALSE((*state)["clock"].get<std::string>().empty());
    EXPECT_TRUE(app->screenshot("frontend-welcome"));
    EXPECT_EQ(app->quit(0), 0);
}

TEST(FrontendE2e, EveryVisibleTextFollowsTheLanguage) {
    auto app = start_app();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->wait_for(kWelcomeShown)) << app->log();
    // Without a stored choice the page takes the web view's language.
    auto first = app->eval("return (await import('/lib/i18n.js')).getCurrentLang()");
    ASSERT_TRUE(first) << first.error();
    auto before = app->eval(untranslated_script(first->get<std::string>()));
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(*before, json::array());

    auto changed = app->eval("await (await import('/lib/i18n.js')).setLang('de'); location.reload(); return true");
    ASSERT_TRUE(changed) << changed.error();
    ASSERT_TRUE(
        app->wait_for(std::string(kWelcomeShown) +
                      " && document.querySelector('[data-i18n=\"welcome.submit\"]').textContent === 'Anmelden'"))
        << app->log();
    auto german = app->eval(untranslated_script("de"));
    ASSERT_TRUE(german) << german.error();
    EXPECT_EQ(*german, json::array());
    auto lang = app->eval("return (await import('/lib/i18n.js')).getCurrentLang()");
    ASSERT_TRUE(lang) << lang.error();
    EXPECT_EQ(*lang, json("de"));
    EXPECT_TRUE(app->screenshot("frontend-welcome-de"));
    EXPECT_EQ(app->quit(0), 0);
}

TEST(FrontendE2e, ThemeChangeReachesASecondWindow) {
    auto app = start_app();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->wait_for(kWelcomeShown)) << app->log();
    auto opened = app->control(json{{"op", "open_window"}, {"label", "player-overlay"}, {"url", "overlay.html"}});
    ASSERT_TRUE(opened) << opened.error();
    // The real overlay page, started: its clock is drawn once it follows the theme.
    ASSERT_TRUE(
        app->wait_for("document.title === 'Zephyrix — Overlay' && !!document.getElementById('ov-root') && "
                      "document.getElementById('ov-clock').textContent !== ''",
                      "player-overlay"))
        << app->log();

    auto chosen = app->eval("await (await import('/settings/theme.js')).setTheme('crimson'); return true");
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_TRUE(app->wait_for("document.documentElement.getAttribute('data-theme') === 'crimson'", "player-overlay"));
    EXPECT_TRUE(app->wait_for("document.documentElement.getAttribute('data-theme') === 'crimson'", "main"));
    auto stored = app->eval("return await window.__ZEPHYRIX__.invoke('storage_get', {key: 'ui.theme'})");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, json("crimson"));
    EXPECT_TRUE(app->screenshot("frontend-theme-crimson"));
    EXPECT_EQ(app->quit(0), 0);
}
