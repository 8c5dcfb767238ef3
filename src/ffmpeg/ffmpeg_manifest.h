#pragma once
// The ffmpeg the program runs is only the copy it installed itself, never one found on the
// search path. Which copy that is, is written in the manifest "bin/ffmpeg-current.json" of the
// data folder: {"version": the installed build tag, "exePath": the executable's absolute path}.
// The installation writes it as its last step; a recording reads it before it starts ffmpeg.
// The calls touch the disk: run them on the blocking pool.

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace zx {

// The file name of the executable an installation registers.
inline constexpr const char* kFfmpegExecutableName = ZX_FFMPEG_EXE_NAME;

struct FfmpegManifest {
    std::string version;
    std::string exe_path;  // absolute
};

// "<data>/bin", made (0700) with its parents on every call. Fails with "App data dir : {}" or
// "mkdir bin : {}".
Result<std::filesystem::path> ffmpeg_bin_dir(const std::filesystem::path& data_dir);

// "<data>/bin/ffmpeg-current.json"; the errors of `ffmpeg_bin_dir`.
Result<std::filesystem::path> ffmpeg_manifest_path(const std::filesystem::path& data_dir);

// The manifest as stored, whether or not `exePath` still names a file (the caller checks).
// Nothing when there is none or it does not read: not a regular file, too large, not JSON, text
// after the value, not an object, `version` or `exePath` missing, not a string or written twice.
// Other keys are ignored. Makes "bin" as `ffmpeg_bin_dir` does.
std::optional<FfmpegManifest> ffmpeg_manifest_read(const std::filesystem::path& data_dir);

// Writes the manifest (two-space indentation, no final newline) through the atomic replace; the
// previous file stays whole on any failure.
Result<void> ffmpeg_manifest_write(const std::filesystem::path& data_dir, const FfmpegManifest& manifest);

}  // namespace zx
