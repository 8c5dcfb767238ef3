#pragma once
// An ffmpeg archive laid out as a release ships it (one top folder holding bin/<executable>),
// made from Debian's ffmpeg: the executable is /usr/bin/ffmpeg itself, whose libraries are the
// system's, so that what an installation unpacks records on this machine. The same ffmpeg gives
// the same bytes, so its digest stays valid from one run to the next.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/test_server.h"

namespace zx::test {

struct FfmpegArchive {
    std::filesystem::path path;
    std::string sha256;  // 64 lower-case hexadecimal characters
    uint64_t size = 0;
};

// Writes the archive to `out`; nothing (and `error` says why) when /usr/bin/ffmpeg is missing or
// the zip cannot be written.
std::optional<FfmpegArchive> make_debian_ffmpeg_archive(const std::filesystem::path& out, std::string* error = nullptr);

// Serves the archive at `path` of `server`; gives its address.
std::string serve_ffmpeg_archive(TestServer& server, const FfmpegArchive& archive,
                                 const std::string& path = "/ffmpeg.zip");

}  // namespace zx::test
