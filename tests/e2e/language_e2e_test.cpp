// The real program in English, German and Russian: every text of the main page and its two
// fragments comes from the chosen table, the page declares its language, a provider's block page
// reads as a sentence rather than a key, and screenshots of the main page, Settings and two
// dialogs are left in build/e2e-artifacts/ for a reader to look at.

#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_app.h"
#include "fakes/fake_provider.h"

using namespace zx;
using namespace zx::e2e;
using namespace std::chrono_literals;

namespace {

constexpr const char* kWelcomeShown =
    "!document.getElementById('view-welcome').hidden && "
    "!document.getElementById('zephyrix-preboot')";

// Every element that names a key, shown or not, carries the table's text for it; gives the keys
// that the table lacks or that show something else.
constexpr const char* kUntranslated = R"JS(
const table = await (await fetch(`i18n/${document.documentElement.lang}.json`)).json();
const readers = {
  "data-i18n": (el) => el.textContent,
  "data-i18n-placeholder": (el) => el.getAttribute("placeholder"),
  "data-i18n-title": (el) => el.getAttribute("title"),
  "data-i18n-aria-label": (el) => el.getAttribute("aria-label"),
};
const wrong = [];
for (const [attr, read] of Object.entries(readers)) {
  for (const el of document.querySelectorAll(`[${attr}]`)) {
    const key = el.getAttribute(attr);
    if (!(key in table)) wrong.push(`${key} (no text)`);
    else if (read(el) !== table[key]) wrong.push(`${key}: ${read(el)}`);
  }
}
return wrong;
)JS";

std::string submit_login(const std::string& server, const std::string& user, const std::string& password) {
    return "const set = (id, v) => { document.getElementById(id).value = v; };"
           "set('xt-server', " +
           json(server).dump() + "); set('xt-username', " + json(user).dump() + "); set('xt-password', " +
           json(password).dump() + "); document.getElementById('xtream-form').requestSubmit(); return true";
}

std::string click(const std::string& selector) {
    return "document.querySelector(" + json(selector).dump() + ").click(); return true";
}

void shoot(E2eApp& app, const std::string& name) {
    auto shot = app.screenshot(name);
    EXPECT_TRUE(shot) << name << ": " << shot.error();
}

void check_language(const std::string& lang) {
    SCOPED_TRACE(lang);
    test::FakeProvider provider;
    auto started = E2eApp::start();
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    ASSERT_TRUE(app.wait_for(kWelcomeShown)) << app.log();

    // The mark tells the reloaded page from the old one, whose language may already be the same.
    auto chosen = app.eval("await (await import('/lib/i18n.js')).setLang('" + lang +
                           "'); window.zxOldPage = true; location.reload(); return true");
    ASSERT_TRUE(chosen) << chosen.error();
    ASSERT_TRUE(app.wait_for(std::string("!window.zxOldPage && ") + kWelcomeShown +
                             " && document.documentElement.lang === '" + lang + "'"))
        << app.log();
    auto wrong = app.eval(kUntranslated);
    ASSERT_TRUE(wrong) << wrong.error();
    EXPECT_EQ(*wrong, json::array());
    auto table = app.eval("return await (await fetch('i18n/" + lang + ".json')).json()");
    ASSERT_TRUE(table) << table.error();

    // A provider behind a geographic block: the back end's "[i18n]" error reads as the sentence.
    ASSERT_TRUE(app.eval(submit_login(provider.server() + "/block/geo", provider.username(), provider.password())));
    ASSERT_TRUE(app.wait_for("document.getElementById('xt-status').classList.contains('error')", "main", 20s))
        << app.log();
    const std::string blocked = table->value("xtream.error.geo_blocked", "");
    std::string want = table->value("status.login_failed", "{err}");
    ASSERT_FALSE(blocked.empty());
    ASSERT_NE(want.find("{err}"), std::string::npos);
    want.replace(want.find("{err}"), 5, blocked);
    auto status = app.eval("return document.getElementById('xt-status').textContent");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, json(want));
    shoot(app, "language-" + lang + "-welcome-blocked");

    ASSERT_TRUE(app.eval(submit_login(provider.server(), provider.username(), provider.password())));
    ASSERT_TRUE(app.wait_for("!document.getElementById('app-nav').hidden", "main", 20s)) << app.log();
    // The first sign-in opens the first-run wizard over Home.
    ASSERT_TRUE(app.wait_for("!document.getElementById('wizard-modal').hidden")) << app.log();
    shoot(app, "language-" + lang + "-wizard");
    ASSERT_TRUE(app.eval(click("#btn-wizard-skip")));
    ASSERT_TRUE(app.wait_for("document.getElementById('wizard-modal').hidden"));
    shoot(app, "language-" + lang + "-home");
    // Home's rows and sections as they show once filled; the provider's items are not needed for
    // their titles and labels.
    ASSERT_TRUE(
        app.eval("document.querySelectorAll('#view-home [hidden]').forEach((el) => { el.hidden = false; });"
                 " return true"));
    shoot(app, "language-" + lang + "-home-sections");
    for (const std::string route : {"live", "vod", "history"}) {
        ASSERT_TRUE(app.eval(click(".nav-btn[data-route=" + route + "]")));
        ASSERT_TRUE(app.wait_for("!document.getElementById('view-" + route + "').hidden"));
        shoot(app, "language-" + lang + "-" + route);
    }

    ASSERT_TRUE(app.eval(click(".app-fs-btn[data-route=settings]")));
    ASSERT_TRUE(app.wait_for("!document.getElementById('view-settings').hidden"));
    shoot(app, "language-" + lang + "-settings");
    ASSERT_TRUE(app.eval(click(".settings-nav-item[data-section=sources]")));
    ASSERT_TRUE(app.wait_for("!document.querySelector('.settings-section[data-section=sources]').hidden"));
    shoot(app, "language-" + lang + "-settings-sources");

    // The largest dialog, opened as its owner opens it: by showing it.
    ASSERT_TRUE(app.eval("document.getElementById('add-scheduled-modal').hidden = false; return true"));
    shoot(app, "language-" + lang + "-dialog");
    EXPECT_EQ(app.quit(0), 0);
}

}  // namespace

TEST(LanguageE2e, English) { check_language("en"); }
TEST(LanguageE2e, German) { check_language("de"); }
TEST(LanguageE2e, Russian) { check_language("ru"); }
