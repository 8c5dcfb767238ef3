// The application commands that reach the desktop: folders and exports, launch at login, the tray tooltip
// and external addresses, against a fake desktop.

#include <gtest/gtest.h>

#include "core/autostart.h"
#include "core/desktop.h"
#include "desktop/external_url.h"
#include "desktop/linux_desktop.h"
#include "main/main_fixture.h"
#include "support/fake_desktop.h"

using AppFixture = zx::test::MainFixture;
using zx::test::FakeDesktop;

namespace {

// Both changes fail with one and the same reason, so what sets the two answers apart in the test
// can come from the command alone. The state query succeeds and says off.
class FailingAutostart : public zx::Autostart {
public:
    zx::Result<bool> is_enabled() override { return false; }
    zx::Result<void> enable() override { return zx::make_error("lecture seule"); }
    zx::Result<void> disable() override { return zx::make_error("lecture seule"); }
};

}  // namespace

TEST(DesktopCommands, OpenFoldersCreatesThemFirst) {
    AppFixture f;
    FakeDesktop desktop;
    f.app.desktop = &desktop;
    ASSERT_TRUE(f.invoke("app_open_log_dir").ok);
    // Checked on disk as well as in the fake's record, since the fake only notes the path and
    // would accept a folder that does not exist.
    EXPECT_TRUE(std::filesystem::is_directory(f.app.paths.log_dir));
    ASSERT_TRUE(f.invoke("app_open_app_data_dir").ok);
    // One list holds both calls in order, each tagged with the kind of opening, so a second
    // opening or a wrong kind would show too.
    EXPECT_EQ(desktop.opened, (std::vector<std::string>{"folder:" + f.app.paths.log_dir.string(),
                                                        "folder:" + f.app.paths.data_dir.string()}));

    // From here the fake refuses to open anything; the text after the colon is its reason, and the
    // part before it names the command's folder.
    desktop.fail_open = true;
    EXPECT_EQ(f.invoke("app_open_log_dir").error, "Ouverture logs : pas de gestionnaire");
    EXPECT_EQ(f.invoke("app_open_app_data_dir").error, "Ouverture dossier : pas de gestionnaire");

    // A file where the folder should be.
    std::filesystem::remove_all(f.app.paths.log_dir);
    // The folder has to go first, because a file cannot be written over a directory. With a plain
    // file in its place the folder cannot be made.
    zx::test::write_file(f.app.paths.log_dir, "x");
    auto a = f.invoke("app_open_log_dir");
    // A search from position 0 that must return 0 is a starts-with test; the system's own reason
    // follows and is left open. The fake still refuses to open, so getting this error rather than
    // "Ouverture logs" shows that the folder is made before the opening is tried.
    EXPECT_EQ(a.error.rfind("mkdir : ", 0), 0u) << a.error;
}

TEST(DesktopCommands, AutostartFailuresNameTheDirection) {
    AppFixture f;
    FailingAutostart autostart;
    f.app.autostart = &autostart;
    // The prefix follows the requested value, not the current state, which the fake reports as off
    // both times.
    EXPECT_EQ(f.invoke("app_set_autostart", R"({"enabled":true})").error, "Activation autostart : lecture seule");
    EXPECT_EQ(f.invoke("app_set_autostart", R"({"enabled":false})").error, "Désactivation autostart : lecture seule");
}

TEST(DesktopCommands, TrayTooltipKeepsTheFirst120Characters) {
    AppFixture f;
    FakeDesktop desktop;
    f.app.desktop = &desktop;
    // The fake starts without an icon, and setting a tooltip then is an error rather than a silent
    // no-op.
    EXPECT_EQ(f.invoke("tray_set_tooltip", R"({"text":"x"})").error, "Tray introuvable");
    desktop.has_tray_icon = true;
    std::string text;
    // "é" takes two bytes in UTF-8, so these 100 characters are 200 bytes. A cut at 120 bytes
    // would keep 60 of them and no "a"; a cut at 120 characters keeps the 100 and 20 "a", which is
    // 220 bytes.
    for (int i = 0; i < 100; ++i) text += "é";
    for (int i = 0; i < 100; ++i) text += "a";
    ASSERT_TRUE(f.invoke("tray_set_tooltip", zx::json{{"text", text}}.dump()).ok);
    std::string expected;
    for (int i = 0; i < 100; ++i) expected += "é";
    expected += std::string(20, 'a');
    EXPECT_EQ(desktop.tray.tooltip, expected);
    // A text under the limit passes whole and replaces the long one.
    ASSERT_TRUE(f.invoke("tray_set_tooltip", R"({"text":"court"})").ok);
    EXPECT_EQ(desktop.tray.tooltip, "court");
}

