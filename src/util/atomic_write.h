#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zx {

// Writes `content` to `target` so that readers see the old or the new file, never half of it:
// a temporary file beside the target is written, flushed to disk and renamed over it, then the
// folder is synced. A missing parent folder is created. After a failure the target is untouched
// and no temporary file is left.
Result<void> storage_write_atomic(const std::filesystem::path& target, std::string_view content);

// The whole content of `path`; the error is the system's own ("Permission denied (os error 13)").
Result<std::string> storage_read_file(const std::filesystem::path& path);

// The temporary name used for `target`: "." + file name + "." + pid + "." + nanoseconds + ".tmp".
std::filesystem::path atomic_temp_path(const std::filesystem::path& target, unsigned __int128 nanos);

// Shows a path as text; bytes that are not valid UTF-8 are replaced by U+FFFD.
std::string path_display(const std::filesystem::path& p);

}  // namespace zx
