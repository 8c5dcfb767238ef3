/*
 * Keeps text settings in memory and mirrors them to a JSON file. `load` fills the map, reads
 * answer from it, and changes edit it under `m_lock`, keep a running count of the bytes the
 * rendered file would take, and schedule a delayed save. Delayed saves and `flush` both end in
 * `write_now`, which renders the whole map and replaces the file. `write_now` holds the write lock
 * throughout and takes the path, map and state locks inside it, so code holding one of those must
 * not ask for the write lock.
 */
#include "storage/settings_store.h"

#include <fmt/format.h>
#include <algorithm>
#include <iostream>

#include "util/atomic_write.h"
#include "util/json.h"
#include "util/state_file.h"
#include "util/time.h"

namespace zx {

namespace fs = std::filesystem;

SettingsStore::SettingsStore(Runtime& runtime, fs::path data_dir, size_t max_bytes)
    : m_runtime(runtime), m_data_dir(std::move(data_dir)), m_max_bytes(max_bytes) {}

Result<fs::path> SettingsStore::path() {
    std::lock_guard lock(m_path_lock);
    // Set only after the directory exists, so a failed attempt is tried afresh on the next call.
    if (m_path) return *m_path;
    if (m_data_dir.empty()) return make_error("app_data_dir : dossier de données introuvable");
    std::error_code ec;
    fs::create_directories(m_data_dir, ec);
    if (ec) return make_error("Création répertoire config : " + ec.message());
    // Limits the directory to its owner. The outcome is not looked at, so a file system that
    // refuses the change does not stop the settings from working.
    fs::permissions(m_data_dir, fs::perms::owner_all, ec);
    m_path = m_data_dir / "settings.json";
    return *m_path;
}

Result<void> SettingsStore::load() {
    auto p = ZX_TRY(path());
    // A file that cannot be read or understood is put aside, never replaced by the next save.
    auto put_aside = [&](StateFileStatus status, const std::string& reason) -> Result<void> {
        {
            // The store goes on empty, with a count of 2 for the "{}" of an empty file. The inner
            // scope frees the lock before the file is moved.
            std::lock_guard lock(m_lock);
            m_map.clear();
            m_member_bytes.clear();
            m_file_bytes = 2;
        }
        const std::string problem = state_file_problem(p, status, reason);
        auto aside = state_file_set_aside(p, kSetAsideCorrupt, now_unix_secs());
        if (!aside) return make_error(fmt::format("{}, {}", problem, aside.error()));
        return make_error(fmt::format("{}, mis de côté sous {}", problem, path_display(aside->filename())));
    };
    StateFileJson file = state_file_read_json(p, m_max_bytes);
    if (file.status == StateFileStatus::Missing) return {};  // first start: no file yet
    if (file.status != StateFileStatus::Read) return put_aside(file.status, file.error);

    // Filled apart from `m_map`, so that a file refused halfway leaves none of its values in
    // memory.
    std::unordered_map<std::string, std::string> loaded;
    std::string problem;
    if (!file.doc.value.is_object()) {
        problem = "le fichier n'est pas un objet JSON";
    } else {
        for (auto& [k, v] : file.doc.value.items()) {
            // One value that is not a text refuses the whole file; the loop stops at the first
            // one, which the message names.
            if (!v.is_string()) {
                problem = fmt::format("la valeur de « {} » n'est pas un texte", k);
                break;
            }
            loaded[k] = v.get<std::string>();
        }
    }
    if (!problem.empty()) return put_aside(StateFileStatus::Invalid, problem);
    std::unordered_map<std::string, size_t> sizes;
    size_t file_bytes = 2;
    // Stores each member's size and adds it to the total in one step. The total is for the file as
    // `render` would write it, not for the spacing of the file just read.
    for (const auto& [k, v] : loaded) file_bytes += sizes[k] = member_bytes(k, v);
    std::lock_guard lock(m_lock);
    m_map = std::move(loaded);
    m_member_bytes = std::move(sizes);
    m_file_bytes = file_bytes;
    return {};
}

std::optional<std::string> SettingsStore::get(const std::string& key) const {
    std::lock_guard lock(m_lock);
    auto it = m_map.find(key);
    if (it == m_map.end()) return std::nullopt;
    // A copy made while the lock is held, so a later change cannot touch what the caller has.
    return it->second;
}

size_t SettingsStore::member_bytes(std::string_view key, std::string_view value) {
    // `render` writes "{\n", then "  <key>: <value>" joined by ",\n", then "\n}": with the "{}" of
    // an empty file counted once, each member takes its two texts and six bytes.
    std::string text;
    json_append_string(text, key);
    const size_t key_bytes = text.size();
    text.clear();
    json_append_string(text, value);
    // For key a with value 1 the quoted texts take 3 bytes each, so the member counts 3 + 3 + 6 =
    // 12 and a file holding just that member 2 + 12 = 14.
    return key_bytes + text.size() + 6;
}

Result<void> SettingsStore::set(const std::string& key, std::string value) {
    // Measured before the lock is taken, so other callers do not wait while a long value is
    // escaped.
    const size_t bytes = member_bytes(key, value);
    {
        std::lock_guard lock(m_lock);
        auto old = m_member_bytes.find(key);
        // The old member's bytes leave before the new ones count. With a limit of 100 and a file
        // of 90, growing a member from 30 to 45 gives 105 and is refused; with a file of 120,
        // shrinking one from 30 to 20 gives 110 and is taken.
        const size_t file_bytes = m_file_bytes - (old == m_member_bytes.end() ? 0 : old->second) + bytes;
        // A change that shrinks the file is always taken, even when a file written by hand was
        // larger already.
        if (file_bytes > m_max_bytes && file_bytes > m_file_bytes)
            return make_error(fmt::format("settings.json dépasserait {} octets : valeur refusée", m_max_bytes));
        m_map[key] = std::move(value);
        m_member_bytes[key] = bytes;
        m_file_bytes = file_bytes;
    }
    schedule_save();
    return {};
}

Result<void> SettingsStore::remove(const std::string& key) {
    {
        std::lock_guard lock(m_lock);
        m_map.erase(key);
        // The size entry goes together with the value, or the count would drift from what `render`
        // writes. An absent key changes nothing here, but a save is still scheduled.
        if (auto it = m_member_bytes.find(key); it != m_member_bytes.end()) {
            m_file_bytes -= it->second;
            m_member_bytes.erase(it);
        }
    }
    schedule_save();
    return {};
}

std::vector<std::pair<std::string, std::string>> SettingsStore::list(std::string_view prefix) const {
    std::vector<std::pair<std::string, std::string>> out;
    std::lock_guard lock(m_lock);
    // An empty prefix matches all keys. The order is that of the hash map, so callers must not
    // rely on it.
    for (const auto& [k, v] : m_map)
        if (k.size() >= prefix.size() && std::string_view(k).substr(0, prefix.size()) == prefix) out.emplace_back(k, v);
    return out;
}

// Makes all the changes under one lock or, on a refusal, none. A change without a value removes
// its key. The answer is itself a list of changes that undoes these when applied, and `bounded`
// false skips the size limit.
Result<std::vector<SettingsStore::Change>> SettingsStore::apply(const std::vector<Change>& changes, bool bounded) {
    std::vector<Change> before;
    before.reserve(changes.size());
    {
        std::lock_guard lock(m_lock);
        // Played first on the sizes alone, so that a refusal leaves the map as it was.
        std::unordered_map<std::string, size_t> sizes;
        // Sizes already played in this batch come before the stored ones, so a key changed twice
        // is counted from its latest size: 20 bytes set to 30 and then removed gives -20 + 30 -
        // 30, which is -20 in all.
        auto size_of = [&](const std::string& key) -> size_t {
            if (auto it = sizes.find(key); it != sizes.end()) return it->second;
            auto it = m_member_bytes.find(key);
            return it == m_member_bytes.end() ? 0 : it->second;
        };
        size_t file_bytes = m_file_bytes;
        for (const auto& [key, value] : changes) {
            const size_t bytes = value ? member_bytes(key, *value) : 0;
            const size_t next = file_bytes - size_of(key) + bytes;
            // Tested after each change, so order matters. With a limit of 100 and a file of 90,
            // adding 20 and then removing 40 is refused at 110, while removing first passes.
            if (bounded && next > m_max_bytes && next > file_bytes)
                return make_error(fmt::format("settings.json dépasserait {} octets : valeur refusée", m_max_bytes));
            sizes[key] = bytes;
            file_bytes = next;
        }
        for (const auto& [key, value] : changes) {
            auto it = m_map.find(key);
            // Looked up at each step, so the second change of a key records the value the first
            // one gave it. An absent key is recorded without a value, which means removal when
            // undone.
            before.emplace_back(key, it == m_map.end() ? std::nullopt : std::optional<std::string>(it->second));
            if (value) {
                m_map[key] = *value;
                m_member_bytes[key] = member_bytes(key, *value);
            } else if (it != m_map.end()) {
                m_map.erase(it);
                m_member_bytes.erase(key);
            }
        }
        m_file_bytes = file_bytes;
    }
    // Put back last first, a key changed twice ends with the value it had before the first.
    std::reverse(before.begin(), before.end());
    schedule_save();
    return before;
}

void SettingsStore::schedule_save() {
    // Each change starts its own task with its own number. Three quick changes give 1, 2 and 3;
    // after the delay the tasks of 1 and 2 see a newer number and stop, so one write covers all
    // three.
    uint64_t generation = ++m_generation;
    m_runtime.spawn(save_task(generation));
}

Task<void> SettingsStore::save_task(uint64_t generation) {
    co_await m_runtime.clock().sleep(kSaveDelay);
    if (m_generation.load() != generation) co_return;  // a later change has its own save
    // Writing blocks, so it leaves the coroutine's thread. The result is dropped because
    // `write_now` has already reported a failure. The task uses `this`, so the store must outlive
    // it.
    co_await m_runtime.run_blocking([this] { (void)write_now(); });
}

Result<void> SettingsStore::flush() {
    ++m_generation;  // pending delayed saves find a newer generation and skip
    // Runs on the caller's thread. A delayed save already past its check may still write, but the
    // write lock puts the two in turn and each renders the map as it then stands.
    return write_now();
}

void SettingsStore::set_save_state_hook(SaveStateHook hook) {
    // `write_now` calls the hook under this same lock, so the hook is not replaced during a call.
    std::lock_guard write_lock(m_write_lock);
    m_on_save_state = std::move(hook);
}

SettingsSaveState SettingsStore::save_state() const {
    // A lock apart from the write lock, so asking for the state does not wait for the disk.
    std::lock_guard lock(m_state_lock);
    return m_save_state;
}

json settings_save_state_json(const SettingsSaveState& state) {
    return json{{"seq", state.seq}, {"failing", state.failing}, {"file", state.file}, {"reason", state.reason}};
}

Result<void> SettingsStore::write_now() {
    std::lock_guard write_lock(m_write_lock);
    // The map stays in memory whatever happens here, and the next change or the quit writes it
    // whole again. Every failure is told, and so is the save that works after them: a warning the
    // user closed comes back while changes are still not saved, and goes once they are.
    auto tell = [this](bool failing, const std::string& file, const std::string& reason) {
        SettingsSaveState state;
        {
            std::lock_guard lock(m_state_lock);
            // The number goes up by one with each report, which lets a receiver tell a newer state
            // from an older one.
            m_save_state = SettingsSaveState{m_save_state.seq + 1, failing, file, reason};
            state = m_save_state;
        }
        // Called after the state lock is freed, so the hook may ask for `save_state`. The write
        // lock is still held, so it must not call `flush` or set another hook.
        if (m_on_save_state) m_on_save_state(state);
    };
    auto failing_before = [this] {
        std::lock_guard lock(m_state_lock);
        return m_save_state.failing;
    };
    auto failed = [&](const std::string& file, const std::string& reason) -> Result<void> {
        // Logged when a run of failures begins, while the hook hears of each one. Two failures
        // followed by two good saves give two log lines and three hook calls.
        if (!failing_before()) std::cerr << "[storage] " << file << " non enregistré : " << reason << std::endl;
        tell(true, file, reason);
        return make_error(fmt::format("{} : {}", file, reason));
    };
    auto p = path();
    if (!p) return failed("settings.json", p.error());
    std::string text;
    {
        // Held just while the text is made; the slow disk write below does not keep readers and
        // changes waiting.
        std::lock_guard lock(m_lock);
        text = render(m_map);
    }
    if (auto written = storage_write_atomic(*p, text); !written) return failed(path_display(*p), written.error());
    if (failing_before()) {
        std::cerr << "[storage] " << path_display(*p) << " enregistré de nouveau" << std::endl;
        tell(false, "", "");
    }
    return {};
}

std::string SettingsStore::render(const std::unordered_map<std::string, std::string>& map) {
    // This layout and the count in `member_bytes` must change together, or the size limit would be
    // checked against the wrong length.
    if (map.empty()) return "{}";
    std::string out;
    out.reserve(128);
    out += "{\n";
    bool first = true;
    for (const auto& [k, v] : map) {
        if (!first) out += ",\n";
        first = false;
        out += "  ";
        // With `replace`, bytes that are not valid UTF-8 become the replacement character instead
        // of making `dump` throw, so one bad text cannot stop the whole save.
        out += json(k).dump(-1, ' ', false, json::error_handler_t::replace);
        out += ": ";
        out += json(v).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    out += "\n}";
    return out;
}

bool settings_flag(const SettingsStore& store, const std::string& key) {
    auto v = store.get(key);
    // The match is exact: a missing key and texts such as "TRUE" or "yes" all read as false.
    return v && (*v == "1" || *v == "true");
}

}  // namespace zx
