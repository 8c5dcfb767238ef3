#pragma once
// Short media files made with Debian's ffmpeg when a test starts: an MPEG-TS clip, and a
// Matroska file with two audio tracks (English stereo, French mono titled "Commentaire") and a
// subtitle track that is not selected by default.

#include <filesystem>

#include "util/result.h"

namespace zx::test {

struct TestMedia {
    std::filesystem::path ts;
    std::filesystem::path mkv;
};

Result<TestMedia> make_test_media(const std::filesystem::path& dir);

// The kinds of the streams ffprobe finds in `file`, one a line ("video\naudio\n"), or its
// failure.
Result<std::string> probe_stream_kinds(const std::filesystem::path& file);

}  // namespace zx::test
