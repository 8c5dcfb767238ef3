#pragma once
// The user's own SVG icons: folder "custom-icons" of the data folder, holding "manifest.json"
// (id -> name and time added) and one sanitised SVG file per icon, named by its id. Nothing is
// kept in memory: each operation reads the manifest and writes it back when it changes. The
// operations run on the main thread, one at a time, so manifest reads and writes never overlap.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace zx {

inline constexpr size_t kCustomIconNameMax = 60;
inline constexpr size_t kCustomIconSvgMax = 65536;
inline constexpr size_t kCustomIconQuota = 200;

struct ManifestEntry {
    std::string name;
    int64_t added_ms = 0;
};

struct Manifest {
    std::map<std::string, ManifestEntry> icons;  // by id, in byte order
};

struct CustomIcon {
    std::string id;
    std::string name;
    int64_t added_ms = 0;
    std::string svg;
};
json custom_icon_json(const CustomIcon& icon);

// True for 16 lower-case hexadecimal digits, the only ids that may name a file.
bool custom_icon_id_valid(std::string_view id);
// The first 8 bytes of the SHA-256 of the sanitised text, in hexadecimal.
std::string custom_icon_id(std::string_view sanitised_svg);

Result<std::string> custom_icon_name_validate(std::string_view name);

Result<std::filesystem::path> custom_icons_dir(const std::filesystem::path& data_dir);
Result<Manifest> custom_icons_manifest_load(const std::filesystem::path& dir);
// Refuses a manifest larger than its reader takes ("manifest.json dépasserait 4194304 octets :
// modification refusée") and writes nothing.
Result<void> custom_icons_manifest_save(const std::filesystem::path& dir, const Manifest& manifest);
std::string custom_icons_manifest_serialize(const Manifest& manifest);
std::filesystem::path custom_icon_file_path(const std::filesystem::path& dir, std::string_view id);

// The operations behind the four commands; `now_ms` is the time given to a new icon.
Result<std::vector<CustomIcon>> custom_icon_list(const std::filesystem::path& data_dir);
Result<CustomIcon> custom_icon_add(const std::filesystem::path& data_dir, std::string_view name, std::string_view svg,
                                   int64_t now_ms);
Result<CustomIcon> custom_icon_rename(const std::filesystem::path& data_dir, std::string_view id,
                                      std::string_view name);
Result<void> custom_icon_delete(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace zx
