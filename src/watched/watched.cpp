/*
 * Keeps the episodes marked as watched, grouped by series, in one JSON file under a data
 * directory. Each changing command checks its arguments, then hands a lambda to `watched_change`,
 * which takes the lock, reads the store, lets the lambda edit the copy in memory, turns it into
 * text and writes that back. The lambdas may therefore return an error halfway through an edit:
 * the copy is thrown away and the disk is untouched. Reading is lenient and reports damage beside
 * the data instead of failing.
 */
#include "watched/watched.h"

#include <fmt/format.h>

#include <iostream>
#include <mutex>

#include "util/atomic_write.h"
#include "util/state_file.h"

namespace zx {
namespace {

// Held by each changing command from its read to the end of its write.
std::mutex g_watched_change_lock;

struct WatchedRead {
    WatchedData data;
    // The file exists but did not read as a store: it is set aside before a save replaces it.
    bool damaged = false;
    // Filled whenever `damaged` is set; `watched_change` logs it when it replaces the file.
    std::string problem;
};

WatchedRead watched_read(const std::filesystem::path& data_dir) {
    WatchedRead out;
    StateFileJson file = state_file_read_json(data_dir / kWatchedFileName, kWatchedMaxBytes);
    // No file yet is the normal first run: an empty store, not a damaged one, so nothing is set
    // aside later.
    if (file.status == StateFileStatus::Missing) return out;
    if (file.status != StateFileStatus::Read) {
        out.damaged = true;
        out.problem = state_file_problem(data_dir / kWatchedFileName, file.status, file.error);
        return out;
    }
    const json& doc = file.doc.value;
    if (!doc.is_object() || file.doc.duplicated_under.count("version") || file.doc.duplicated_under.count("")) {
        out.damaged = true;
        out.problem = state_file_problem(data_dir / kWatchedFileName, StateFileStatus::Invalid, "not a watched store");
        return out;
    }
    // A version that is absent, negative, fractional or too large leaves the default of
    // `WatchedData`. Without the upper bound the cast would wrap: 4294967296 would read as 0.
    if (auto v = doc.find("version"); v != doc.end() && v->is_number_unsigned() && v->get<uint64_t>() <= UINT32_MAX)
        out.data.version = static_cast<uint32_t>(v->get<uint64_t>());
    auto episodes = doc.find("episodes");
    if (episodes == doc.end()) return out;
    if (!episodes->is_object()) {
        // Marks of another shape are not ours to drop: the next save keeps a copy first.
        out.damaged = true;
        out.problem =
            state_file_problem(data_dir / kWatchedFileName, StateFileStatus::Invalid, "episodes is not an object");
        return out;
    }
    for (const auto& [series, ids] : episodes->items()) {
        if (!ids.is_array()) continue;
        // The entry is made before its ids are read, so a series with an empty array keeps its
        // place. An id listed twice counts once, since the marks are a set.
        std::set<std::string>& marks = out.data.episodes[series];
        for (const json& id : ids)
            if (id.is_string()) marks.insert(id.get<std::string>());
    }
    return out;
}

// The text to write, refused when the reader would not take it back: every mark after it would
// find the file unreadable and start again from nothing.
Result<std::string> watched_file_text(const WatchedData& data) {
    std::string text;
    // `dump` throws on a string that is not UTF-8, and `watched_check_id` looks at length alone,
    // so such an id gets this far and becomes an ordinary error here, before anything is written.
    try {
        text = watched_serialize(data);
    } catch (const std::exception& e) {
        return make_error(std::string("Sérialisation : ") + e.what());
    }
    ZX_TRY_VOID(state_file_check_size(kWatchedFileName, text.size(), kWatchedMaxBytes));
    return text;
}

Result<void> watched_write(const std::filesystem::path& data_dir, std::string_view text) {
    std::error_code ec;
    // A directory that already exists is no error and leaves `ec` clear.
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return make_error("mkdir : " + ec.message());
    return storage_write_atomic(data_dir / kWatchedFileName, text);
}

// Loads under the caller's hold of the change lock; `change` decides and may refuse; the file
// is written only when it accepts.
template <typename Change>
Result<void> watched_change(const std::filesystem::path& data_dir, int64_t now_secs, Change change) {
    // Without the lock, two commands could read the same store and the later write would lose the
    // marks of the earlier one. The mutex is not recursive: `change` must not call another
    // changing command.
    std::lock_guard hold(g_watched_change_lock);
    WatchedRead read = watched_read(data_dir);
    ZX_TRY_VOID(change(read.data));
    // A refused change leaves everything as it was, the damaged file too.
    const std::string text = ZX_TRY(watched_file_text(read.data));
    // At most the version survives from a damaged file, so the write below starts the marks again
    // from this change alone.
    if (read.damaged) {
        auto aside = state_file_set_aside(data_dir / kWatchedFileName, kSetAsideCorrupt, now_secs);
        if (aside)
            std::cerr << "[watched] " << read.problem << " : copie gardée sous " << aside.value().filename().string()
                      << std::endl;
        else
            std::cerr << "[watched] " << read.problem << " : copie impossible (" << aside.error() << ")" << std::endl;
    }
    return watched_write(data_dir, text);
}

// Call this before `episodes[series_id]`: that would create the entry, and the series would then
// pass as known. At the limit, a series already in the store is still accepted.
Result<void> check_new_series(const WatchedData& data, const std::string& series_id) {
    if (data.episodes.size() >= kWatchedMaxSeries && !data.episodes.count(series_id))
        return make_error("Trop de séries dans watched : > 10000");
    return {};
}

}  // namespace

// A damaged file gives no marks, just as a missing one does; its problem is dropped here.
WatchedData watched_load(const std::filesystem::path& data_dir) { return watched_read(data_dir).data; }

// The length is in bytes, not letters: with a limit of 64, 33 letters of two bytes each make 66
// and are refused.
Result<void> watched_check_id(std::string_view name, std::string_view id) {
    if (id.empty()) return make_error(fmt::format("{} vide", name));
    if (id.size() > kWatchedIdMaxBytes) return make_error(fmt::format("{} trop long ({} > 64)", name, id.size()));
    return {};
}

std::string watched_serialize(const WatchedData& data) {
    std::string out = fmt::format("{{\n  \"version\": {},\n  \"episodes\": ", data.version);
    if (data.episodes.empty()) {
        out += "{}\n}";
        return out;
    }
    out += "{";
    bool first_series = true;
    for (const auto& [series, ids] : data.episodes) {
        out += first_series ? "\n    " : ",\n    ";
        first_series = false;
        // Going through `json` quotes and escapes the id, so a quotation mark inside it cannot end
        // the string early.
        out += json(series).dump() + ": ";
        if (ids.empty()) {
            out += "[]";
            continue;
        }
        out += "[";
        bool first_id = true;
        for (const std::string& id : ids) {
            out += first_id ? "\n      " : ",\n      ";
            first_id = false;
            out += json(id).dump();
        }
        out += "\n    ]";
    }
    out += "\n  }\n}";
    return out;
}

Result<void> watched_save(const std::filesystem::path& data_dir, const WatchedData& data) {
    return watched_write(data_dir, ZX_TRY(watched_file_text(data)));
}

Result<void> watched_set_episode(const std::filesystem::path& data_dir, const std::string& series_id,
                                 const std::string& episode_id, bool watched, int64_t now_secs) {
    ZX_TRY_VOID(watched_check_id("series_id", series_id));
    ZX_TRY_VOID(watched_check_id("episode_id", episode_id));
    return watched_change(data_dir, now_secs, [&](WatchedData& data) -> Result<void> {
        if (watched) ZX_TRY_VOID(check_new_series(data, series_id));
        // For a series not in the store this creates an empty entry; when unmarking, the empty
        // check below removes it again.
        std::set<std::string>& ids = data.episodes[series_id];
        if (watched) {
            // Marking an episode already in the set does not make it grow, so it is accepted even
            // at the limit.
            if (ids.size() >= kWatchedMaxEpisodesPerSeries && !ids.count(episode_id))
                return make_error("Trop d'épisodes vus pour cette série : > 5000");
            ids.insert(episode_id);
        } else {
            ids.erase(episode_id);
            if (ids.empty()) data.episodes.erase(series_id);
        }
        return {};
    });
}

Result<void> watched_set_bulk(const std::filesystem::path& data_dir, const std::string& series_id,
                              const std::vector<std::string>& episode_ids, bool watched, int64_t now_secs) {
    ZX_TRY_VOID(watched_check_id("series_id", series_id));
    // Counts the list as sent, repeats included, before the store is read.
    if (episode_ids.size() > kWatchedMaxBulk)
        return make_error(fmt::format("Trop d'épisodes dans le bulk : {} > 5000", episode_ids.size()));
    for (const std::string& id : episode_ids) ZX_TRY_VOID(watched_check_id("episode_id", id));
    return watched_change(data_dir, now_secs, [&](WatchedData& data) -> Result<void> {
        if (watched) {
            ZX_TRY_VOID(check_new_series(data, series_id));
            std::set<std::string>& ids = data.episodes[series_id];
            ids.insert(episode_ids.begin(), episode_ids.end());
            // Checked after the insert because only the merged set gives the true count: with a
            // limit of 5000, 4990 marks plus 20 ids of which 10 are already there make 5000 and
            // pass.
            if (ids.size() > kWatchedMaxEpisodesPerSeries)
                return make_error(fmt::format("Trop d'épisodes vus pour cette série : {} > 5000", ids.size()));
            return {};
        }
        // `find` rather than `[]`, so that unmarking in an unknown series adds no entry.
        if (auto it = data.episodes.find(series_id); it != data.episodes.end()) {
            for (const std::string& id : episode_ids) it->second.erase(id);
            if (it->second.empty()) data.episodes.erase(it);
        }
        return {};
    });
}

Result<void> watched_clear_series(const std::filesystem::path& data_dir, const std::string& series_id,
                                  int64_t now_secs) {
    ZX_TRY_VOID(watched_check_id("series_id", series_id));
    return watched_change(data_dir, now_secs, [&](WatchedData& data) -> Result<void> {
        // Clearing a series without marks succeeds too, and the file is still written.
        data.episodes.erase(series_id);
        return {};
    });
}

}  // namespace zx
