// A backup restore that cannot be made whole on the real program: refused with the system's reason
// when the settings file cannot be written, both stores left as they were; and one cut short by the
// end of the program, put back at the next start, which says so.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/e2e_app.h"
#include "e2e/provider_login.h"
#include "fakes/fake_provider.h"
#include "support/temp_dir.h"
#include "util/json.h"

using namespace zx;
using namespace zx::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A JSON string is also a JavaScript string literal, so text holding quotes, backslashes or line
// breaks can be pasted into a script unharmed.
std::string quoted(const std::string& text) { return json(text).dump(); }

// The arguments go into the script as JSON, which JavaScript reads as an object literal. The
// command is pasted between single quotes without escaping, so it must be a plain name.
Result<json> invoke(E2eApp& app, const std::string& command, const json& args = json::object()) {
    return app.eval("return await window.__ZEPHYRIX__.invoke('" + command + "', " + args.dump() + ")");
}

// The messages checked later are compared in French, so this runs before anything else on the
// page. A failed ASSERT here leaves only this helper: the test is marked as failed, but its body
// goes on.
void in_french(E2eApp& app) {
    ASSERT_TRUE(app.eval("await (await import('/lib/i18n.js')).setLang('fr'); location.reload(); return true"));
    ASSERT_TRUE(
        app.wait_for("(await import('/lib/i18n.js')).getCurrentLang() === 'fr' && "
                     "!document.getElementById('zephyrix-preboot')",
                     "main", 30s))
        << app.log();
}

// Each click is followed by a wait until its target is no longer hidden, so the next step never
// acts on a view still being opened.
void open_backup_section(E2eApp& app) {
    ASSERT_TRUE(app.eval("document.querySelector('[data-route=settings]').click(); return true"));
    ASSERT_TRUE(app.wait_for("!document.getElementById('view-settings').hidden"));
    ASSERT_TRUE(app.eval("document.querySelector('.settings-nav-item[data-section=backup]').click(); return true"));
    ASSERT_TRUE(app.wait_for("!document.querySelector('.settings-section[data-section=backup]').hidden"));
}

// A script that fails, or gives something other than a string, yields an empty text, so this can
// be used inside failure messages without a check of its own.
std::string text_of(E2eApp& app, const std::string& expression) {
    auto text = app.eval("return " + expression);
    return text && text->is_string() ? text->get<std::string>() : "";
}

// Numbered from 1: films("Mine", 5) runs from "Mine 1" to "Mine 5". The user's films and the
// backup's share ids 1 to 3, so the titles are what tells the two sets apart.
json films(const std::string& title, int count) {
    json out = json::array();
    for (int i = 1; i <= count; ++i)
        out.push_back({{"kind", "movie"}, {"id", i}, {"title", title + " " + std::to_string(i)}});
    return out;
}

// A backup of 3 favourites, 3 history entries, a live list and 5,000 resume positions.
std::string backup_text() {
    // Ids run from 10000 to 14999, clear of movies 1 and 2, whose positions belong to the user.
    json positions = json::array();
    for (int i = 0; i < 5000; ++i)
        positions.push_back(
            {{"kind", "movie"}, {"id", 10000 + i}, {"position", 60}, {"duration", 600}, {"updatedAt", 1}});
    // The extra braces after liveLists make it an array holding one object. Without them the id,
    // name and items would become the fields of a single object.
    json desktop{{"version", 1},
                 {"favorites", films("Backup", 3)},
                 {"history", films("Backup", 3)},
                 {"resumePositions", positions},
                 {"categoriesData",
                  {{"version", 1}, {"liveLists", {{{"id", 1}, {"name", "Backup"}, {"items", json::array()}}}}}}};
    return json{{"version", 4}, {"desktop", desktop}}.dump();
}

// One line per toast, as "title | message". A toast without a message still gives "title | ", so
// the separator is there in either case.
const std::string kToasts =
    "[...document.querySelectorAll('.app-toast')].map((t) => t.querySelector('.app-toast-title').textContent + ' | ' + "
    "(t.querySelector('.app-toast-message')?.textContent ?? '')).join('\\n')";

}  // namespace

