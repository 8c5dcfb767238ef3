/*
 * Stores user icons as one sanitised SVG file each, named by a hash of its content, beside a
 * manifest.json that holds names and times. The manifest decides which icons exist: listing walks
 * it and reads the files it names, while add, rename and delete load it, change it in memory and
 * write it back whole. Such changes must therefore run one at a time, or a later save could drop
 * an earlier one. Adding writes the file before the manifest and deleting saves the manifest
 * first, so an interruption leaves an unlisted file rather than an entry without one.
 */
#include "custom_icons/custom_icons.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>

#include "custom_icons/sanitizer.h"
#include "util/app_paths.h"
#include "util/atomic_write.h"
#include "util/state_file.h"
#include "util/utf8.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

// The largest manifest and icon file read.
constexpr size_t kManifestMaxBytes = size_t{4} << 20;
constexpr size_t kIconFileMaxBytes = kCustomIconSvgMax * 2;

// The whole file, or nothing when it is missing, is not a regular file, is larger than
// `max_bytes` or cannot be read.
std::optional<std::string> read_whole_file(const fs::path& path, size_t max_bytes, std::string* error = nullptr) {
    StateFileText file = state_file_read(path, max_bytes);
    if (file.status == StateFileStatus::Read) return std::move(file.text);
    if (error) *error = file.status == StateFileStatus::Missing ? std::string("fichier absent") : file.error;
    return std::nullopt;
}

Result<ManifestEntry> entry_from_json(const std::string& id, const json& value) {
    if (!value.is_object()) return make_error(fmt::format("icons.{} : objet attendu", id));
    ManifestEntry entry;
    auto name = value.find("name");
    if (name == value.end()) return make_error(fmt::format("icons.{} : champ `name` manquant", id));
    if (!name->is_string()) return make_error(fmt::format("icons.{}.name : texte attendu", id));
    entry.name = name->get<std::string>();
    auto added = value.find("addedMs");
    if (added != value.end()) {
        // The JSON library holds a non-negative integer as unsigned and also calls it an integer,
        // hence the two tests: 9223372036854775808 is refused rather than wrapped to a negative
        // time, -5 passes by the second branch, and 1.5 fails both. An absent field leaves the
        // entry's default time.
        if (added->is_number_unsigned() && added->get<uint64_t>() <= uint64_t(INT64_MAX)) {
            entry.added_ms = static_cast<int64_t>(added->get<uint64_t>());
        } else if (added->is_number_integer() && !added->is_number_unsigned()) {
            entry.added_ms = added->get<int64_t>();
        } else {
            return make_error(fmt::format("icons.{}.addedMs : entier attendu", id));
        }
    }
    return entry;
}

}  // namespace

json custom_icon_json(const CustomIcon& icon) {
    json out;
    out["id"] = icon.id;
    out["name"] = icon.name;
    out["addedMs"] = icon.added_ms;
    out["svg"] = icon.svg;
    return out;
}

// Sixteen lowercase hex digits, the form custom_icon_id produces, leave no room for a separator or
// a dot, so an accepted id names a file directly inside the icon folder.
bool custom_icon_id_valid(std::string_view id) {
    return id.size() == 16 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The first 8 digest bytes give 16 hex digits, and the buffer's 17th char is the closing nul.
// Since the id depends on the content alone, adding the same sanitised text again lands on the
// same file and entry.
std::string custom_icon_id(std::string_view svg) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(svg.data()), svg.size());
    char hex[17];
    sodium_bin2hex(hex, sizeof hex, digest, 8);
    return hex;
}

Result<std::string> custom_icon_name_validate(std::string_view name) {
    // Trimming comes first, so a name of spaces counts as empty and outer spaces do not use up the
    // length limit.
    const std::string_view trimmed = utf8_trim_white_space(name);
    if (trimmed.empty()) return make_error("[i18n]custom_icons.error.empty_name");
    if (utf8_length(trimmed) > kCustomIconNameMax) {
        return make_error("[i18n]custom_icons.error.name_too_long");
    }
    return std::string(trimmed);
}