// The menu is built in French; the pages name its items in the interface language.
TEST(DesktopCommands, TrayMenuTakesThePagesLabels) {
    AppFixture f;
    FakeDesktop desktop;
    f.app.desktop = &desktop;
    const std::string german = R"({"show":"Zephyrix anzeigen","quit":"Beenden"})";
    // Before the tray is built there is no menu to rename, and the command says so instead of
    // keeping the labels for later.
    EXPECT_EQ(f.invoke("tray_set_menu_labels", german).error, "Tray introuvable");
    // The command's "show" and "quit" reach the items by these ids, so the ids must stay as they
    // are when the labels change.
    ASSERT_TRUE(desktop.build_tray({.menu = {{"tray-show", "Afficher Zephyrix"}, {"tray-quit", "Quitter"}}}).ok());
    // Reads the fake's menu afresh at each call; joining id and label lets one comparison cover
    // the order, the ids and the texts.
    auto labels = [&] {
        std::vector<std::string> out;
        for (const auto& item : desktop.tray.menu) out.push_back(item.id + "=" + item.label);
        return out;
    };
    ASSERT_TRUE(f.invoke("tray_set_menu_labels", german).ok);
    EXPECT_EQ(labels(), (std::vector<std::string>{"tray-show=Zephyrix anzeigen", "tray-quit=Beenden"}));
    // An empty label keeps the item readable; a label is cut to 64 characters.
    ASSERT_TRUE(f.invoke("tray_set_menu_labels", zx::json{{"show", ""}, {"quit", std::string(80, 'q')}}.dump()).ok);
    // The empty "show" leaves the German label of the call before, not the French one the menu was
    // built with, while "quit" goes from 80 to 64 letters in the same call.
    EXPECT_EQ(labels(), (std::vector<std::string>{"tray-show=Zephyrix anzeigen", "tray-quit=" + std::string(64, 'q')}));
    // Both keys are required: a call with "show" alone is refused.
    EXPECT_FALSE(f.invoke("tray_set_menu_labels", R"({"show":"Show Zephyrix"})").ok);
}

