// The Settings view in the real program: it opens on its remembered section and switches its
// sixteen sections, the System section's launch-at-login box writes and removes the XDG autostart
// entry, and the About section shows the version and empties the image cache. Each family of
// sections leaves a screenshot in build/e2e-artifacts/.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_app.h"

using namespace zx;
using namespace zx::e2e;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kSections = {
    "dashboard", "sources", "sync",   "categories",         "lists",   "recordings", "backup", "audio", "home",
    "interface", "system",  "remote", "player_diagnostics", "hotkeys", "account",    "about"};

std::unique_ptr<E2eApp> start_app() {
    auto app = E2eApp::start();
    if (!app) {
        ADD_FAILURE() << app.error();
        return nullptr;
    }
    return std::move(*app);
}

// The header's Settings button, as a user reaches the view from anywhere.
void open_settings(E2eApp& app) {
    // The header's buttons are bound late in the boot, which ends by showing a view (the welcome
    // form, as no provider login is saved).
    ASSERT_TRUE(
        app.wait_for("[...document.querySelectorAll('.view')].some(v => !v.hidden)", "main", std::chrono::seconds(20)))
        << app.log();
    auto clicked = app.eval("document.querySelector('.app-fs-btn[data-route=settings]').click(); return true");
    ASSERT_TRUE(clicked) << clicked.error();
    ASSERT_TRUE(app.wait_for("!document.getElementById('view-settings').hidden")) << app.log();
}

std::string visible_section_is(const std::string& name) {
    return "(() => { const shown = [...document.querySelectorAll('.settings-section')].filter(s => !s.hidden);"
           " return shown.length === 1 && shown[0].dataset.section === '" +
           name + "' && document.querySelector('.settings-nav-item.active').dataset.section === '" + name + "'; })()";
}

void select_section(E2eApp& app, const std::string& name) {
    auto clicked =
        app.eval("document.querySelector('.settings-nav-item[data-section=" + name + "]').click(); return true");
    ASSERT_TRUE(clicked) << clicked.error();
    ASSERT_TRUE(app.wait_for(visible_section_is(name))) << name;
}

std::string text_of(E2eApp& app, const std::string& id) {
    auto text = app.eval("return document.getElementById('" + id + "').textContent");
    return text && text->is_string() ? text->get<std::string>() : std::string();
}

fs::path config_home(const E2eApp& app) {
    const std::string prefix = "XDG_CONFIG_HOME=";
    for (const auto& entry : app.environment()) {
        if (entry.rfind(prefix, 0) == 0) return entry.substr(prefix.size());
    }
    return {};
}

}  // namespace

TEST(SettingsE2e, SectionsSwitchAndTheChoiceSurvivesAReload) {
    auto app = start_app();
    ASSERT_TRUE(app);
    open_settings(*app);
    ASSERT_TRUE(app->wait_for(visible_section_is("dashboard")));
    for (const auto& name : kSections) select_section(*app, name);

    // One picture per family of sections of the shell.
    const std::vector<std::string> families = {"interface", "system", "hotkeys", "about"};
    for (const auto& name : families) {
        select_section(*app, name);
        auto shot = app->screenshot("settings-" + name);
        EXPECT_TRUE(shot) << shot.error();
    }
    auto rows = app->eval("return document.querySelectorAll('#settings-hotkeys-root .hotkeys-row').length");
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, json(14));

    select_section(*app, "hotkeys");
    ASSERT_TRUE(
        app->wait_for("(await window.__ZEPHYRIX__.invoke('storage_get', {key: 'ui.settings.section'})) === 'hotkeys'"));
    // The marker tells the old page from the new one.
    auto reload = app->eval("window.__zxOldPage = true; setTimeout(() => location.reload(), 0); return true");
    ASSERT_TRUE(reload) << reload.error();
    // The new page restores the section at boot, before the user opens the view.
    ASSERT_TRUE(
        app->wait_for("!window.__zxOldPage && document.readyState === 'complete' && !!document.querySelector("
                      "'.settings-nav-item.active[data-section=hotkeys]')",
                      "main", std::chrono::seconds(20)))
        << app->log();
    open_settings(*app);
    EXPECT_TRUE(app->wait_for(visible_section_is("hotkeys")));
    EXPECT_EQ(app->quit(0), 0);
}

