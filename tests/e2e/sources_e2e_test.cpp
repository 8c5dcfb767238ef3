// Provider sources in the real program: the saved login signs in at start, sources are added,
// switched, edited and removed from Settings, the offline page offers the other sources when the
// provider is down, the account check reports on a source, and the player's diagnostics section
// shows the recorded failures and the masked engine log.

#include <gtest/gtest.h>

#include <thread>

#include "e2e/e2e_app.h"
#include "fakes/fake_provider.h"

using namespace zx::e2e;
using zx::json;

namespace {

json source_json(const zx::test::FakeProvider& p, const std::string& name) {
    return {{"id", ""}, {"name", name}, {"server", p.server()}, {"username", p.username()}, {"password", p.password()}};
}

// A script whose only result is what it does on the page.
void act(E2eApp& app, const std::string& script) {
    auto r = app.eval(script);
    EXPECT_TRUE(r) << r.error();
}

std::string run(E2eApp& app, const std::string& script) {
    auto r = app.eval(script);
    return r ? r->dump() : "error: " + r.error();
}

std::string invoke(E2eApp& app, const std::string& command, const json& args = json::object()) {
    return run(app, "return await window.__ZEPHYRIX__.invoke('" + command + "', " + args.dump() + ")");
}

// The pages in French, the language of the texts the tests read, and the first-run wizard
// already done; takes effect at the next load.
void use_french(E2eApp& app) {
    invoke(app, "storage_set", {{"key", "ui.lang"}, {"value", "fr"}});
    invoke(app, "storage_set", {{"key", "wizard.completed"}, {"value", "1"}});
}

// Reloads the main page and waits until its boot has shown a view.
// The old page is marked, so that a view it still shows before the reload is not taken for the
// new page's.
bool reload(E2eApp& app) {
    act(app, "window.zxOldPage = true; setTimeout(() => location.reload(), 50); return true");
    return app.wait_for(
        "!window.zxOldPage && window.__ZEPHYRIX__ && document.readyState === 'complete' && "
        "([...document.querySelectorAll('.view')].some((v) => !v.hidden && v.id !== 'view-welcome') || "
        "(document.getElementById('xt-status')?.textContent ?? '').startsWith('Identifiants incorrects'))",
        "main", 30s);
}

// Reloads a page that has no saved login: it comes back on the welcome form.
bool reload_to_welcome(E2eApp& app) {
    act(app, "window.zxOldPage = true; setTimeout(() => location.reload(), 50); return true");
    return app.wait_for(
        "!window.zxOldPage && window.__ZEPHYRIX__ && document.readyState === 'complete' && "
        "!document.getElementById('view-welcome').hidden",
        "main", 30s);
}

bool open_settings_section(E2eApp& app, const std::string& section) {
    act(app, "document.getElementById('btn-app-settings').click(); return true");
    act(app, "document.querySelector('.settings-nav-item[data-section=\"" + section + "\"]').click(); return true");
    return app.wait_for("!document.querySelector('.settings-section[data-section=\"" + section + "\"]').hidden");
}

// The row of the sources list whose name is `name`: a script expression.
std::string row(const std::string& name) {
    return "[...document.querySelectorAll('#sources-list .source-row')].find((r) => "
           "r.querySelector('.source-row-name').firstChild.textContent === " +
           json(name).dump() + ")";
}

const char* kActiveServer = "(await window.__ZEPHYRIX__.invoke('xtream_creds_load'))?.server";

TEST(SourcesE2e, SavedLoginSignsInAndSourcesAreAddedSwitchedEditedRemoved) {
    zx::test::FakeProvider first;
    zx::test::FakeProviderOptions other;
    other.username = "zed";
    other.password = "p@ss w";
    zx::test::FakeProvider second(other);
    auto started = E2eApp::start();
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;

    // A saved login: the next start signs in with it and enters the application.
    use_french(app);
    ASSERT_NE(invoke(app, "sources_add", {{"source", source_json(first, "Salon")}}).find("src_"), std::string::npos);
    ASSERT_TRUE(reload(app)) << app.log();
    EXPECT_TRUE(app.wait_for("!document.getElementById('view-home').hidden")) << app.log();
    EXPECT_EQ(run(app, "return document.getElementById('app-nav').hidden"), "false");
    EXPECT_EQ(run(app, "return (await import('./lib/app-state.js')).state.credentials?.server"),
              json(first.server()).dump());

    // The dashboard tests the active source's connection.
    ASSERT_TRUE(open_settings_section(app, "dashboard"));
    EXPECT_TRUE(
        app.wait_for("document.querySelector('#settings-dashboard-root .dashboard-test')?.textContent"
                     ".startsWith('Connexion OK')",
                     "main", 20s))
        << run(app, "return document.querySelector('#settings-dashboard-root .dashboard-test')?.textContent ?? null")
        << "\n"
        << app.log();
    EXPECT_TRUE(app.screenshot("settings-dashboard"));

    // Adding a second source from Settings checks its login, stores it and switches to it.
    ASSERT_TRUE(open_settings_section(app, "sources"));
    EXPECT_TRUE(app.wait_for("document.querySelectorAll('#sources-list .source-row').length === 1"));
    act(app, "window.confirm = () => true; document.getElementById('btn-source-add').click(); return true");
    ASSERT_TRUE(app.wait_for("!document.getElementById('source-modal').hidden"));
    act(app,
        "const v = {'src-name': 'Chambre', 'src-m3u-url': " +
            json(second.server() + "/get.php?username=zed&password=p%40ss%20w&type=m3u_plus").dump() +
            "};"
            "for (const [id, value] of Object.entries(v)) { const el = document.getElementById(id); el.value = value;"
            "  el.dispatchEvent(new Event('input')); }"
            "return true");
    EXPECT_EQ(run(app, "return document.getElementById('src-server').value"), json(second.server()).dump());
    EXPECT_EQ(run(app, "return document.getElementById('src-password').value"), "\"p@ss w\"");
    EXPECT_TRUE(app.screenshot("sources-add-dialog"));
    act(app, "document.getElementById('source-form').requestSubmit(); return true");
    ASSERT_TRUE(app.wait_for(std::string(kActiveServer) + " === " + json(second.server()).dump(), "main", 20s))
        << app.log();
    ASSERT_TRUE(reload(app)) << app.log();
    EXPECT_TRUE(app.wait_for("!document.getElementById('view-home').hidden")) << app.log();
    EXPECT_EQ(run(app, "return (await import('./lib/app-state.js')).state.credentials?.username"), "\"zed\"");

    // The guide follows the active source: a load with the page's login reads the second provider.
    // (The first provider's guide was read while it was the active one.)
    auto first_guide_reads = [&] {
        size_t n = 0;
        for (const auto& r : first.requests()) n += r.path == "/xmltv.php";
        return n;
    };
    const size_t first_reads_before = first_guide_reads();
    auto load = run(app,
                    "const creds = (await import('./lib/app-state.js')).state.credentials;"
                    "await window.__ZEPHYRIX__.invoke('xtream_load_xmltv_epg', {creds}); return true");
    EXPECT_EQ(load, "true");
    bool second_guide = false;
    for (const auto& r : second.requests()) second_guide |= r.path == "/xmltv.php";
    EXPECT_TRUE(second_guide);
    EXPECT_EQ(first_guide_reads(), first_reads_before);

    // The list marks the active source; renaming it changes the list and reloads nothing.
    ASSERT_TRUE(open_settings_section(app, "sources"));
    ASSERT_TRUE(app.wait_for(row("Chambre") + "?.classList.contains('active') === true")) << app.log();
    EXPECT_EQ(run(app, "return " + row("Salon") + ".querySelector('.source-activate') !== null"), "true");
    act(app, "window.__stillHere = true; window.confirm = () => true;" + row("Chambre") +
                 ".querySelector('.source-edit').click(); return true");
    ASSERT_TRUE(app.wait_for("document.getElementById('src-username').value === 'zed'"));
    act(app,
        "document.getElementById('src-name').value = 'Chambre 2';"
        "document.getElementById('source-form').requestSubmit(); return true");
    ASSERT_TRUE(app.wait_for(row("Chambre 2") + " !== undefined", "main", 20s)) << app.log();
    EXPECT_EQ(run(app, "return window.__stillHere === true"), "true");

    // The account check of a source, from its row.
    act(app, row("Chambre 2") + ".querySelector('.source-diagnose').click(); return true");
    ASSERT_TRUE(app.wait_for("document.querySelector('#diagnostics-result .diagnostics-footer') !== null", "main", 30s))
        << app.log();
    EXPECT_EQ(run(app, "return document.querySelectorAll('#diagnostics-result .diagnostics-row--error').length"), "0");
    EXPECT_TRUE(app.screenshot("sources-diagnostics-dialog"));
    act(app, "document.getElementById('btn-diagnostics-close').click(); return true");
    ASSERT_TRUE(app.wait_for(row("Chambre 2") + "?.querySelector('.source-row-status--ok') != null")) << app.log();
    EXPECT_TRUE(app.screenshot("sources-list"));

    // Removing the inactive source leaves the active one; removing the last one signs out.
    act(app, row("Salon") + ".querySelector('.source-delete').click(); return true");
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#sources-list .source-row').length === 1")) << app.log();
    EXPECT_EQ(run(app, "return window.__stillHere === true"), "true");
    act(app, row("Chambre 2") + ".querySelector('.source-delete').click(); return true");
    ASSERT_TRUE(app.wait_for("!document.getElementById('view-welcome').hidden")) << app.log();
    EXPECT_EQ(run(app,
                  "const f = await window.__ZEPHYRIX__.invoke('sources_list');"
                  "return f.sources.length === 0 && f.active === null"),
              "true");
    EXPECT_EQ(app.quit(0), 0);
}

TEST(SourcesE2e, UnreachableProviderShowsTheOfflinePage) {
    // A provider whose port nobody listens on any more.
    std::string down_server;
    {
        zx::test::TestServer gone;
        down_server = gone.base_url();
    }
    zx::test::FakeProvider up;
    auto started = E2eApp::start();
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    use_french(app);
    auto down = source_json(up, "En panne");
    down["server"] = down_server;
    invoke(app, "sources_add", {{"source", down}});
    invoke(app, "sources_add", {{"source", source_json(up, "Secours")}});

    ASSERT_TRUE(reload(app)) << app.log();
    ASSERT_TRUE(app.wait_for("!document.getElementById('view-offline').hidden")) << app.log();
    EXPECT_TRUE(app.wait_for("document.getElementById('offline-error').textContent.includes('Serveur injoignable')"))
        << run(app, "return document.getElementById('offline-error').textContent") << app.log();
    auto error = run(app, "return document.getElementById('offline-error').textContent");
    EXPECT_NE(error.find("Échec de connexion : Serveur injoignable : "), std::string::npos) << error;
    EXPECT_NE(error.find("connexion refusée par le serveur"), std::string::npos) << error;
    EXPECT_EQ(error.find("password=demo"), std::string::npos) << error;
    EXPECT_EQ(run(app, "return document.getElementById('app-nav').classList.contains('offline-mode')"), "true");
    EXPECT_EQ(run(app, "return document.getElementById('offline-sources').hidden"), "false");
    EXPECT_TRUE(app.screenshot("offline-view"));

    // Retrying still fails; switching to the other source signs in on it.
    act(app, "document.getElementById('offline-retry').click(); return true");
    ASSERT_TRUE(
        app.wait_for("!document.getElementById('offline-retry').disabled && "
                     "document.getElementById('offline-error').textContent.startsWith('Échec de connexion')"));
    act(app,
        "window.zxOldPage = true; "
        "document.querySelector('#offline-sources-list .offline-source-activate').click(); return true");
    ASSERT_TRUE(
        app.wait_for("!window.zxOldPage && document.readyState === 'complete' && "
                     "document.getElementById('view-home') && !document.getElementById('view-home').hidden",
                     "main", 30s))
        << app.log();
    EXPECT_EQ(run(app, "return document.getElementById('app-nav').classList.contains('offline-mode')"), "false");
    EXPECT_EQ(run(app, std::string("return ") + kActiveServer), json(up.server()).dump());
    EXPECT_EQ(app.quit(0), 0);
}

TEST(SourcesE2e, PlayerDiagnosticsShowTheFailureAndTheMaskedLog) {
    zx::test::FakeProvider provider;
    AppOptions options;
    options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=null,ao=null"}};
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;

    use_french(app);
    ASSERT_TRUE(reload_to_welcome(app)) << app.log();

    // A stream the provider refuses: the failure watch records it.
    const std::string url = provider.server() + "/status/403/live/demo/demo/3.ts";
    invoke(app, "play_stream", {{"url", url}});
    ASSERT_TRUE(
        app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_failure_history')).length > 0", "main", 60s))
        << app.log();
    invoke(app, "close_player");

    ASSERT_TRUE(open_settings_section(app, "player_diagnostics"));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#pd-history-list .pd-history-row').length === 1"))
        << app.log();
    EXPECT_EQ(run(app, "return document.querySelector('#pd-history-list .pd-history-title').textContent"),
              "\"Flux refusé par le serveur (403)\"");
    act(app, "document.getElementById('pd-view-log').click(); return true");
    ASSERT_TRUE(app.wait_for("document.getElementById('mpv-log-content').textContent.includes('/live/')", "main", 20s))
        << app.log();
    auto log = run(app, "return document.getElementById('mpv-log-content').textContent");
    EXPECT_NE(log.find("/live/.../.../3.ts"), std::string::npos) << log;
    EXPECT_EQ(log.find("/live/demo/demo/"), std::string::npos) << log;
    EXPECT_TRUE(app.screenshot("player-diagnostics-log"));
    act(app, "document.getElementById('mpv-log-close').click(); return true");
    EXPECT_TRUE(app.screenshot("player-diagnostics-section"));
    EXPECT_EQ(app.quit(0), 0);
}

}  // namespace