TEST(DesktopCommands, ExternalAddressesOnlyFromTheAllowList) {
    AppFixture f;
    FakeDesktop desktop;
    f.app.desktop = &desktop;
    const auto& prefixes = zx::allowed_external_prefixes();
    // The size is asserted first because the fourth entry is read by index below.
    ASSERT_EQ(prefixes.size(), 4u);
    EXPECT_EQ(prefixes[0], "https://www.youtube.com/");
    // Taken from the list instead of being written out, so the case built on it follows the
    // configured value.
    const std::string site = prefixes[3];
    struct Case {
        std::string url;
        // The address handed to the desktop, or nothing when the command must refuse.
        std::optional<std::string> opened;
    };
    // Blanks around the address are dropped, the no-break space U+00A0 and the wide space U+3000
    // included, and the trimmed text is what gets opened. The comparison is by prefix and exact in
    // case. The prefix ends with the slash after the host, so a longer host, a host placed after
    // "@" and the bare host without a slash do not match.
    const Case cases[] = {
        {"https://www.youtube.com/watch?v=abc", "https://www.youtube.com/watch?v=abc"},
        {" \t\u00A0https://youtu.be/abc\u3000\n", "https://youtu.be/abc"},
        {"https://m.youtube.com/watch?v=x", "https://m.youtube.com/watch?v=x"},
        {site + "legal/privacy", site + "legal/privacy"},
        {"http://www.youtube.com/watch?v=abc", std::nullopt},
        {"https://WWW.YOUTUBE.COM/watch", std::nullopt},
        {"https://www.youtube.com.evil.example/", std::nullopt},
        {"https://www.youtube.com@evil.example/", std::nullopt},
        {"https://www.youtube.com", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // One desktop serves the whole table, so the record is emptied for each case; a refusal
        // must leave it empty.
        desktop.opened.clear();
        auto a = f.invoke("open_external_url", zx::json{{"url", c.url}}.dump());
        if (c.opened) {
            EXPECT_TRUE(a.ok) << c.url << ": " << a.error;
            EXPECT_EQ(desktop.opened, std::vector<std::string>{*c.opened});
        } else {
            EXPECT_EQ(a.error, "Domaine non autorisé") << c.url;
            EXPECT_TRUE(desktop.opened.empty());
        }
    }
    desktop.fail_open = true;
    // The address passes the list here, so the error is the opening's and carries its own prefix.
    EXPECT_EQ(f.invoke("open_external_url", R"({"url":"https://youtu.be/x"})").error,
              "Ouverture URL : pas de gestionnaire");
}

TEST(DesktopCommands, NotificationsAsThePagesAskForThem) {
    AppFixture f;
    FakeDesktop desktop;
    f.app.desktop = &desktop;
    // Permission is not a stored choice: the two answers follow whether the desktop has a
    // notification server, as the second half shows by taking it away.
    EXPECT_EQ(f.invoke("plugin:notification|is_permission_granted").value, true);
    EXPECT_EQ(f.invoke("plugin:notification|request_permission").value, "granted");
    ASSERT_TRUE(f.invoke("plugin:notification|notify",
                         R"({"options":{"title":"Zephyrix","body":"TF1 · JT commence maintenant"}})")
                    .ok);
    EXPECT_EQ(desktop.notices,
              (std::vector<std::pair<std::string, std::string>>{{"Zephyrix", "TF1 · JT commence maintenant"}}));

    desktop.notification_server = false;
    EXPECT_EQ(f.invoke("plugin:notification|is_permission_granted").value, false);
    EXPECT_EQ(f.invoke("plugin:notification|request_permission").value, "denied");
    // The notice has no body, yet the answer is about the server, so a missing body is not what
    // stops it.
    EXPECT_EQ(f.invoke("plugin:notification|notify", R"({"options":{"title":"x"}})").error,
              "aucun serveur de notifications");
}

// An export lands in the download folder, made when missing, under a name that replaces nothing
// there, and the answer says where; a folder that cannot be written reports its reason.
TEST(DesktopCommands, ExportIsSavedInTheDownloadFolderAndAnswersItsPath) {
    AppFixture f;
    FakeDesktop desktop;
    f.app.desktop = &desktop;
    desktop.downloads = f.dir / "Téléchargements";
    // Built as JSON rather than pasted into a string, because the exported texts contain quotes
    // that need escaping.
    auto save = [&](const std::string& name, const std::string& text) {
        return f.invoke("app_save_export", zx::json{{"fileName", name}, {"text", text}}.dump());
    };
    // The order matters, as the cases share one folder. The first makes it, the second finds its
    // name taken and gets " (1)" before the extension, and the third loses its directories and
    // keeps the last part, so it stays inside the folder.
    const struct {
        std::string name, text, saved_as;
    } cases[] = {
        {"zephyrix-backup-2026-05-17.json", "{\"a\": 1}", "zephyrix-backup-2026-05-17.json"},
        {"zephyrix-backup-2026-05-17.json", "{\"b\": 2}", "zephyrix-backup-2026-05-17 (1).json"},
        {"../../profile.json", "{}", "profile.json"},
    };
    for (const auto& c : cases) {
        auto answer = save(c.name, c.text);
        ASSERT_TRUE(answer.ok) << answer.error;
        const auto path = desktop.downloads / c.saved_as;
        EXPECT_EQ(answer.value, path.string());
        EXPECT_EQ(zx::test::read_file(path), c.text) << c.saved_as;
    }
    // Read again after the loop: the second export asked for the same name and must have left the
    // first file's text alone.
    EXPECT_EQ(zx::test::read_file(desktop.downloads / cases[0].saved_as), cases[0].text);

    // A plain file stands where the folder should be, so nothing can be created under it.
    zx::test::write_file(f.dir / "file", "");
    desktop.downloads = f.dir / "file";
    auto refused = save("backup.json", "{}");
    EXPECT_FALSE(refused.ok);
    // The pages' key, with the folder and the system's reason.
    const std::string key = "[i18n]status.export_write_failed ";
    ASSERT_TRUE(refused.error.starts_with(key)) << refused.error;
    // After the key comes a JSON object with the values the page puts into its message, so the
    // rest of the error must parse.
    const auto args = zx::parse_json(refused.error.substr(key.size()));
    ASSERT_TRUE(args) << refused.error;
    EXPECT_EQ((*args)["folder"], desktop.downloads.string());
    EXPECT_NE((*args)["reason"].get<std::string>().find("Not a directory"), std::string::npos) << refused.error;

    // With no desktop there is no download folder to ask for; the command must answer an error and
    // not follow the null pointer.
    f.app.desktop = nullptr;
    EXPECT_FALSE(save("backup.json", "{}").ok);
}

TEST(DesktopCommands, DownloadFolderIsTheConfiguredOneElseDownloadsInHome) {
    EXPECT_EQ(zx::download_folder_of("/home/u/Téléchargements", "/home/u"), "/home/u/Téléchargements");
    EXPECT_EQ(zx::download_folder_of(nullptr, "/home/u"), "/home/u/Downloads");
    // An empty configured value counts as none, like null; joined as it stands it would give a
    // path without a folder.
    EXPECT_EQ(zx::download_folder_of("", "/home/u"), "/home/u/Downloads");
}