TEST(BackupRestoreE2e, ARestoreThatCannotBeMadeWholeChangesNothingOrIsPutBackAtTheNextStart) {
    test::FakeProvider provider;
    auto started = E2eApp::start();
    ASSERT_TRUE(started) << started.error();
    auto& a = **started;
    in_french(a);
    ASSERT_EQ(sign_in_to_provider(a, provider.server(), provider.username(), provider.password()), "") << a.log();
    ASSERT_TRUE(a.close_sign_in_dialog());

    // The user's own data: favourites, history, two positions, a live list "Mine" and a renamed category.
    const std::string mine = films("Mine", 5).dump();
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"favorites.entries", mine},
                                     {"history.entries", mine},
                                     {"resume.movie.1", R"({"position":10,"duration":100})"},
                                     {"resume.movie.2", R"({"position":20,"duration":200})"}})
        ASSERT_TRUE(invoke(a, "storage_set", {{"key", key}, {"value", value}}));
    // The category's id is written as the string "3" because an object key must be one: with a
    // number, the library would build an array instead of an object.
    const json user_categories{{"version", 1},
                               {"live", {{"3", {{"hidden", false}, {"customName", "Renommée"}}}}},
                               {"liveLists", {{{"id", 1}, {"name", "Mine"}, {"items", json::array()}}}}};
    ASSERT_TRUE(invoke(a, "categories_replace_all", {{"data", user_categories}}));
    const fs::path settings_file = a.data_dir() / "settings.json";
    const fs::path categories_file = a.data_dir() / "categories.json";
    // The files are read as the reference only once the user's data is seen on disk. "Mine 5" is
    // the last title films("Mine", 5) makes.
    ASSERT_TRUE(wait_until([&] { return test::read_file(settings_file).find("Mine 5") != std::string::npos; }, 30s));
    const std::string settings_before = test::read_file(settings_file);
    const std::string categories_before = test::read_file(categories_file);
    auto settings_in_memory = [&] { return invoke(a, "storage_list", {{"prefix", ""}}); };

    // The settings file cannot be written: a folder stands in its place, so its rename fails.
    fs::rename(settings_file, a.data_dir() / "settings.json.saved");
    // Both levels are created at once, so settings.json becomes a folder with another inside. On
    // Linux, renaming a file over a folder fails with EISDIR, number 21, which is the reason
    // expected in the page's message below.
    fs::create_directories(settings_file / "in-the-way");
    open_backup_section(a);
    // Taken once the section is open and just before the restore, so that a difference found
    // afterwards comes from the restore and not from moving through the pages.
    const auto memory_before = settings_in_memory();
    ASSERT_TRUE(memory_before);
    // A script cannot fill the file chooser, so a DataTransfer supplies the list of files.
    // Assigning input.files fires no event, hence the change event sent by hand. The backup is
    // already JSON and is quoted once more to become a string literal.
    ASSERT_TRUE(
        a.eval("const input = document.getElementById('backup-file-input'); const files = new DataTransfer();"
               "files.items.add(new File([" +
               quoted(backup_text()) +
               "], 'zephyrix-backup.json', { type: 'application/json' })); input.files = files.files;"
               "input.dispatchEvent(new Event('change')); return true"));
    ASSERT_TRUE(a.wait_for("document.getElementById('backup-status').className === 'form-status error'", "main", 30s))
        << text_of(a, "document.getElementById('backup-status').textContent") << a.log();
    const std::string refusal = text_of(a, "document.getElementById('backup-status').textContent");
    // The start and the reason are checked apart, which leaves the rest of the text after "Rename
    // " free.
    EXPECT_TRUE(refusal.starts_with("Erreur restauration : " + settings_file.string() + " : Rename ")) << refusal;
    EXPECT_NE(refusal.find("Is a directory (os error 21)"), std::string::npos) << refusal;
    // The failed save is told once in a warning, with the file and the reason.
    ASSERT_TRUE(a.wait_for("document.querySelectorAll('.app-toast').length === 1"));
    EXPECT_NE(text_of(a, kToasts).find("Réglages non enregistrés | Impossible d'écrire " + settings_file.string()),
              std::string::npos)
        << text_of(a, kToasts);
    auto shot = a.screenshot("backup-restore-refused");
    EXPECT_TRUE(shot) << shot.error();
    // Memory is compared with the snapshot, the categories file byte for byte, and the settings
    // through the copy moved aside. No journal may remain either, or the next start would find a
    // restore to undo.
    EXPECT_EQ(settings_in_memory().value(), memory_before.value());
    EXPECT_EQ(test::read_file(categories_file), categories_before);
    EXPECT_EQ(test::read_file(a.data_dir() / "settings.json.saved"), settings_before);
    EXPECT_FALSE(fs::exists(a.data_dir() / "backup-restore.json"));
    // The folder has to go first: moving the saved file onto it would fail just as the program's
    // own rename did. It is not empty, hence remove_all.
    fs::remove_all(settings_file);
    fs::rename(a.data_dir() / "settings.json.saved", settings_file);
    ASSERT_EQ(a.quit(), 0);

    // The disk as a restore stopped after writing both files leaves it: the files kept before it, its
    // journal, and the backup's data in place.
    ASSERT_TRUE(fs::copy_file(settings_file, a.data_dir() / "settings.json.before-restore"));
    // Both copies are made before the live files are overwritten below, so they hold the "Mine"
    // data.
    ASSERT_TRUE(fs::copy_file(categories_file, a.data_dir() / "categories.json.before-restore"));
    test::write_file(a.data_dir() / "backup-restore.json", R"({"version":1,"categories":"kept"})");
    // Only the favourites are replaced; the history stays "Mine", so the favourites are what shows
    // whether the settings were put back. The entry is itself JSON text kept as a string, hence
    // one dump inside another.
    json backup_settings = json::parse(settings_before);
    backup_settings["favorites.entries"] = films("Backup", 3).dump();
    test::write_file(settings_file, backup_settings.dump());
    test::write_file(categories_file, R"({"version": 1, "liveLists": [{"id": 1, "name": "Backup", "items": []}]})");

    ASSERT_TRUE(a.start_again()) << a.log();
    // Exactly one toast is expected, so a second warning beside the notice would fail here.
    ASSERT_TRUE(a.wait_for("document.querySelectorAll('.app-toast').length === 1", "main", 30s)) << a.log();
    EXPECT_EQ(text_of(a, kToasts),
              "La dernière restauration n'a pas abouti | Le programme s'est arrêté pendant la restauration d'un "
              "backup. Tes données ont été remises comme avant cette restauration. Relance-la depuis Réglages › "
              "Sauvegarde / Restauration.");
    shot = a.screenshot("backup-restore-interrupted");
    EXPECT_TRUE(shot) << shot.error();
    // The stored value is a string of JSON, so it is compared with json(mine), a JSON string, and
    // not with an array of films.
    EXPECT_EQ(invoke(a, "storage_get", {{"key", "favorites.entries"}}).value(), json(mine));
    auto doc = invoke(a, "categories_get_all");
    ASSERT_TRUE(doc) << doc.error();
    // This asks the running program; the next line checks the file, where the renamed category
    // must be back too.
    EXPECT_EQ((*doc)["liveLists"][0]["name"], "Mine");
    EXPECT_EQ(test::read_file(categories_file), categories_before);
    EXPECT_FALSE(fs::exists(a.data_dir() / "backup-restore.json"));
    // Told once: the note is gone once the page has shown it.
    ASSERT_TRUE(
        a.wait_for("await window.__ZEPHYRIX__.invoke('storage_get', { key: 'backup.restore_interrupted' }) === null"));
    EXPECT_EQ(a.quit(), 0);
}
