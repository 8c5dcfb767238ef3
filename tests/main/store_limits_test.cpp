// Every store of the data folder, filled by its own writes up to the size its own reader takes:
// the next change is refused with a message that says so, the file stays as it was, and the
// store's reader still reads what was there. Stores whose limit can be chosen get a small one;
// the others are filled with few, large records so that the test stays quick.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "categories/categories.h"
#include "categories/document.h"
#include "credentials/memory_credential_store.h"
#include "custom_icons/custom_icons.h"
#include "recordings/index/recordings_index.h"
#include "recordings/scheduled_recordings.h"
#include "remote/auth.h"
#include "storage/settings_store.h"
#include "support/temp_dir.h"
#include "sync/sync_store.h"
#include "util/clock.h"
#include "util/runtime.h"
#include "util/state_file.h"
#include "watched/watched.h"

namespace zx {
namespace {

namespace fs = std::filesystem;

// One store in a data folder of its own.
struct Store {
    fs::path file;                           // the file the refused change must leave alone
    std::function<Result<void>()> fill;      // the store's own writes, up to its limit
    std::function<Result<void>()> grow;      // one more change
    std::function<std::string()> read_back;  // "" when the store's reader finds what `fill` wrote
};

struct Row {
    const char* name;
    size_t limit;
    std::function<Store(const fs::path& data, size_t limit)> make;
};

// A text of `n` bytes that JSON writes as it is.
std::string filler(size_t n) { return std::string(n, 'a'); }

// The length of one text of the store that makes its file `limit` bytes long, from the size
// `written` gives without it (each byte of the text adds one to the file).
size_t length_for(size_t limit, const std::function<size_t(size_t)>& written) { return limit - written(0); }

// The settings store saves on its runtime: the runtime stops before the store goes.
struct SettingsHeld {
    SettingsHeld(const fs::path& data, size_t limit)
        : runtime(Runtime::create(1, 1)), store(std::make_unique<SettingsStore>(*runtime, data, limit)) {}
    ~SettingsHeld() { runtime->stop_and_join(); }
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<SettingsStore> store;
};

Store settings_store(const fs::path& data, size_t limit) {
    auto held = std::make_shared<SettingsHeld>(data, limit);
    SettingsStore* store = held->store.get();
    Runtime* runtime = held->runtime.get();
    // "{", the member "a" on a line of its own, "}": the key, the quoted value and 13 bytes.
    const std::string value = filler(limit - 13);
    return Store{
        data / "settings.json",
        [held, store, value]() -> Result<void> {
            ZX_TRY_VOID(store->set("a", value));
            return store->flush();
        },
        [held, store] { return store->set("b", "x"); },
        [held, store, runtime, data, limit, value]() -> std::string {
            if (auto flushed = store->flush(); !flushed) return flushed.error();
            SettingsStore again(*runtime, data, limit);
            if (auto loaded = again.load(); !loaded) return loaded.error();
            return again.get("a") == value ? "" : "the value is not the one written";
        },
    };
}

Store categories_store(const fs::path& data, size_t limit) {
    auto clock = std::make_shared<ManualClock>();
    const CategoriesFolder folder{data, *clock, limit};
    auto doc = std::make_shared<CategoriesData>();
    doc->live_lists.push_back(LiveList{1, "Sport", std::nullopt, {LiveListItem{}}, false});
    const size_t n = length_for(limit, [&](size_t len) {
        doc->live_lists[0].items[0].extra = filler(len);
        return categories_serialize_pretty(*doc)->size();
    });
    doc->live_lists[0].items[0].extra = filler(n);
    return Store{
        data / "categories.json",
        [clock, folder, doc] { return categories_save(folder, *doc); },
        [clock, folder] {
            // A channel added to the list, as the list pages do.
            return categories_update(folder, [](CategoriesData& d) -> Result<bool> {
                LiveListItem item;
                item.stream_id = 2;
                item.extra = nlohmann::json{{"num", 2}};
                d.live_lists[0].items.push_back(item);
                return true;
            });
        },
        [clock, folder, doc]() -> std::string {
            return *categories_serialize_pretty(categories_load(folder)) == *categories_serialize_pretty(*doc)
                       ? ""
                       : "the document read is not the one written";
        },
    };
}

Store sync_store(const fs::path& data, size_t limit) {
    auto clock = std::make_shared<ManualClock>(1'700'000'000'000);
    auto service = std::make_shared<SyncStoreService>(data, *clock, limit);
    auto stored = std::make_shared<SyncStore>();
    const size_t n = length_for(limit, [&](size_t len) {
        stored->state.last_error_code = filler(len);
        return sync_store_serialize(*stored).size();
    });
    stored->state.last_error_code = filler(n);
    return Store{
        data / "sync.json",
        [clock, service, stored]() -> Result<void> {
            sync_store_lock(*service)->state.last_error_code = stored->state.last_error_code;
            return sync_store_save(*service);
        },
        [clock, service]() -> Result<void> {
            uint64_t change = 0;
            {
                auto lock = sync_store_lock(*service);
                lock->state.last_error_code->push_back('b');
                change = lock.change();
            }
            return sync_store_save(*service, change);
        },
        [clock, data, limit, stored]() -> std::string {
            SyncStoreService again(data, *clock, limit);
            auto read = sync_store_snapshot(again);
            if (!read) return read.error();
            return read->state.last_error_code == stored->state.last_error_code ? "" : "another store was read";
        },
    };
}

// The store of an account is written aside when another account signs in: neither that copy
// nor the new "sync.json" may pass the limit either.
Store sync_account_store(const fs::path& data, size_t limit) {
    auto clock = std::make_shared<ManualClock>(1'700'000'000'000);
    auto service = std::make_shared<SyncStoreService>(data, *clock, limit);
    auto code = std::make_shared<std::string>();
    return Store{
        data / "sync.json",
        [clock, service, code, limit]() -> Result<void> {
            ZX_TRY_VOID(sync_store_bind_account(*service, "alice"));
            {
                auto lock = sync_store_lock(*service);
                lock->state.last_error_code = "";
                const size_t base = sync_store_serialize(*lock).size();
                *code = filler(limit - base);
                lock->state.last_error_code = *code;
            }
            return sync_store_save(*service);
        },
        [clock, service]() -> Result<void> {
            // A change in memory not saved yet, then the other account signs in.
            sync_store_lock(*service)->state.last_error_code->push_back('b');
            return sync_store_bind_account(*service, "bob");
        },
        [clock, data, limit, code]() -> std::string {
            SyncStoreService again(data, *clock, limit);
            auto read = sync_store_snapshot(again);
            if (!read) return read.error();
            if (read->state.account_id != "alice" || read->state.last_error_code != *code)
                return "another store was read";
            // Every copy set aside reads too.
            for (const auto& e : fs::directory_iterator(data)) {
                if (!e.path().filename().string().starts_with(kSyncStoreAccountPrefix)) continue;
                StateFileText aside = state_file_read(e.path(), limit);
                if (aside.status != StateFileStatus::Read) return "the account's copy: " + aside.error;
                if (!sync_store_parse(aside.text)) return "the account's copy does not parse";
            }
            return "";
        },
    };
}

Store watched_store(const fs::path& data, size_t limit) {
    // Series of 5000 episodes of 64-byte ids, as many as the file holds; each id takes 74 bytes.
    auto marks = std::make_shared<WatchedData>();
    const auto id = [](size_t series, size_t n) {
        std::string s = std::to_string(series) + "-" + std::to_string(n);
        return s + std::string(kWatchedIdMaxBytes - s.size(), 'e');
    };
    const size_t series = limit / (kWatchedMaxEpisodesPerSeries * 74 + 100);
    for (size_t k = 0; k < series; ++k) {
        auto& ids = marks->episodes[std::string(60, 's') + std::to_string(k)];
        for (size_t n = 0; n < kWatchedMaxEpisodesPerSeries; ++n) ids.insert(ids.end(), id(k, n));
    }
    // Then one series with as many as the rest of the file holds.
    auto& ids = marks->episodes["last"];
    ids.insert(id(series, 0));
    const size_t room = (limit - watched_serialize(*marks).size()) / 74;
    for (size_t n = 1; n <= room; ++n) ids.insert(id(series, n));
    return Store{
        data / "watched.json",
        [data, marks] { return watched_save(data, *marks); },
        [data, series, id] { return watched_set_episode(data, "last", id(series + 1, 0), true, 1'700'000'000); },
        [data, marks]() -> std::string {
            return watched_load(data) == *marks ? "" : "the marks read are not the ones written";
        },
    };
}

Store recordings_store(const fs::path& data, size_t limit) {
    auto index = std::make_shared<RecordingsData>();
    RecordingSession session{"TF1_1700000000.ts", 1, "", 1'700'000'000, 60, "TF1_1700000000.ts", 1000};
    index->sessions.push_back(session);
    // The index is written with nlohmann's two-space form: measured once without the name.
    test::TempDir probe;
    (void)recordings_index_save(probe.path(), *index);
    index->sessions[0].channel_name = filler(limit - fs::file_size(probe / kRecordingsIndexName));
    return Store{
        data / kRecordingsIndexName,
        [data, index] { return recordings_index_save(data, *index); },
        [data] {
            return recordings_append_session(
                data, RecordingSession{"M6_1700000100.ts", 6, "M6", 1'700'000'100, 60, "M6_1700000100.ts", 1000});
        },
        [data, index]() -> std::string {
            if (auto problem = recordings_index_problem(data)) return problem->text;
            const RecordingsData read = recordings_index_load(data);
            return read.sessions.size() == 1 && read.sessions[0].channel_name == index->sessions[0].channel_name
                       ? ""
                       : "the index read is not the one written";
        },
    };
}

Store scheduled_store(const fs::path& data, size_t limit) {
    auto credentials = std::make_shared<MemoryCredentialStore>();
    const auto options = [data, credentials] {
        return ScheduledTable::Options{data, credentials.get(), [] { return int64_t{1'700'000'000}; }, {}};
    };
    auto table = std::make_shared<ScheduledTable>(options());
    ScheduledRecording entry;
    entry.id = "a";
    entry.channel_name = "TF1";
    entry.url = "http://provider.test/live/1.ts";
    entry.start_secs = 1'800'000'000;
    entry.end_secs = 1'800'003'600;
    auto title = std::make_shared<std::string>();
    return Store{
        data / kScheduledFileName,
        [table, entry, title, data, limit]() mutable -> Result<void> {
            table->load();
            table->put(entry);
            ZX_TRY_VOID(table->save());
            // The sealed address has a size of its own: measured, then the title fills the rest.
            *title = filler(limit - fs::file_size(data / kScheduledFileName));
            entry.program_title = *title;
            table->put(entry);
            return table->save();
        },
        [table, entry]() mutable -> Result<void> {
            entry.id = "b";
            entry.program_title = "Journal";
            const auto before = table->put(entry);
            auto saved = table->save();
            if (!saved) table->revert({{"b", before}});
            return saved;
        },
        [options, title]() -> std::string {
            ScheduledTable again(options());
            again.load();
            const auto entries = again.snapshot();
            return entries.size() == 1 && entries[0].program_title == *title ? ""
                                                                             : "the table read is not the one written";
        },
    };
}

Store remote_clients_store(const fs::path& data, size_t limit) {
    auto store = std::make_shared<ClientsStore>();
    store->path = data / kClientsFileName;
    RemoteClient client{"c_1", "Phone", std::string(64, '0'), 1'700'000'000, 1'700'000'000, ""};
    store->file.clients.push_back(client);
    store->file.clients[0].user_agent = filler(limit - remote_clients_text(store->file).size());
    return Store{
        store->path,
        [store, data]() -> Result<void> {
            fs::create_directories(data);
            return remote_clients_save(*store, 1'700'000'000);
        },
        [store]() -> Result<void> {
            store->file.clients.push_back(
                RemoteClient{"c_2", "Tablet", std::string(64, '1'), 1'700'000'100, 1'700'000'100, "Firefox"});
            return remote_clients_save(*store, 1'700'000'100);
        },
        [data, store]() -> std::string {
            auto read = remote_clients_load(data);
            if (!read) return read.error();
            return read->file.clients.size() == 1 &&
                           read->file.clients[0].user_agent == store->file.clients[0].user_agent
                       ? ""
                       : "the clients read are not the ones written";
        },
    };
}

Store custom_icons_store(const fs::path& data, size_t limit) {
    auto manifest = std::make_shared<Manifest>();
    manifest->icons["0123456789abcdef"] = ManifestEntry{"", 1'700'000'000'000};
    manifest->icons["0123456789abcdef"].name = filler(limit - custom_icons_manifest_serialize(*manifest).size());
    return Store{
        data / "custom-icons" / "manifest.json",
        [data, manifest]() -> Result<void> {
            return custom_icons_manifest_save(ZX_TRY(custom_icons_dir(data)), *manifest);
        },
        [data]() -> Result<void> {
            auto added = custom_icon_add(data, "Étoile", R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", 1);
            if (!added) return added.take_error();
            return {};
        },
        [data, manifest]() -> std::string {
            const fs::path dir = data / "custom-icons";
            auto read = custom_icons_manifest_load(dir);
            if (!read) return read.error();
            if (read->icons.size() != 1 || read->icons.begin()->second.name != manifest->icons.begin()->second.name)
                return "the manifest read is not the one written";
            // The refused icon's file went with it.
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().extension() == ".svg") return "an icon file no entry names: " + e.path().string();
            return "";
        },
    };
}

TEST(StoreLimits, TheChangePastTheReadersLimitIsRefusedAndTheFileStillReads) {
    const Row rows[] = {
        {"settings.json", 4096, settings_store},
        {"categories.json", 64 * 1024, categories_store},
        {"sync.json", 4096, sync_store},
        {"sync.json", 4096, sync_account_store},
        {"watched.json", kWatchedMaxBytes, watched_store},
        {"recordings.json", size_t{16} << 20, recordings_store},
        {"scheduled_recordings.json", size_t{16} << 20, scheduled_store},
        {"remote-clients.json", kClientsMaxBytes, remote_clients_store},
        {"manifest.json", size_t{4} << 20, custom_icons_store},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        const fs::path data = dir / "data";
        Store store = row.make(data, row.limit);
        const Result<void> filled_up = store.fill();
        if (!filled_up) {
            ADD_FAILURE() << "filling: " << filled_up.error();
            continue;
        }
        // Filled to the byte, or as near as records of its size allow.
        const auto filled = fs::file_size(store.file);
        EXPECT_LE(filled, row.limit);
        EXPECT_GT(filled, row.limit - 80);
        const std::string before = test::read_file(store.file);

        const Result<void> grown = store.grow();
        if (grown) {
            ADD_FAILURE() << "the change past the limit was taken";
            continue;
        }
        EXPECT_NE(grown.error().find(std::string(row.name) + " dépasserait " + std::to_string(row.limit) + " octets"),
                  std::string::npos)
            << grown.error();
        EXPECT_TRUE(test::read_file(store.file) == before) << "the file is as it was";
        EXPECT_EQ(store.read_back(), "");
    }
}

}  // namespace
}  // namespace zx
