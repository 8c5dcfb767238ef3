#pragma once
// The user's customisation of the provider catalogue, kept as one document ("categories.json"
// in the data folder): category overrides and order per kind, title clean settings, live rename
// rules, the user's live lists, hidden live streams and the live stream order.
//
// Nothing is kept in memory between operations: each one reads the file, and a change writes
// the whole document back through `storage_write_atomic`.
//
// Lock: one process-wide lock is held by every operation here from its read of the file to its
// write, so two changes at once never lose one another and a reader never sees a document that
// a concurrent prune is rewriting. The operations block on the file: run them on the runtime's
// blocking pool.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/clock.h"
#include "util/result.h"
#include "xtream/xtream_catalogue.h"

namespace zx {

// Hash maps keyed by text that can be looked up with a string_view.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

struct CategoryOverride {
    bool hidden = false;
    std::string custom_name;  // empty: no custom name
};
using OverrideMap = TextMap<CategoryOverride>;

struct CleanSettings {
    bool auto_movies = false;
    bool auto_series = false;
    bool auto_episodes = false;
    std::vector<std::string> extra_paren;
    std::vector<std::string> extra_bare;
};

struct RenameRule {
    std::string affix;
    std::string type;  // "prefix" or "suffix"; other texts are kept but never applied
};

struct LiveListItem {
    uint64_t stream_id = 0;
    std::string name;
    std::optional<std::string> stream_icon;
    std::optional<std::string> container_extension;
    std::optional<std::string> epg_channel_id;
    // The provider's stream object as the pages passed it. A sorted map, so that its members
    // are written in byte order of their keys.
    nlohmann::json extra;
};

struct LiveList {
    uint64_t id = 0;
    std::string name;
    std::optional<std::string> icon;
    std::vector<LiveListItem> items;
    // Lists that carry this flag are removed by every serving load and every whole replace.
    bool is_protected = false;
};

// Kinds of catalogue: "live", "movie", "series", compared byte for byte.
inline constexpr std::string_view kKindLive = "live";
inline constexpr std::string_view kKindMovie = "movie";
inline constexpr std::string_view kKindSeries = "series";

struct CategoriesData {
    uint32_t version = 1;
    OverrideMap live;
    OverrideMap movie;
    OverrideMap series;
    CleanSettings clean;
    TextMap<std::vector<RenameRule>> live_rename_rules;  // by live category id
    TextMap<std::vector<std::string>> order;             // by kind: category ids in the user's order
    std::vector<LiveList> live_lists;                    // in display order
    TextMap<std::vector<uint64_t>> hidden_streams;       // by live category id
    TextMap<std::vector<uint64_t>> live_stream_order;    // by live category id
};

// The largest document read: far above any user's customisation.
inline constexpr size_t kCategoriesMaxBytes = size_t{64} << 20;

// Where the document lives, the clock that dates a kept-aside copy of an unreadable file, and
// the largest file read, which no save may pass.
struct CategoriesFolder {
    std::filesystem::path data_dir;
    Clock& clock;
    size_t max_bytes = kCategoriesMaxBytes;
};

inline constexpr std::string_view kCategoriesFileName = "categories.json";
// An unreadable document is copied under this prefix followed by the Unix time in seconds.
inline constexpr std::string_view kCategoriesCorruptPrefix = "categories.json.corrupt-";

// The path of "categories.json"; creates the data folder. Errors: "App data dir : ...",
// "mkdir : ...".
Result<std::filesystem::path> categories_file_path(const std::filesystem::path& data_dir);

// The stored document; a missing, unreadable or invalid file gives the empty document. An
// invalid file is first copied aside (once per distinct content) with a diagnostic line.
CategoriesData categories_load(const CategoriesFolder& folder);

// Writes the whole document. Errors: those of `categories_file_path`, "Sérialisation : ...",
// and those of `storage_write_atomic`.
Result<void> categories_save(const CategoriesFolder& folder, const CategoriesData& data);

// Removes the protected lists; true when one was removed.
bool categories_drop_protected_lists(CategoriesData& data);

// The document without protected lists for the readers (commands that answer it, the remote
// control). When lists were removed the pruned document is written back; a failure of that
// write is ignored.
CategoriesData categories_load_for_serving(const CategoriesFolder& folder);

// One read-change-write under the lock: `change` edits the loaded document and answers whether
// it is to be written; a failed change writes nothing. When the file was unreadable and could
// not be kept aside, nothing is written either, so that the user's file is never lost.
using CategoriesChange = std::function<Result<bool>(CategoriesData&)>;
Result<void> categories_update(const CategoriesFolder& folder, const CategoriesChange& change);

// The override map of a kind; "Kind invalide : {kind}" for any other text.
Result<OverrideMap*> categories_kind_map(CategoriesData& data, std::string_view kind);
// The first list with that id; "Liste introuvable : {id}".
Result<LiveList*> live_list_find(std::vector<LiveList>& lists, uint64_t id);

// The provider's categories of a kind as the user arranged them: hidden ones dropped, custom
// names (trimmed, non-empty) applied, the saved order first, then the others in provider
// order; an id the provider lists twice appears once. Any other kind gives nothing.
std::vector<std::pair<std::string, std::string>> categories_apply_to_list(const std::vector<Category>& categories,
                                                                          std::string_view kind,
                                                                          const CategoriesData& data);
// Id to display name of every visible category of "movie" or "series"; empty for other kinds.
std::unordered_map<std::string, std::string> categories_visible_names(const std::vector<Category>& categories,
                                                                      std::string_view kind,
                                                                      const CategoriesData& data);

}  // namespace zx
