#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zx {

// Whether a download comes from an object address ("blob:") that one of our own pages made.
bool is_own_blob(std::string_view uri);

// The name a page suggested, reduced to a plain file name: no folder part, no control
// characters; "download" when nothing usable is left.
std::string plain_download_name(std::string_view suggested);

// Where a download of that plain name goes in `folder` without replacing anything there: the
// name itself, else "name (1).ext", "name (2).ext" and so on.
std::filesystem::path free_download_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace zx
