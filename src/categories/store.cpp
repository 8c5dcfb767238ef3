// The file of the category document: path, load, save, the lock held from read to write, and
// the copy kept aside of a file that cannot be read.

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>

#include "categories/categories.h"
#include "categories/document.h"
#include "util/app_paths.h"
#include "util/atomic_write.h"
#include "util/state_file.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

// Held by every operation from its read of the file to its write.
std::mutex& categories_lock() {
    static std::mutex lock;
    return lock;
}

struct Loaded {
    CategoriesData data;
    // Set when a file exists that loads as the empty document and no copy of it could be kept:
    // writing over it would lose the user's customisation for good.
    std::optional<std::string> unsafe_to_replace;
};

bool same_content(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    if (fs::file_size(path, ec) != bytes.size() || ec) return false;
    StateFileText other = state_file_read(path, bytes.size());
    return other.status == StateFileStatus::Read && other.text == bytes;
}

// Copies an unreadable document to "categories.json.corrupt-{seconds}" beside it, unless a copy
// with the same bytes is already there (the file stays unreadable until the next save, and each
// read would otherwise add a copy). Gives the name of a copy made now, nothing when one was there.
Result<std::optional<std::string>> keep_aside(const fs::path& path, std::string_view bytes, Clock& clock) {
    const fs::path dir = path.parent_path();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(kCategoriesCorruptPrefix) && entry.is_regular_file(ec) &&
            same_content(entry.path(), bytes))
            return std::optional<std::string>();
    }
    const std::string base = fmt::format("{}{}", kCategoriesCorruptPrefix, clock.now_unix_ms() / 1000);
    std::string name = base;
    for (int n = 2; fs::exists(dir / name, ec); ++n) name = fmt::format("{}-{}", base, n);
    ZX_TRY_VOID(storage_write_atomic(dir / name, bytes));
    return std::optional<std::string>(name);
}

Loaded load_unlocked(const CategoriesFolder& folder) {
    auto path = categories_file_path(folder.data_dir);
    if (!path) return {};
    StateFileText read = state_file_read(*path, folder.max_bytes);
    if (read.status == StateFileStatus::Missing) return {};
    if (read.status != StateFileStatus::Read) {
        // Nothing could be copied: the file stays, and no change may replace it.
        std::cerr << "[categories] load : " << kCategoriesFileName << " illisible (" << read.error << ")" << std::endl;
        return Loaded{{}, fmt::format("{} illisible : {}", kCategoriesFileName, read.error)};
    }
    const std::string& text = read.text;
    auto parsed = categories_parse(text);
    if (parsed) return Loaded{std::move(parsed.value()), std::nullopt};

    auto kept = keep_aside(*path, text, folder.clock);
    if (!kept) {
        std::cerr << "[categories] load : " << kCategoriesFileName << " invalide (" << parsed.error()
                  << "), copie impossible : " << kept.error() << std::endl;
        return Loaded{{}, fmt::format("{} invalide, copie impossible : {}", kCategoriesFileName, kept.error())};
    }
    if (*kept)
        std::cerr << "[categories] load : " << kCategoriesFileName << " invalide (" << parsed.error()
                  << "), document vide ; copie gardée dans \"" << **kept << "\"" << std::endl;
    return {};
}

Result<void> save_unlocked(const CategoriesFolder& folder, const CategoriesData& data) {
    auto path = ZX_TRY(categories_file_path(folder.data_dir));
    auto text = ZX_TRY(categories_serialize_pretty(data));
    // A larger file would load as the empty document: every customisation would be lost and
    // every later change refused.
    ZX_TRY_VOID(state_file_check_size(kCategoriesFileName, text.size(), folder.max_bytes));
    return storage_write_atomic(path, text);
}

}  // namespace

Result<fs::path> categories_file_path(const fs::path& data_dir) {
    if (data_dir.empty()) return make_error("App data dir : dossier de données de l'application inconnu");
    if (auto made = ensure_private_dir(data_dir); !made) return make_error("mkdir : " + made.error());
    return data_dir / kCategoriesFileName;
}

CategoriesData categories_load(const CategoriesFolder& folder) {
    std::lock_guard lock(categories_lock());
    return load_unlocked(folder).data;
}

Result<void> categories_save(const CategoriesFolder& folder, const CategoriesData& data) {
    std::lock_guard lock(categories_lock());
    return save_unlocked(folder, data);
}

bool categories_drop_protected_lists(CategoriesData& data) {
    const auto before = data.live_lists.size();
    std::erase_if(data.live_lists, [](const LiveList& list) { return list.is_protected; });
    return data.live_lists.size() != before;
}

CategoriesData categories_load_for_serving(const CategoriesFolder& folder) {
    std::lock_guard lock(categories_lock());
    Loaded loaded = load_unlocked(folder);
    if (categories_drop_protected_lists(loaded.data)) (void)save_unlocked(folder, loaded.data);
    return std::move(loaded.data);
}

Result<void> categories_update(const CategoriesFolder& folder, const CategoriesChange& change) {
    std::lock_guard lock(categories_lock());
    Loaded loaded = load_unlocked(folder);
    const bool write = ZX_TRY(change(loaded.data));
    if (!write) return {};
    if (loaded.unsafe_to_replace) return make_error(*loaded.unsafe_to_replace);
    return save_unlocked(folder, loaded.data);
}

Result<OverrideMap*> categories_kind_map(CategoriesData& data, std::string_view kind) {
    if (kind == kKindLive) return &data.live;
    if (kind == kKindMovie) return &data.movie;
    if (kind == kKindSeries) return &data.series;
    return make_error(fmt::format("Kind invalide : {}", kind));
}

Result<LiveList*> live_list_find(std::vector<LiveList>& lists, uint64_t id) {
    auto it = std::find_if(lists.begin(), lists.end(), [id](const LiveList& l) { return l.id == id; });
    if (it == lists.end()) return make_error(fmt::format("Liste introuvable : {}", id));
    return &*it;
}

}  // namespace zx
