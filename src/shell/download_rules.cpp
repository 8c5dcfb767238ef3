/*
 * Settles which downloads are accepted and where they land. The shell first checks the address
 * with is_own_blob, then passes the page's suggested name through plain_download_name and the
 * result to free_download_path, which expects a name without folder parts.
 */
#include "shell/download_rules.h"

#include <system_error>

#include "shell/app_config.h"

namespace zx {

bool is_own_blob(std::string_view uri) {
    // The closing slash keeps out an origin that merely begins with the same text as ours.
    const std::string prefix = std::string("blob:") + kPageOrigin + "/";
    return uri.starts_with(prefix);
}

std::string plain_download_name(std::string_view suggested) {
    const auto cut = suggested.find_last_of("/\\");
    if (cut != std::string_view::npos) suggested.remove_prefix(cut + 1);
    std::string name;
    for (char c : suggested) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // accented letters would be dropped.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name.push_back(c);
    }
    if (name.empty() || name == "." || name == "..") return "download";
    return name;
}

std::filesystem::path free_download_path(const std::filesystem::path& folder, std::string_view name) {
    const std::string plain(name);
    std::filesystem::path target = folder / plain;
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as taken.
    if (!std::filesystem::exists(std::filesystem::symlink_status(target, ec))) return target;
    // The number goes before the extension: "backup (1).json"; a name starting with its only dot
    // (".json") has no extension to keep.
    const auto dot = plain.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? plain.substr(0, dot) : plain;
    const std::string ext = has_ext ? plain.substr(dot) : "";
    for (unsigned n = 1;; ++n) {
        target = folder / (stem + " (" + std::to_string(n) + ")" + ext);
        if (!std::filesystem::exists(std::filesystem::symlink_status(target, ec))) return target;
    }
}

}  // namespace zx