Result<fs::path> custom_icons_dir(const fs::path& data_dir) {
    if (data_dir.empty()) {
        return make_error("app_data_dir : dossier de données de l'application inconnu");
    }
    const fs::path dir = data_dir / "custom-icons";
    auto made = ensure_private_dir(dir);
    if (!made) return make_error("mkdir custom-icons : " + made.error());
    return dir;
}

fs::path custom_icon_file_path(const fs::path& dir, std::string_view id) { return dir / (std::string(id) + ".svg"); }

// A missing or blank file is an empty manifest, but anything unreadable or malformed is an error,
// down to a single bad entry. Treating damage as empty would let the next save overwrite every
// stored name.
Result<Manifest> custom_icons_manifest_load(const fs::path& dir) {
    const fs::path path = dir / "manifest.json";
    StateFileText file = state_file_read(path, kManifestMaxBytes);
    if (file.status == StateFileStatus::Missing) return Manifest{};
    if (file.status != StateFileStatus::Read) return make_error("Lecture manifest : " + file.error);
    const std::string* text = &file.text;
    if (auto bad = utf8_first_invalid(*text)) {
        return make_error(fmt::format("Lecture manifest : texte non UTF-8 (octet {})", *bad));
    }
    if (utf8_trim_white_space(*text).empty()) return Manifest{};
    auto parsed = parse_json_strict(*text);
    if (!parsed) return make_error("Parsing manifest : " + parsed.error());
    const json& root = parsed->value;
    if (!root.is_object()) return make_error("Parsing manifest : objet attendu");
    Manifest manifest;
    auto icons = root.find("icons");
    if (icons == root.end()) return manifest;
    if (!icons->is_object()) return make_error("Parsing manifest : icons : objet attendu");
    for (auto it = icons->begin(); it != icons->end(); ++it) {
        auto entry = entry_from_json(it.key(), it.value());
        if (!entry) return make_error("Parsing manifest : " + entry.error());
        manifest.icons[it.key()] = std::move(*entry);
    }
    return manifest;
}

std::string custom_icons_manifest_serialize(const Manifest& manifest) {
    // Starting from an object keeps an empty manifest's "icons" as {}; a default json value would
    // be written as null, which the loader refuses.
    json icons = json::object();
    for (const auto& [id, entry] : manifest.icons) {
        json item;
        item["name"] = entry.name;
        item["addedMs"] = entry.added_ms;
        icons[id] = std::move(item);
    }
    json root;
    root["icons"] = std::move(icons);
    return root.dump(2);
}

Result<void> custom_icons_manifest_save(const fs::path& dir, const Manifest& manifest) {
    const std::string text = custom_icons_manifest_serialize(manifest);
    // A larger manifest could not be read back, and every icon and change after it would fail.
    ZX_TRY_VOID(state_file_check_size("manifest.json", text.size(), kManifestMaxBytes));
    return storage_write_atomic(dir / "manifest.json", text);
}

// Listing can also write: entries whose file is unreadable or not UTF-8 are taken out of the
// manifest and the result is saved, and if that save fails the whole call fails.
Result<std::vector<CustomIcon>> custom_icon_list(const fs::path& data_dir) {
    const fs::path dir = ZX_TRY(custom_icons_dir(data_dir));
    Manifest manifest = ZX_TRY(custom_icons_manifest_load(dir));
    std::vector<CustomIcon> icons;
    std::vector<std::string> lost;
    for (const auto& [id, entry] : manifest.icons) {
        // An id that is not ours (a hand-edited manifest) never forms a path: it is dropped as
        // an icon whose file cannot be read.
        std::optional<std::string> svg;
        if (custom_icon_id_valid(id)) svg = read_whole_file(custom_icon_file_path(dir, id), kIconFileMaxBytes);
        if (!svg || utf8_first_invalid(*svg)) {
            lost.push_back(id);
            continue;
        }
        icons.push_back(CustomIcon{id, entry.name, entry.added_ms, std::move(*svg)});
    }
    if (!lost.empty()) {
        for (const auto& id : lost) manifest.icons.erase(id);
        ZX_TRY_VOID(custom_icons_manifest_save(dir, manifest));
    }
    std::stable_sort(icons.begin(), icons.end(),
                     [](const CustomIcon& a, const CustomIcon& b) { return a.added_ms < b.added_ms; });
    return icons;
}