TEST(SettingsE2e, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
    auto app = start_app();
    ASSERT_TRUE(app);
    const fs::path entry = config_home(*app) / "autostart" / "net.marqetto.zephyrixdesktop.desktop";
    ASSERT_FALSE(entry.empty());
    open_settings(*app);
    select_section(*app, "system");
    // The state loaded from the back end: launch at login is off, so start hidden is greyed.
    ASSERT_TRUE(
        app->wait_for("!document.getElementById('system-autostart').checked && "
                      "document.getElementById('system-start-hidden').closest('label').hasAttribute('data-disabled')"));
    EXPECT_FALSE(fs::exists(entry));

    ASSERT_TRUE(app->eval("document.getElementById('system-autostart').click(); return true"));
    ASSERT_TRUE(app->wait_for("document.getElementById('system-status').classList.contains('success')"))
        << text_of(*app, "system-status");
    EXPECT_TRUE(fs::exists(entry));
    std::ifstream in(entry);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(content.find("--minimized"), std::string::npos) << content;
    EXPECT_TRUE(app->wait_for(
        "!document.getElementById('system-start-hidden').closest('label').hasAttribute('data-disabled')"));
    auto shot = app->screenshot("settings-system-autostart-on");
    EXPECT_TRUE(shot) << shot.error();

    ASSERT_TRUE(app->eval("document.getElementById('system-autostart').click(); return true"));
    ASSERT_TRUE(
        app->wait_for("document.getElementById('system-start-hidden').closest('label').hasAttribute('data-disabled')"));
    EXPECT_FALSE(fs::exists(entry));

    // The close behaviour goes to the back end's setting.
    ASSERT_TRUE(
        app->eval("document.querySelector('input[name=system-close-behavior][value=tray-always]').click();"
                  " return true"));
    EXPECT_TRUE(
        app->wait_for("(await window.__ZEPHYRIX__.invoke('storage_get', "
                      "{key: 'background.close-behavior'})) === 'tray-always'"));
    EXPECT_EQ(app->quit(0), 0);
}

TEST(SettingsE2e, AboutShowsTheVersionAndEmptiesTheImageCache) {
    auto app = start_app();
    ASSERT_TRUE(app);
    const fs::path cache = app->data_dir() / "image-cache";
    fs::create_directories(cache);
    for (int i = 0; i < 3; ++i) {
        std::ofstream(cache / ("cached-" + std::to_string(i) + ".img")) << std::string(1024, 'x');
    }
    open_settings(*app);
    select_section(*app, "about");
    ASSERT_TRUE(app->wait_for("document.getElementById('about-version').textContent.startsWith('v0.')"));
    EXPECT_TRUE(app->wait_for("!document.getElementById('about-build').hidden"));
    ASSERT_TRUE(app->wait_for("document.getElementById('about-image-cache-value').textContent.startsWith('3.0 KB')"))
        << text_of(*app, "about-image-cache-value");
    EXPECT_NE(text_of(*app, "about-image-cache-value").find("200.0 MB"), std::string::npos);
    auto before = app->screenshot("settings-about-cache");
    EXPECT_TRUE(before) << before.error();

    ASSERT_TRUE(app->eval("document.getElementById('btn-about-image-cache-clear').click(); return true"));
    ASSERT_TRUE(app->wait_for("document.getElementById('about-image-cache-value').textContent.startsWith('0 B')"))
        << text_of(*app, "about-image-cache-value") << " / " << text_of(*app, "about-status");
    EXPECT_TRUE(app->wait_for("document.getElementById('btn-about-image-cache-clear').disabled"));
    EXPECT_TRUE(fs::is_empty(cache));

    // The licence dialog opens over the view with the notice's header and the list of its
    // components (the tray's menu library among them) and of the licence texts they refer to; a
    // component's text is written only when it is opened, so the dialog lays out a list, not the
    // megabytes of the notice.
    ASSERT_TRUE(app->eval("document.getElementById('btn-about-licenses').click(); return true"));
    EXPECT_TRUE(app->wait_for("!document.getElementById('licenses-modal').hidden"));
    ASSERT_TRUE(app->wait_for("document.getElementById('licenses-text').textContent.startsWith('Zephyrix Desktop')"))
        << text_of(*app, "licenses-text").substr(0, 200);
    auto sizes = app->eval(R"JS(
const notice = await window.__ZEPHYRIX__.invoke("app_get_third_party_licenses");
return { notice: notice.length, shown: document.getElementById("licenses-text").textContent.length };
)JS");
    ASSERT_TRUE(sizes) << sizes.error();
    EXPECT_GT((*sizes)["notice"].get<int64_t>(), 100000);
    EXPECT_LT((*sizes)["shown"].get<int64_t>() * 10, (*sizes)["notice"].get<int64_t>()) << sizes->dump();
    auto listed = app->screenshot("settings-about-licenses");
    EXPECT_TRUE(listed) << listed.error();
    for (const auto& [name, needle] : std::vector<std::pair<std::string, std::string>>{
             {"libdbusmenu-glib4", "Copyright"},
             {"libwebkit2gtk-4.1-0", "Same copyright and licence terms as libjavascriptcoregtk-4.1-0 above."},
             {"libcurl4", "Copyright"},
             {"LGPL-2.1", "GNU LESSER GENERAL PUBLIC LICENSE"},
             {"Apache-2.0", "Apache License"}}) {
        SCOPED_TRACE(name);
        const std::string entry =
            "[...document.querySelectorAll('#licenses-text .licenses-entry')].find((e) => "
            "e.dataset.name === " +
            zx::json(name).dump() + ")";
        ASSERT_TRUE(app->eval("const e = " + entry + "; e.querySelector('summary').click(); return e.open"));
        EXPECT_TRUE(app->wait_for(entry + ".querySelector('.licenses-entry-text')?.textContent.includes(" +
                                  zx::json(needle).dump() + ")"));
    }
    auto dialog = app->screenshot("settings-about-licenses-open");
    EXPECT_TRUE(dialog) << dialog.error();
    EXPECT_EQ(app->quit(0), 0);
}
