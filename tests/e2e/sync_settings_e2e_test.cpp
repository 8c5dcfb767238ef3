// Settings › Synchronisation and Settings › Sauvegarde as a new user: the cross-device card on the
// fake account and sync servers, the profile file saved into the download folder and imported into
// a second program, and the backup file restored into a fresh program with its favourites, history
// and resume bars.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "e2e/e2e_app.h"
#include "e2e/provider_login.h"
#include "fakes/fake_account_server.h"
#include "fakes/fake_provider.h"
#include "fakes/fake_sync_server.h"
#include "support/temp_dir.h"

using namespace zx;
using namespace zx::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kEmail = "ana@zephyrix.test";
const std::string kPassword = "correct-horse-42";

std::string quoted(const std::string& text) { return json(text).dump(); }

// Polls `done` until it holds or `timeout` passes.
bool poll(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    for (auto end = std::chrono::steady_clock::now() + patience(timeout); std::chrono::steady_clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

void shoot(E2eApp& app, const std::string& name) {
    auto shot = app.screenshot(name);
    EXPECT_TRUE(shot) << name << ": " << shot.error();
}

Result<json> invoke(E2eApp& app, const std::string& command, const json& args = json::object()) {
    return app.eval("return await window.__ZEPHYRIX__.invoke('" + command + "', " + args.dump() + ")");
}

// The sign-in dialog of the account may open by itself a moment after the start: closed for the
// screenshots.
void close_account_dialog(E2eApp& app) {
    app.eval(
        "const m = document.getElementById('auth-login-modal');"
        "if (m && !m.hidden) m.querySelector('.modal-close')?.click(); return true");
}

void open_settings_section(E2eApp& app, const std::string& section) {
    ASSERT_TRUE(app.eval("document.querySelector('[data-route=settings]').click(); return true"));
    ASSERT_TRUE(app.wait_for("!document.getElementById('view-settings').hidden"));
    ASSERT_TRUE(
        app.eval("document.querySelector('.settings-nav-item[data-section=" + section + "]').click(); return true"));
    ASSERT_TRUE(app.wait_for("!document.querySelector('.settings-section[data-section=" + section + "]').hidden"));
}

std::string status_of(E2eApp& app, const std::string& id) {
    auto text = app.eval("return document.getElementById('" + id + "').textContent");
    return text && text->is_string() ? text->get<std::string>() : "";
}

// The files in `folder` whose names match `pattern`.
std::vector<fs::path> files_matching(const fs::path& folder, const std::string& pattern) {
    std::vector<fs::path> found;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return found;
    const std::regex re(pattern);
    for (const auto& entry : fs::directory_iterator(folder))
        if (std::regex_match(entry.path().filename().string(), re)) found.push_back(entry.path());
    return found;
}

// The file an export's message names: "<what was exported> Fichier enregistré : <full path>". The
// message comes once the file is written whole.
fs::path saved_file(const std::string& status) {
    static const std::string kSaved = " Fichier enregistré : ";
    const auto at = status.rfind(kSaved);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no file named in: " << status;
        return {};
    }
    return status.substr(at + kSaved.size());
}

bool named(const fs::path& file, const std::string& pattern) {
    return std::regex_match(file.filename().string(), std::regex(pattern));
}

// Hands `text` to a file input of the page as the chosen file, as the GTK chooser does.
std::string choose_file(const std::string& input_selector, const std::string& name, const std::string& text) {
    return "const input = document.querySelector(" + quoted(input_selector) +
           "); const files = new DataTransfer(); files.items.add(new File([" + quoted(text) + "], " + quoted(name) +
           ", { type: 'application/json' })); input.files = files.files;"
           "input.dispatchEvent(new Event('change')); return true";
}

// The interface in French, as the texts compared below: the language is stored and the page loaded
// again.
void in_french(E2eApp& app) {
    ASSERT_TRUE(app.eval("await (await import('/lib/i18n.js')).setLang('fr'); location.reload(); return true"));
    ASSERT_TRUE(
        app.wait_for("(await import('/lib/i18n.js')).getCurrentLang() === 'fr' && "
                     "!document.getElementById('view-welcome').hidden && "
                     "!document.getElementById('zephyrix-preboot')",
                     "main", 30s))
        << app.log();
}

// The program's download folder: the XDG one, named in the sandbox's user-dirs.dirs before the
// first download asks for it.
fs::path set_download_folder(E2eApp& app) {
    fs::create_directories(app.sandbox() / "config");
    std::ofstream(app.sandbox() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
    return app.sandbox() / "home" / "Téléchargements";
}

}  // namespace

TEST(SyncSettingsE2e, ProfileAndBackupFilesTravelBetweenPrograms) {
    test::FakeProvider provider;
    test::FakeAccountServer account;
    test::FakeSyncServer sync(account);
    account.add_user(kEmail, kPassword);

    AppOptions options;
    options.env = {{"ZEPHYRIX_API_URL", account.origin()}, {"ZX_TEST_ACCOUNT_TOKEN_PUBKEY", account.public_key_hex()}};
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& a = **started;
    const fs::path downloads = set_download_folder(a);
    in_french(a);
    ASSERT_EQ(sign_in_to_provider(a, provider.server(), provider.username(), provider.password()), "") << a.log();
    ASSERT_TRUE(a.close_sign_in_dialog());
    auto login = invoke(a, "auth_password_login", {{"email", kEmail}, {"password", kPassword}});
    ASSERT_TRUE(login) << login.error() << a.log();

    // A film of the catalogue becomes a favourite, is played (history) and stopped at 10 minutes.
    ASSERT_TRUE(a.eval("document.querySelector('[data-route=vod]').click(); return true"));
    ASSERT_TRUE(a.wait_for("(await import('/lib/app-state.js')).state.vod.items.length > 0", "main", 30s)) << a.log();
    auto film = a.eval(R"JS(
const { state } = await import('/lib/app-state.js');
const item = state.vod.items[0];
await (await import('/favorites/favorites-controller.js')).toggleFavorite(
  { kind: 'movie', id: item.stream_id, title: item.name, coverUrl: item.stream_icon, data: item });
await (await import('/history/history-controller.js')).pushHistory(
  { kind: 'movie', id: item.stream_id, title: item.name, coverUrl: item.stream_icon, replay: { stream: item } });
await (await import('/watched/resume-controller.js')).saveResume('movie', item.stream_id, 600, 6000, null);
await window.__ZEPHYRIX__.invoke('sync_set_favorite', { payload: { kind: 'movie', title: item.name, year: null,
  series_id: null, live_channel_id: null, active: true } });
return { id: item.stream_id, name: item.name };
)JS");
    ASSERT_TRUE(film) << film.error();

    // The cross-device card: its sharing switch, and a pass that sets the last pull.
    open_settings_section(a, "sync");
    ASSERT_TRUE(a.wait_for("document.querySelectorAll('#settings-sync-root .sync-card').length === 3", "main", 20s))
        << a.log();
    const std::string card = "[...document.querySelectorAll('#settings-sync-root .sync-card')][2]";
    EXPECT_EQ(*a.eval("return " + card + ".querySelector('.sync-share-label').textContent"),
              json("Partager mes données entre appareils"));
    const std::string last_pull = "[..." + card +
                                  ".querySelectorAll('.sync-row')].find((r) => r.firstChild.textContent === "
                                  "'Dernier pull').lastChild.textContent";
    close_account_dialog(a);
    const size_t pulls = sync.request_count();
    ASSERT_TRUE(a.eval("[..." + card +
                       ".querySelectorAll('button')].find((b) => b.textContent === "
                       "'Synchroniser').click(); return true"));
    ASSERT_TRUE(poll([&] { return sync.request_count() > pulls; })) << a.log();
    ASSERT_TRUE(a.wait_for(last_pull + " === \"à l'instant\"", "main", 30s)) << a.log();
    shoot(a, "sync-settings-card");

    // The profile file goes into the download folder; the card counts what it holds.
    ASSERT_TRUE(a.eval("[..." + card +
                       ".querySelectorAll('button')].find((b) => b.textContent === "
                       "'Exporter le profil').click(); return true"));
    ASSERT_TRUE(
        a.wait_for("/^Profil exporté — \\d+ entrées Fichier enregistré : /.test("
                   "document.getElementById('sync-status').textContent)",
                   "main", 20s))
        << status_of(a, "sync-status");
    const fs::path profile = saved_file(status_of(a, "sync-status"));
    EXPECT_EQ(profile.parent_path(), downloads);
    EXPECT_TRUE(named(profile, R"(zephyrix-profile-\d{13}\.json)")) << profile;
    const std::string profile_text = test::read_file(profile);
    auto profile_doc = parse_json(profile_text);
    ASSERT_TRUE(profile_doc) << profile_text;
    EXPECT_EQ((*profile_doc)["app"], "zephyrix");
    EXPECT_EQ((*profile_doc)["favorites"].size(), 1u) << profile_text;
    shoot(a, "sync-settings-profile-exported");

    // The backup file, named after today's date.
    open_settings_section(a, "backup");
    ASSERT_TRUE(a.eval("document.getElementById('btn-backup-export').click(); return true"));
    ASSERT_TRUE(a.wait_for("document.getElementById('backup-status').className === 'form-status success'", "main", 20s))
        << status_of(a, "backup-status");
    const std::string exported = status_of(a, "backup-status");
    const fs::path backup = saved_file(exported);
    EXPECT_EQ(exported, "Backup exporté : 1 favoris · 1 historiques · 0 catégories · 0 listes. Fichier enregistré : " +
                            backup.string());
    EXPECT_EQ(backup.parent_path(), downloads);
    EXPECT_TRUE(named(backup, R"(zephyrix-backup-\d{4}-\d{2}-\d{2}\.json)")) << backup;
    const std::string backup_text = test::read_file(backup);
    shoot(a, "backup-exported");

    // Saving the same file again never replaces the first, and the message names the new one.
    ASSERT_TRUE(a.eval("document.getElementById('btn-backup-export').click(); return true"));
    ASSERT_TRUE(poll([&] { return status_of(a, "backup-status").ends_with(" (1).json"); }))
        << status_of(a, "backup-status");
    const fs::path again = saved_file(status_of(a, "backup-status"));
    EXPECT_EQ(again, downloads / (backup.stem().string() + " (1).json"));
    EXPECT_EQ(test::read_file(again).size(), backup_text.size());
    EXPECT_EQ(files_matching(downloads, R"(zephyrix-backup-.*\.json)").size(), 2u);
    EXPECT_EQ(test::read_file(backup), backup_text);

    // A download of anything but an object address of our page is refused.
    ASSERT_TRUE(
        a.eval("const link = document.createElement('a'); link.href = '/index.html'; link.download = 'page.json';"
               "document.body.append(link); link.click(); link.remove(); return true"));
    poll([&] { return a.log().find("[shell] téléchargement refusé") != std::string::npos; });
    EXPECT_NE(a.log().find("[shell] téléchargement refusé"), std::string::npos) << a.log();
    EXPECT_TRUE(files_matching(downloads, R"(page.*)").empty());
    EXPECT_EQ(a.quit(), 0);

    // A second program, signed out of any account, imports the profile.
    auto second = E2eApp::start();
    ASSERT_TRUE(second) << second.error();
    auto& b = **second;
    in_french(b);
    ASSERT_EQ(sign_in_to_provider(b, provider.server(), provider.username(), provider.password()), "") << b.log();
    ASSERT_TRUE(b.close_sign_in_dialog());
    open_settings_section(b, "sync");
    ASSERT_TRUE(b.wait_for("document.querySelectorAll('#settings-sync-root .sync-card').length === 3", "main", 20s));
    // The card's import button opens a file chooser; the page gets the file as from the chooser.
    ASSERT_TRUE(
        b.eval("const real = HTMLInputElement.prototype.click;"
               "HTMLInputElement.prototype.click = function () {"
               "  if (this.type !== 'file') return real.call(this);"
               "  const files = new DataTransfer();"
               "  files.items.add(new File([" +
               quoted(profile_text) + "], " + quoted(profile.filename().string()) +
               ", { type: 'application/json' }));"
               "  this.files = files.files; this.dispatchEvent(new Event('change'));"
               "};"
               "[...[...document.querySelectorAll('#settings-sync-root .sync-card')][2].querySelectorAll('button')]"
               ".find((b) => b.textContent === 'Importer un profil').click(); return true"));
    ASSERT_TRUE(b.wait_for("/^Profil importé — \\d+ entrées$/.test(document.getElementById('sync-status').textContent)",
                           "main", 20s))
        << status_of(b, "sync-status") << b.log();
    EXPECT_NE(status_of(b, "sync-status"), "Profil importé — 0 entrées");
    shoot(b, "sync-settings-profile-imported");
    EXPECT_EQ(b.quit(), 0);

    // A fresh program restores the backup: the favourite, the history entry and the film's resume bar.
    auto third = E2eApp::start();
    ASSERT_TRUE(third) << third.error();
    auto& c = **third;
    in_french(c);
    ASSERT_EQ(sign_in_to_provider(c, provider.server(), provider.username(), provider.password()), "") << c.log();
    ASSERT_TRUE(c.close_sign_in_dialog());
    open_settings_section(c, "backup");
    // Without a download folder named in the user directories, exports go to ~/Downloads.
    ASSERT_TRUE(c.eval("document.getElementById('btn-backup-export').click(); return true"));
    ASSERT_TRUE(c.wait_for("document.getElementById('backup-status').className === 'form-status success'", "main", 20s))
        << status_of(c, "backup-status");
    const std::string exported_here = status_of(c, "backup-status");
    EXPECT_EQ(saved_file(exported_here).parent_path(), c.sandbox() / "home" / "Downloads");
    // "Restaurer un backup…" clicked with the mouse opens the file chooser, titled in the interface
    // language, in the folder the exports go to; Escape closes it without a file, which changes
    // nothing.
    auto window = c.control(json{{"op", "window_state"}, {"window", "main"}});
    ASSERT_TRUE(window) << window.error();
    auto rect = c.eval(
        "const r = document.getElementById('btn-backup-import').getBoundingClientRect();"
        "return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }");
    ASSERT_TRUE(rect) << rect.error();
    EXPECT_EQ(c.xdotool({"mousemove", std::to_string((*window)["x"].get<int>() + (*rect)["x"].get<int>()),
                         std::to_string((*window)["y"].get<int>() + (*rect)["y"].get<int>()), "click", "1"}),
              0);
    const auto chooser_shown = [&] {
        return c.xdotool({"search", "--onlyvisible", "--name", "^Choisir un fichier$"}) == 0;
    };
    const bool chooser = poll(chooser_shown);
    EXPECT_TRUE(chooser) << "no file chooser opened";
    if (chooser) {
        auto shot = c.screen_capture("backup-file-chooser");
        EXPECT_TRUE(shot) << shot.error();
        // To the chooser itself: the key goes to the window that holds the keyboard, and there is
        // no window manager to give it to a new window.
        c.xdotool(
            {"search", "--onlyvisible", "--name", "^Choisir un fichier$", "windowfocus", "--sync", "key", "Escape"});
        EXPECT_TRUE(poll([&] { return !chooser_shown(); })) << "the file chooser stayed open";
    }
    EXPECT_EQ(status_of(c, "backup-status"), exported_here);
    ASSERT_TRUE(c.eval(choose_file("#backup-file-input", backup.filename().string(), backup_text)));
    ASSERT_TRUE(c.wait_for("document.getElementById('backup-status').className === 'form-status success'", "main", 20s))
        << status_of(c, "backup-status") << c.log();
    EXPECT_EQ(status_of(c, "backup-status"),
              "Backup Desktop restauré : 1 favoris · 1 historiques · 0 rappels · 0 catégories · 0 listes Live · 1 "
              "reprises.");
    shoot(c, "backup-restored");
    auto kept = c.eval(
        "const fav = await import('/favorites/favorites-controller.js');"
        "const history = await (await import('/history/history-controller.js')).loadHistory();"
        "return { favourite: fav.isFavorite('movie', " +
        (*film)["id"].dump() + "), history: history.map((e) => e.title) }");
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ((*kept)["favourite"], true) << kept->dump();
    EXPECT_EQ((*kept)["history"], json::array({(*film)["name"]}));
    // The Films grid drawn before the restore shows the bar once its category is opened again.
    ASSERT_TRUE(c.eval("document.querySelector('[data-route=vod]').click(); return true"));
    ASSERT_TRUE(c.wait_for("document.querySelector('#view-vod [data-category-id].active')", "main", 30s));
    ASSERT_TRUE(c.eval("document.querySelector('#view-vod [data-category-id].active').click(); return true"));
    EXPECT_TRUE(c.wait_for("document.querySelector('#view-vod .media-card-progress') !== null", "main", 30s))
        << c.log();
    shoot(c, "backup-restored-resume-bar");

    // A backup of 1.2 MB whose live-list item keeps a value nested 95 levels around 400,000 empty
    // lists, which the category store would write as 80 MB once indented: it is refused before any
    // write, and the user's categories stay as they were.
    ASSERT_TRUE(invoke(c, "categories_set_override",
                       {{"kind", "live"}, {"categoryId", "3"}, {"data", {{"hidden", true}, {"customName", "Sport"}}}}))
        << c.log();
    const fs::path categories_file = c.data_dir() / "categories.json";
    const std::string categories_before = test::read_file(categories_file);
    ASSERT_NE(categories_before.find("Sport"), std::string::npos) << categories_before;
    ASSERT_TRUE(c.eval(
        "const extra = '['.repeat(94) + Array(400000).fill('[]').join(',') + ']'.repeat(94);"
        "const item = '{\"streamId\":1,\"name\":\"Arte\",\"extra\":' + extra + '}';"
        "const text = '{\"version\":4,\"desktop\":{\"version\":1,\"history\":[],\"categoriesData\":"
        "{\"version\":1,\"liveLists\":[{\"id\":1,\"name\":\"Infos\",\"items\":[' + item + ']}]}}}';"
        "const input = document.querySelector('#backup-file-input'); const files = new DataTransfer();"
        "files.items.add(new File([text], 'hostile.json', { type: 'application/json' })); input.files = files.files;"
        "input.dispatchEvent(new Event('change')); return true"));
    ASSERT_TRUE(c.wait_for("document.getElementById('backup-status').className === 'form-status error'", "main", 60s))
        << status_of(c, "backup-status") << c.log();
    EXPECT_EQ(status_of(c, "backup-status"),
              "Erreur restauration : Backup trop volumineux : une fois restauré, il occuperait plus de 16 Mo");
    EXPECT_EQ(test::read_file(categories_file), categories_before);
    auto doc = invoke(c, "categories_get_all");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ((*doc)["live"]["3"]["customName"], "Sport") << doc->dump();
    auto history = c.eval("return (await (await import('/history/history-controller.js')).loadHistory()).length");
    ASSERT_TRUE(history) << history.error();
    EXPECT_EQ(*history, 1) << "the history the file would have emptied stays";
    EXPECT_EQ(c.quit(), 0);
}