Result<CustomIcon> custom_icon_add(const fs::path& data_dir, std::string_view name, std::string_view svg,
                                   int64_t now_ms) {
    std::string valid_name = ZX_TRY(custom_icon_name_validate(name));
    const std::string_view trimmed = utf8_trim_white_space(svg);
    if (trimmed.empty()) return make_error("[i18n]custom_icons.error.empty");
    if (trimmed.size() > kCustomIconSvgMax) return make_error("[i18n]custom_icons.error.too_large");
    std::string sanitised = ZX_TRY(svg_sanitize(trimmed));
    const fs::path dir = ZX_TRY(custom_icons_dir(data_dir));
    Manifest manifest = ZX_TRY(custom_icons_manifest_load(dir));
    if (manifest.icons.size() >= kCustomIconQuota) {
        return make_error("[i18n]custom_icons.error.quota_full");
    }
    // The id comes from the sanitised text, the same bytes the file holds, so two inputs that
    // sanitise alike share one icon.
    const std::string id = custom_icon_id(sanitised);
    auto existing = manifest.icons.find(id);
    const bool is_new = existing == manifest.icons.end();
    // Adding known content again keeps its first time, and so its place in the list, but takes the
    // new name. A new icon with a time below zero, say -5, gets 0.
    const int64_t added_ms = is_new ? std::max<int64_t>(now_ms, 0) : existing->second.added_ms;
    ZX_TRY_VOID(storage_write_atomic(custom_icon_file_path(dir, id), sanitised));
    manifest.icons[id] = ManifestEntry{valid_name, added_ms};
    if (auto saved = custom_icons_manifest_save(dir, manifest); !saved) {
        // No manifest entry names the new file: it goes with the refusal.
        if (is_new) {
            std::error_code ec;
            fs::remove(custom_icon_file_path(dir, id), ec);
        }
        return saved.take_error();
    }
    return CustomIcon{id, std::move(valid_name), added_ms, std::move(sanitised)};
}

Result<CustomIcon> custom_icon_rename(const fs::path& data_dir, std::string_view id, std::string_view name) {
    std::string valid_name = ZX_TRY(custom_icon_name_validate(name));
    const fs::path dir = ZX_TRY(custom_icons_dir(data_dir));
    Manifest manifest = ZX_TRY(custom_icons_manifest_load(dir));
    auto entry = manifest.icons.find(std::string(id));
    // The manifest may hold a hand-edited key, so being listed is not enough: the id must also
    // have the right form before it is used in a path below.
    if (entry == manifest.icons.end() || !custom_icon_id_valid(id)) {
        return make_error("[i18n]custom_icons.error.unknown_id");
    }
    entry->second.name = valid_name;
    ZX_TRY_VOID(custom_icons_manifest_save(dir, manifest));
    std::string error;
    auto svg = read_whole_file(custom_icon_file_path(dir, id), kIconFileMaxBytes, &error);
    if (!svg) return make_error("Lecture icône : " + error);
    if (auto bad = utf8_first_invalid(*svg)) {
        return make_error(fmt::format("Lecture icône : texte non UTF-8 (octet {})", *bad));
    }
    return CustomIcon{std::string(id), std::move(valid_name), entry->second.added_ms, std::move(*svg)};
}

Result<void> custom_icon_delete(const fs::path& data_dir, std::string_view id) {
    const fs::path dir = ZX_TRY(custom_icons_dir(data_dir));
    Manifest manifest = ZX_TRY(custom_icons_manifest_load(dir));
    // An unknown id is not an error: nothing is saved and the call goes on to succeed, so a delete
    // can be repeated.
    if (manifest.icons.erase(std::string(id)) > 0) {
        ZX_TRY_VOID(custom_icons_manifest_save(dir, manifest));
    }
    // Only an id of our own form names a file: anything else could reach outside the folder.
    if (custom_icon_id_valid(id)) {
        std::error_code ec;
        // A file that is missing or cannot be removed is ignored; without its entry the list no
        // longer shows it.
        fs::remove(custom_icon_file_path(dir, id), ec);
    }
    return {};
}

}  // namespace zx
