#pragma once
// Unpacking the verified ffmpeg archive into its installation folder, and finding the
// executable in what was unpacked. Plain blocking file-system work, run inside the download.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.h"

namespace zx {

// Whether an entry name stays inside the folder it is unpacked into. "/" and "\" both separate
// components; unsafe: a NUL, a leading separator, a drive prefix ("C:"), or a ".." that climbs
// above the start ("a/../b" and "./x" are fine, "a/../../x" is not). Empty components are skipped.
bool ffmpeg_entry_name_safe(std::string_view name);

// Unpacks every entry of the zip `archive` into the existing folder `dest`, in directory order.
// `cancel` is tested before each entry ("Téléchargement annulé"); an entry being written is
// always finished. An unsafe name stops everything ("Entrée zip suspecte : <name>"). No link,
// mode or time is taken from the archive: every entry becomes a plain file or folder with the
// default modes. Nothing is removed on failure. Other messages: "Open zip : ", "Lecture zip : ",
// "Entrée zip <i> : ", "mkdir : ", "create <path> : ", "copy <path> : ".
Result<void> ffmpeg_extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                const std::atomic<bool>& cancel);

// The executable `kFfmpegExecutableName` under `folder`: first <entry>/bin/<exe> for each folder
// entry in listing order, then <folder>/bin/<exe>, then a depth-first search three folder levels
// deep. Unreadable entries are skipped; none when nothing is found.
std::optional<std::filesystem::path> ffmpeg_find_exe(const std::filesystem::path& folder);

// A file named exactly `kFfmpegExecutableName` in `folder` or in its sub-folders down to `depth`
// levels (1: the folder itself only), depth first in listing order.
std::optional<std::filesystem::path> ffmpeg_find_exe_recursive(const std::filesystem::path& folder, int depth);

}  // namespace zx
