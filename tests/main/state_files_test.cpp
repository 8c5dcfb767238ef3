// Every state file the program keeps, replaced by what a damaged disk, another program or a
// hostile hand may leave there: the load answers the default or a clear error without hanging
// or crashing, and the next save never writes over what could not be read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "categories/categories.h"
#include "credentials/memory_credential_store.h"
#include "custom_icons/custom_icons.h"
#include "ffmpeg/ffmpeg_manifest.h"
#include "guide/guide_store.h"
#include "player/compat.h"
#include "player/pip.h"
#include "recordings/index/recordings_index.h"
#include "recordings/scheduled_recordings.h"
#include "remote/auth.h"
#include "support/app_fixture.h"
#include "support/unprivileged.h"
#include "sync/sync_store.h"
#include "util/clock.h"
#include "watched/watched.h"
#include "window_bounds/window_bounds_commands.h"

namespace fs = std::filesystem;
using zx::test::read_file;
using zx::test::write_file;

namespace {

// What stands at the file's place.
enum class Kind { Text, Unreadable, Fifo, Directory };

// One way of spoiling a file. `text` stays null for the FIFO and the directory, which hold no text
// of their own, so it must be tested before it is called. Writing `const struct StateFile&` also
// declares that type, which is defined only below.
struct Damage {
    const char* name;
    Kind kind;
    // The file's text: from the file's own valid document, or its deeply nested one.
    std::function<std::string(const struct StateFile&)> text;
    // The word the settings store uses for it.
    const char* word;
};

// One row per state file. `valid` is never offered whole and readable: it is cut in half or
// stripped of its permissions, so an `exercise` that sees its content come back knows the load
// accepted damage.
struct StateFile {
    const char* name;  // under the data folder
    std::string valid;
    std::string invalid_utf8;
    std::string (*nested)(size_t depth);
    // Loads the file as the program does, then saves; "" when both behaved.
    std::function<std::string(const fs::path& data_dir, const Damage&)> exercise;
};

// Balanced, so the text is well-formed JSON and its depth is what strains a parser: `brackets(3)`
// is `[[[]]]`, and 100,000 levels make 200,000 bytes.
std::string brackets(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Here the nest hangs from a member of a list item instead of being the root, so a parser meets it
// inside an ordinary-looking document. Five levels are already open around it, which makes the
// full depth `depth + 5`.
std::string deep_item_extra(size_t depth) {
    return R"({"liveLists":[{"id":1,"name":"a","items":[{"streamId":5,"extra":)" + brackets(depth) + "}]}]}";
}

// Whether what was put there still exists somewhere under `dir`, whatever its name.
bool still_there(const fs::path& dir, Kind kind, const std::string& text) {
    // The whole tree is searched, because a load or save may rename or copy the damaged file
    // aside, and both count as keeping it.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // The type is taken without opening the entry or following a link, so a FIFO cannot block
        // the search.
        const auto type = fs::symlink_status(e.path()).type();
        if (kind == Kind::Fifo && type == fs::file_type::fifo) return true;
        // The data folder may hold other directories, such as the parent made for
        // `bin/ffmpeg-current.json`, so the one put there is recognised by the `inside` file it
        // contains.
        if (kind == Kind::Directory && type == fs::file_type::directory && fs::exists(e.path() / "inside")) return true;
        if ((kind == Kind::Text || kind == Kind::Unreadable) && type == fs::file_type::regular) {
            // A file left at mode 000 cannot be read back by its owner, so read permission is
            // added first. This alters the file on disk, which is why the search must come after
            // the exercise.
            if (kind == Kind::Unreadable) fs::permissions(e.path(), fs::perms::owner_read, fs::perm_options::add);
            // The bytes must match in full: a file that was rewritten, even to an equivalent
            // document, does not count.
            if (read_file(e.path()) == text) return true;
        }
    }
    return false;
}

// The table is built on the first call and shared by later ones. The lambdas capture nothing, so
// each exercise starts from the folder it is given. The invalid UTF-8 samples use ordinary
// literals because `\xff` would stay four plain characters inside a raw string.
const std::vector<StateFile>& state_files() {
    static const std::vector<StateFile> files = {
        {"settings.json", R"({"theme":"dark"})", "{\"theme\":\"\xff\"}", brackets,
         [](const fs::path& dir, const Damage& damage) -> std::string {
             auto runtime = zx::Runtime::create(1, 1);
             zx::SettingsStore store(*runtime, dir);
             auto loaded = store.load();
             std::string fault;
             // Unlike most rows, this store must report the damage as an error, and the message
             // must begin with the file name and the word, for example `settings.json invalide`. A
             // later flush fault is appended, so both can show in one run.
             if (loaded.ok())
                 fault = "loaded";
             else if (loaded.error().find(std::string("settings.json ") + damage.word) != 0)
                 fault = "message: " + loaded.error();
             (void)store.set("volume", "5");
             // The flush has to succeed even though the load failed; whether it spared the damaged
             // file is decided afterwards by `still_there`.
             if (auto flushed = store.flush(); !flushed) fault += " flush: " + flushed.error();
             // Stopped only once the flush has answered, since the store was built on this
             // runtime.
             runtime->stop_and_join();
             return fault;
         }},
        {"categories.json", R"({"live":{"1":{"hidden":true}}})", "{\"live\":{\"1\":{\"customName\":\"\xc3\x28\"}}}",
         deep_item_extra,
         [](const fs::path& dir, const Damage& damage) -> std::string {
             zx::ManualClock clock;
             zx::CategoriesFolder folder{dir, clock};
             // Loading for serving has no error to check here: damage must simply show as an empty
             // `live`.
             if (!zx::categories_load_for_serving(folder).live.empty()) return "loaded";
             auto changed = zx::categories_update(folder, [](zx::CategoriesData&) -> zx::Result<bool> { return true; });
             // A file that cannot be read refuses every change; one that reads but is invalid is
             // copied aside and replaced.
             const bool unreadable = damage.word == std::string("illisible");
             // Equality is the faulty case. With mode 000, `unreadable` is true and an accepted
             // change is wrong; with a file cut short it is false and a refused change is wrong.
             if (changed.ok() == unreadable) return "change answered " + (changed.ok() ? "ok" : changed.error());
             if (unreadable && changed.error().find("categories.json illisible") != 0)
                 return "message: " + changed.error();
             return "";
         }},
        {"window-bounds.json", R"({"x":1,"y":2,"width":800,"height":600,"maximized":false,"fullscreen":false})",
         "{\"x\":1,\"y\":2,\"width\":800,\"height\":600,\"maximized\":false,\"fullscreen\":\"\xff\"}", brackets,
         [](const fs::path& dir, const Damage&) -> std::string {
             zx::test::AppFixture f({zx::register_window_bounds_commands});
             // The fixture has its own paths, so the data folder must be redirected before the
             // first command is invoked.
             f.app.paths.data_dir = dir;
             auto restored = f.invoke("app_restore_window_bounds");
             // Damage must look like having no saved bounds: a successful answer holding null, not
             // an error.
             if (!restored.ok || !restored.value.is_null()) return "restore: " + restored.value.dump() + restored.error;
             auto saved =
                 f.invoke("app_save_window_bounds",
                          R"({"bounds":{"x":5,"y":5,"width":900,"height":700,"maximized":false,"fullscreen":false}})");
             return saved.ok ? "" : "save: " + saved.error;
         }},
        {"pip-state.json", R"({"x":10,"y":10,"w":640,"h":360})",
         "{\"x\":10,\"y\":10,\"w\":640,\"h\":360,\"z\":\"\xff\"}", brackets,
         [](const fs::path& dir, const Damage&) -> std::string {
             zx::PipStateFile file(dir);
             // The load must yield nothing, and the save that follows must still succeed on the
             // same object.
             if (file.load(1'700'000'000)) return "loaded";
             auto saved = file.save({20, 20, 640, 360});
             return saved.ok() ? "" : "save: " + saved.error();
         }},
        {"compat.json", R"({"hwdecDisabled":true,"userAgentPreset":"vlc"})",
         "{\"hwdecDisabled\":true,\"userAgentPreset\":\"\xff\"}", brackets,
         [](const fs::path& dir, const Damage&) -> std::string {
             zx::CompatSettings compat(dir);
             compat.load();
             // The valid document sets this flag to true, so finding it true means the damaged
             // file was believed.
             if (compat.get().hwdec_disabled) return "loaded";
             compat.set_hwdec_disabled(false);
             auto saved = compat.save();
             return saved.ok() ? "" : "save: " + saved.error();
         }},
        {"recordings.json", R"({"version":1,"sessions":[{"id":"p1","channelName":"TF1","fileName":"a.ts"}]})",
         "{\"version\":1,\"sessions\":[{\"fileName\":\"\xff\"}]}", brackets,
         [](const fs::path& dir, const Damage&) -> std::string {
             // An index that cannot be copied aside is not replaced: the append answers an error.
             (void)zx::recordings_append_session(dir,
                                                 zx::RecordingSession{"r1", 1, "TF1", 1'700'000'000, 60.0, "b.ts", 10});
             // Either answer from the append is accepted, so this row rests on `still_there`
             // alone.
             return "";
         }},
        {"custom-icons/manifest.json", R"({"icons":{}})", "{\"icons\":{},\"x\":\"\xff\"}", brackets,
         [](const fs::path& dir, const Damage&) -> std::string {
             if (zx::custom_icons_manifest_load(dir / "custom-icons").ok()) return "loaded";
             auto added = zx::custom_icon_add(dir, "Étoile", R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", 1);
             // The test is reversed here: adding an icon must fail while the manifest cannot be
             // loaded, so success is the fault.
             return added.ok() ? "an icon was added over the manifest" : "";
         }},
        {"epg-cache.json", R"({"server":"http://p","fetched_at":1700000000,"programs_by_channel":{}})",
         "{\"server\":\"http://p\xff\",\"fetched_at\":1700000000,\"programs_by_channel\":{}}", brackets,
         [](const fs::path& dir, const Damage&) -> std::string {
             zx::ManualClock clock;
             zx::GuideStore guide(dir, clock);
             auto opened = guide.open_for_server("http://p");
             // Opening must succeed whatever stands at the cache's place; a damaged cache is no
             // reason to refuse the guide.
             return opened.ok() ? "" : "open: " + opened.error();
         }},
        {"remote-clients.json",
         R"({"version":1,"clients":[{"id":"c1","name":"Phone","token":"00","paired_at":1,"last_seen":2}]})",
         "{\"version\":1,\"clients\":[{\"id\":\"c1\",\"name\":\"\xff\",\"token\":\"00\",\"paired_at\":1,"
         "\"last_seen\":2}]}",
         brackets,
         [](const fs::path& dir, const Damage&) -> std::string {
             // One that cannot be read keeps the remote off with a clear error; one that reads but
             // is not a list of clients is copied aside by the next save.
             auto loaded = zx::remote_clients_load(dir);
             // The error path ends here without a save, and passes only if the message starts with
             // this exact prefix.
             if (!loaded) return loaded.error().starts_with("Lecture remote-clients.json : ") ? "" : loaded.error();
             if (!loaded->file.clients.empty()) return "loaded";
             zx::ClientsStore store;
             store.path = dir / zx::kClientsFileName;
             // What the load learned about the bad file is handed to the store, because the save
             // receives only the store and the time.
             store.keep_aside = std::move(loaded->unreadable);
             auto saved = zx::remote_clients_save(store, 1'700'000'000);
             return saved.ok() ? "" : "save: " + saved.error();
         }},
        {"watched.json", R"({"version":1,"episodes":{"s1":["e1"]}})",
         "{\"version\":1,\"episodes\":{\"s1\":[\"\xff\"]}}", brackets,
         [](const fs::path& dir, const Damage&) -> std::string {
             if (!zx::watched_load(dir).episodes.empty()) return "loaded";
             // The series and episode differ from the `s1` and `e1` of the valid document, so this
             // is a new mark and not a repeat of one.
             auto marked = zx::watched_set_episode(dir, "s2", "e2", true, 1'700'000'000);
             return marked.ok() ? "" : "mark: " + marked.error();
         }},
        {"sync.json", R"({"version":1,"tvLastChannel":{"channel_id":"7","updated_at":5}})",
         "{\"version\":1,\"tvLastChannel\":{\"channel_id\":\"\xff\",\"updated_at\":5}}", brackets,
         [](const fs::path& dir, const Damage&) -> std::string {
             // One that can never be used, whether it reads or not, is moved aside and the empty
             // store written at once: the account server holds the records.
             zx::ManualClock clock;
             zx::SyncStoreService service(dir, clock);
             auto loaded = zx::sync_store_load(service);
             if (!loaded.ok()) return "load answered " + loaded.error();
             if (zx::sync_store_snapshot(service).value().tv_last_channel) return "loaded";
             uint64_t change = 0;
             {
                 // The inner block limits the lifetime of the locked handle: it is gone before the
                 // save is called, and only the change number leaves the block.
                 auto store = zx::sync_store_lock(service);
                 store->state.share_enabled = false;
                 change = store.change();
             }
             auto saved = zx::sync_store_save(service, change);
             return saved.ok() ? "" : "save: " + saved.error();
         }},
        {"scheduled_recordings.json", R"({"version":1,"items":{"a":{"id":"a","channelName":"Arte"}}})",
         "{\"version\":1,\"items\":{\"a\":{\"id\":\"a\",\"channelName\":\"\xff\"}}}", brackets,
         [](const fs::path& dir, const Damage&) -> std::string {
             zx::MemoryCredentialStore credentials;
             // The clock is fixed at 1,700,000,000, so the entry below starts 600 seconds ahead
             // and lasts 3,000 seconds. The credential store is declared first because the table
             // keeps a pointer to it and must be destroyed before it.
             zx::ScheduledTable table({dir, &credentials, [] { return int64_t{1'700'000'000}; }, {}});
             table.load();
             if (!table.snapshot().empty()) return "loaded";
             zx::ScheduledRecording entry;
             entry.id = "b";
             entry.channel_name = "TF1";
             entry.url = "http://127.0.0.1:9/live/u/p/1.ts";
             entry.start_secs = 1'700'000'600;
             entry.end_secs = 1'700'003'600;
             table.put(entry);
             auto saved = table.save();
             return saved.ok() ? "" : "save: " + saved.error();
         }},
        {"bin/ffmpeg-current.json", R"({"version":"6.1","exePath":"/usr/bin/ffmpeg"})",
         "{\"version\":\"6.1\",\"exePath\":\"/usr/bin/\xff\"}", brackets,
         [](const fs::path& dir, const Damage&) -> std::string {
             // Read as "no ffmpeg installed", without waiting on what stands there.
             return zx::ffmpeg_manifest_read(dir) ? "loaded" : "";
         }},
    };
    return files;
}

}  // namespace

// Runs every damage against every file, 13 files by 7 damages, or 91 cases. Each case yields a
// fault text, and an empty one means it passed.
TEST(StateFiles, DamagedFilesLoadAsDefaultsAndAreNeverSavedOver) {
    // `illisible` marks what cannot be read at all and `invalide` what reads but does not parse.
    // The 10 MB case is 10,485,760 brackets that never close. Cutting `{"theme":"dark"}` short
    // keeps 8 of its 16 characters, `{"theme"`.
    const std::vector<Damage> damages = {
        {"nested 100,000 deep", Kind::Text, [](const StateFile& f) { return f.nested(100'000); }, "invalide"},
        {"10 MB of '['", Kind::Text, [](const StateFile&) { return std::string(10 << 20, '['); }, "invalide"},
        {"a FIFO", Kind::Fifo, nullptr, "illisible"},
        {"a directory", Kind::Directory, nullptr, "illisible"},
        {"mode 000", Kind::Unreadable, [](const StateFile& f) { return f.valid; }, "illisible"},
        {"invalid UTF-8", Kind::Text, [](const StateFile& f) { return f.invalid_utf8; }, "invalide"},
        {"cut short", Kind::Text, [](const StateFile& f) { return f.valid.substr(0, f.valid.size() / 2); }, "invalide"},
    };
    for (const auto& file : state_files()) {
        for (const auto& damage : damages) {
            // Root ignores permission bits, so mode 000 would change nothing for it; the case
            // therefore runs as an ordinary user. Faults come back as a string and are asserted
            // outside the callback.
            const std::string outcome = zx::test::as_unprivileged_user([&]() -> std::string {
                // Each case gets a fresh folder, created inside the callback so that it belongs to
                // the user who runs it.
                zx::test::TempDir dir;
                const fs::path data = dir / "data";
                const fs::path path = data / file.name;
                fs::create_directories(path.parent_path());
                // For a FIFO or a directory this stays empty, and `still_there` then goes by type
                // and never compares it.
                const std::string text = damage.text ? damage.text(file) : "";
                // Nobody ever writes to this FIFO, so a plain blocking open for reading would wait
                // forever; a load has to notice the type or open it without blocking.
                if (damage.kind == Kind::Fifo && ::mkfifo(path.c_str(), 0600) != 0) return "mkfifo";
                if (damage.kind == Kind::Directory) write_file(path / "inside", "x");
                if (damage.kind == Kind::Text || damage.kind == Kind::Unreadable) write_file(path, text);
                // Permissions are removed only after the text is written, since the write itself
                // needs them.
                if (damage.kind == Kind::Unreadable) fs::permissions(path, fs::perms::none);
                std::string fault = file.exercise(data, damage);
                // Checked even when the exercise already found a fault, so one message can report
                // both a wrong answer and a lost file.
                if (!still_there(data, damage.kind, text)) fault += " ; overwritten";
                return fault;
            });
            // `EXPECT_EQ` lets the remaining cases run after a failure, and the message names the
            // file and the damage.
            EXPECT_EQ(outcome, "") << file.name << " × " << damage.name;
        }
    }
}
