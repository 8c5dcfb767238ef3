// The self-update as a user lives it in the real program: installed in a folder of its own, it
// finds the next release on a loopback update server some time after the user entered the
// application, offers it in the toast, downloads it with progress when the user clicks
// Install, installs it and restarts into it. A package whose signature does not match is refused
// and the program keeps running on the version it had.

#include <gtest/gtest.h>

#include <regex>

#include "e2e/e2e_app.h"
#include "fakes/fake_provider.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "updater/release_kit.h"

using namespace zx;
using namespace zx::e2e;
using namespace zx::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kProgramName = "zephyrix-desktop";

// The program installed in a folder of its own, the next release signed with a key made for
// the test, and the update server that publishes it.
struct Release {
    TempDir dir;
    TestServer server;
    ReleaseKey key = make_release_key(dir / "keys");
    fs::path install = dir / "install";
    std::string installed = read_file(ZX_E2E_PROGRAM);
    std::string next = read_file(ZX_E2E_NEXT_PROGRAM);
    std::string package;

    Release() {
        fs::create_directories(install);
        write_file(install / kProgramName, installed);
        fs::permissions(install / kProgramName, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        make_package(dir / "update.zip", {{kProgramName, next, 0755}});
        package = read_file(dir / "update.zip");
        server.route("/latest.json",
                     TestResponse{.body = release_manifest(ZX_E2E_NEXT_VERSION, server.base_url() + "/update.zip",
                                                           base64(sign_release(key, dir / "update.zip")))});
        serve(package);
    }
    // Pieces of 256 KiB, so that the page sees the download advance.
    void serve(const std::string& bytes) {
        server.route("/update.zip",
                     TestResponse{.body = bytes, .content_type = "application/zip", .chunk_size = 256 << 10});
    }

    std::unique_ptr<E2eApp> start_installed() {
        AppOptions options;
        options.executable = install / kProgramName;
        options.restartable = true;
        options.env = {{"ZX_TEST_UPDATE_ORIGIN", server.base_url()}, {"ZX_TEST_UPDATER_PUBKEY", key.public_base64}};
        auto app = E2eApp::start(options);
        if (!app) {
            ADD_FAILURE() << app.error();
            return nullptr;
        }
        return std::move(*app);
    }
};

std::string js_string(const std::string& s) { return json(s).dump(); }

// Logs in to the fake provider through the welcome form: the application is entered, and the
// update check runs a few seconds later.
void log_in(E2eApp& app, const FakeProvider& provider) {
    ASSERT_TRUE(
        app.wait_for("!document.getElementById('view-welcome').hidden && "
                     "!document.getElementById('zephyrix-preboot')",
                     "main", 20s))
        << app.log();
    auto r = app.eval("document.getElementById('xt-server').value = " + js_string(provider.server()) + ";" +
                      "document.getElementById('xt-username').value = " + js_string(provider.username()) + ";" +
                      "document.getElementById('xt-password').value = " + js_string(provider.password()) + ";" +
                      "document.getElementById('xtream-form').requestSubmit(); return true;");
    ASSERT_TRUE(r) << r.error();
}

// The toast's texts in the page's language, as the update flow writes them (once the page has
// loaded its tables: the welcome form is up).
json toast_texts(E2eApp& app) {
    auto texts = app.eval(
        "const { t } = await import('app://localhost/lib/i18n.js');"
        "return { offer: t('updater.available', { version: " +
        js_string(ZX_E2E_NEXT_VERSION) +
        " }),"
        "  started: t('updater.downloading', { percent: 0 }),"
        "  complete: t('updater.downloading', { percent: 100 }),"
        "  installing: t('updater.installing'),"
        "  relaunching: t('updater.relaunching'),"
        "  error: t('updater.error', { err: '' }) };");
    EXPECT_TRUE(texts) << texts.error();
    return texts ? *texts : json::object();
}

constexpr const char* kOfferShown =
    "(() => { const el = document.getElementById('updater-toast');"
    "  return el && !el.hidden && el.querySelector('button.primary'); })()";

// Every title the toast shows from now on goes to the program's log between markers, since the
// page that shows them is gone once the program has restarted.
constexpr const char* kRecordToastTitles =
    "const el = document.getElementById('updater-toast');"
    "new MutationObserver(() => {"
    "  const title = el.querySelector('.updater-toast-title');"
    "  if (title) console.log('[toast]' + title.textContent + '[/toast]');"
    "}).observe(el, { childList: true, subtree: true, characterData: true });"
    "return true;";

std::vector<std::string> recorded_titles(const std::string& log) {
    std::vector<std::string> out;
    static const std::regex marker(R"(\[toast\](.*?)\[/toast\])");
    for (std::sregex_iterator it(log.begin(), log.end(), marker), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

std::string toast_title(E2eApp& app) {
    auto title = app.eval("return document.querySelector('#updater-toast .updater-toast-title')?.textContent ?? ''");
    return title && title->is_string() ? title->get<std::string>() : std::string();
}

}  // namespace

TEST(UpdateE2e, OfferDownloadInstallAndRestartIntoTheNewVersion) {
    FakeProvider provider;
    Release release;
    auto app = release.start_installed();
    ASSERT_TRUE(app);
    auto version = app->eval("return await window.__ZEPHYRIX__.invoke('plugin:app|version')");
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(*version, json(ZX_E2E_VERSION));

    // The offer comes on its own a few seconds after the user entered the application.
    log_in(*app, provider);
    const json texts = toast_texts(*app);
    ASSERT_TRUE(app->wait_for(kOfferShown, "main", 30s)) << app->log();
    EXPECT_EQ(toast_title(*app), texts["offer"].get<std::string>());
    EXPECT_TRUE(app->screenshot("update-offer"));

    ASSERT_TRUE(app->eval(kRecordToastTitles));
    ASSERT_TRUE(app->eval("document.querySelector('#updater-toast button.primary').click(); return true;"));

    // The program ends and the new version comes up in its place, from the same folder.
    auto ended = app->follow_restart(90s);
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(*ended, 0);
    version = app->eval("return await window.__ZEPHYRIX__.invoke('plugin:app|version')");
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(*version, json(ZX_E2E_NEXT_VERSION));
    EXPECT_EQ(read_file(release.install / kProgramName), release.next);
    // The same manifest offers nothing to the version it installed.
    auto check = app->eval("return await window.__ZEPHYRIX__.invoke('plugin:updater|check', {})");
    ASSERT_TRUE(check) << check.error();
    EXPECT_TRUE(check->is_null()) << check->dump();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(release.install)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{kProgramName});

    // What the toast showed on the way: the download from 0 % to 100 % in steps, the
    // installation, the restart.
    auto titles = recorded_titles(app->log());
    ASSERT_GE(titles.size(), 4u) << app->log();
    EXPECT_EQ(titles.front(), texts["started"].get<std::string>());
    EXPECT_EQ(titles[titles.size() - 2], texts["installing"].get<std::string>());
    EXPECT_EQ(titles.back(), texts["relaunching"].get<std::string>());
    auto complete = std::find(titles.begin(), titles.end(), texts["complete"].get<std::string>());
    EXPECT_NE(complete, titles.end());
    EXPECT_GE(complete - titles.begin(), 2) << "no step between 0 % and 100 %";

    // The new version took the single-instance claim itself: a second launch hands over to it.
    EXPECT_EQ(app->launch_again({}), 0);
    EXPECT_TRUE(app->screenshot("update-restarted"));
    EXPECT_EQ(app->quit(0), 0);
}

TEST(UpdateE2e, TamperedPackageIsRefusedAndTheProgramKeepsRunning) {
    FakeProvider provider;
    Release release;
    auto tampered = release.package;
    tampered[tampered.size() / 2] ^= 0x01;
    release.serve(tampered);
    auto app = release.start_installed();
    ASSERT_TRUE(app);
    auto pid = app->control(json{{"op", "pid"}});
    ASSERT_TRUE(pid) << pid.error();

    log_in(*app, provider);
    const json texts = toast_texts(*app);
    ASSERT_TRUE(app->wait_for(kOfferShown, "main", 30s)) << app->log();
    ASSERT_TRUE(app->eval("document.querySelector('#updater-toast button.primary').click(); return true;"));

    // The error stays in the toast, the installed program is untouched, and it keeps running.
    const std::string error_prefix = texts["error"].get<std::string>();
    ASSERT_TRUE(
        app->wait_for("document.querySelector('#updater-toast .updater-toast-title')?.textContent"
                      ".startsWith(" +
                          js_string(error_prefix) + ")",
                      "main", 60s))
        << app->log();
    EXPECT_NE(toast_title(*app).find("Signature"), std::string::npos) << toast_title(*app);
    EXPECT_TRUE(app->screenshot("update-refused"));
    EXPECT_EQ(read_file(release.install / kProgramName), release.installed);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(release.install)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{kProgramName});
    auto still = app->control(json{{"op", "pid"}});
    ASSERT_TRUE(still) << still.error();
    EXPECT_EQ(*still, *pid);
    auto pong = app->eval("return await window.__ZEPHYRIX__.invoke('ping')");
    ASSERT_TRUE(pong) << pong.error();
    EXPECT_EQ(app->quit(0), 0);
}
