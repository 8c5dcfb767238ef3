/*
 * Packs the machine's own ffmpeg into a zip, hashes the file it wrote, and publishes those bytes
 * as an answer of a test server.
 */
#include "fakes/ffmpeg_archive.h"

#include "ffmpeg/ffmpeg_manifest.h"
#include "ffmpeg/zip_maker.h"
#include "util/digest.h"

namespace zx::test {

namespace fs = std::filesystem;

std::optional<FfmpegArchive> make_debian_ffmpeg_archive(const fs::path& out, std::string* error) {
    const fs::path ffmpeg = "/usr/bin/ffmpeg";
    std::error_code ec;
    // With the error_code overload a lookup that fails does not throw: it counts as a missing
    // ffmpeg.
    if (!fs::is_regular_file(ffmpeg, ec)) {
        if (error) *error = "/usr/bin/ffmpeg introuvable (paquet ffmpeg)";
        return std::nullopt;
    }
    try {
        make_zip(out, {{"ffmpeg-debian/bin/" + std::string(kFfmpegExecutableName), "", false, ffmpeg}});
    } catch (const std::exception& e) {
        if (error) *error = std::string("archive ffmpeg : ") + e.what();
        return std::nullopt;
    }
    // Read back from disk, so the digest and size describe the bytes that serve_ffmpeg_archive
    // later reads from the same path.
    const std::string bytes = read_file(out);
    return FfmpegArchive{out, sha256_hex(bytes), bytes.size()};
}

std::string serve_ffmpeg_archive(TestServer& server, const FfmpegArchive& archive, const std::string& path) {
    TestResponse answer;
    answer.body = read_file(archive.path);
    answer.content_type = "application/zip";
    server.route(path, std::move(answer));
    return server.base_url() + path;
}

}  // namespace zx::test
