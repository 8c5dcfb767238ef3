#pragma once
// The settings store: the program's one key/value store of user preferences and small page
// data, a map of strings kept in memory, loaded from "settings.json" at setup and written back
// whole 200 ms after the last change of a burst.
//
// Locks: m_lock guards the map and is held only for work in memory; m_path_lock guards the
// cached path and is never taken while m_lock is held; m_write_lock serialises renders and
// writes so that two saves never land out of order. The save generation is atomic.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"
#include "util/runtime.h"

namespace zx {

// The event that tells the pages where the settings saves stand (`settings_save_state_json`): sent
// at every failed save and at the first save that works after them.
inline constexpr const char* kSettingsSaveStateEvent = "settings-save-state";

// Where the saves of the settings file stand. `seq` grows with every state told, so that a page
// which both asks for the state and hears the event keeps the newer one.
struct SettingsSaveState {
    uint64_t seq = 0;
    bool failing = false;
    std::string file;    // the file the failed save was for (failing only)
    std::string reason;  // the system's reason (failing only)
};
// {"seq", "failing", "file", "reason"}; file and reason are empty while saves work.
json settings_save_state_json(const SettingsSaveState& state);

class SettingsStore {
public:
    static constexpr std::chrono::milliseconds kSaveDelay{200};
    // The largest settings file read.
    static constexpr size_t kSettingsMaxBytes = size_t{64} << 20;

    // `max_bytes`: the largest file `load` reads and `set` lets the store grow to.
    SettingsStore(Runtime& runtime, std::filesystem::path data_dir, size_t max_bytes = kSettingsMaxBytes);

    // Replaces the map with the file's object. A missing file leaves the map empty; a file that
    // is not a JSON object of strings leaves it empty too, after moving the file aside as
    // "settings.json.corrupt-<unix seconds>" so that the next save cannot destroy it. The error
    // says what happened, for setup's diagnostic line.
    Result<void> load();

    std::optional<std::string> get(const std::string& key) const;
    // Refuses, leaving the store as it was, a value that would make the file larger than
    // `max_bytes`: `load` could not read it back and every setting would be lost.
    Result<void> set(const std::string& key, std::string value);
    Result<void> remove(const std::string& key);
    // Every pair whose key begins with `prefix`, byte for byte.
    std::vector<std::pair<std::string, std::string>> list(std::string_view prefix) const;

    // The path of "settings.json"; the first successful call creates the folder.
    Result<std::filesystem::path> path();

    // One change of `apply`: the key and its new value, or no value to remove the key.
    using Change = std::pair<std::string, std::optional<std::string>>;
    // Makes every change at once, in order, or none of them: refused like `set` when one of them
    // would take the file past `max_bytes` and make it larger. Answers each changed key with the
    // value it had before (none when it was absent), so that the same call puts them back; a put back
    // (`bounded` false) is never refused, as the store held those values before.
    Result<std::vector<Change>> apply(const std::vector<Change>& changes, bool bounded = true);

    // Starts the delayed save and returns at once.
    void schedule_save();
    // Writes the map now and cancels any pending delayed save; used on every quit path and by
    // whoever must know that a change reached the disk. The error names the file and the system's
    // reason.
    Result<void> flush();

    // Told of every save that fails (each with the file and the system's reason: the next change
    // and the quit try again) and of the first save that works after them. A page that loads
    // later asks `save_state`, so that no failure is lost while nobody listens.
    using SaveStateHook = std::function<void(const SettingsSaveState& state)>;
    void set_save_state_hook(SaveStateHook hook);
    SettingsSaveState save_state() const;

    // The file text of a map: "{}" or one member per line, two spaces of indent.
    static std::string render(const std::unordered_map<std::string, std::string>& map);

private:
    // The bytes one member adds to the rendered file: indent, key, ": ", value, separator.
    static size_t member_bytes(std::string_view key, std::string_view value);
    Task<void> save_task(uint64_t generation);
    Result<void> write_now();

    Runtime& m_runtime;
    std::filesystem::path m_data_dir;
    size_t m_max_bytes;
    mutable std::mutex m_lock;  // guards m_map
    std::unordered_map<std::string, std::string> m_map;
    // The size of `render(m_map)`, kept with every change (guarded by m_lock): "{}" and the bytes
    // of each member, by key.
    size_t m_file_bytes = 2;
    std::unordered_map<std::string, size_t> m_member_bytes;
    std::mutex m_path_lock;  // guards m_path
    std::optional<std::filesystem::path> m_path;
    std::mutex m_write_lock;  // serialises render + write; guards m_on_save_state
    SaveStateHook m_on_save_state;
    // Guards m_save_state, apart from the write lock so that asking the state never waits for a
    // write; taken while m_write_lock is held, never the other way.
    mutable std::mutex m_state_lock;
    SettingsSaveState m_save_state;
    std::atomic<uint64_t> m_generation{0};
};

// Boolean preferences are text: "1" or "true" read as on; anything else, or absent, as off.
bool settings_flag(const SettingsStore& store, const std::string& key);

}  // namespace zx
