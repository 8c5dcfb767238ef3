// Installing ffmpeg from an 80 MB archive served on loopback, ten times over: each run is a whole
// installation (download with its digest, unpacking, manifest), from the request to "done".
// Prints the median time and how much the process's peak memory grew over the runs (the archive
// is streamed to disk and unpacked from there, never held in memory):
//   install_ms=  (median)  install_ms_max=  peak_rss_growth_mb=  archive_mb=
//   build/bench/ffmpeg_install [runs] [archive_mb]
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>

#include "ffmpeg/ffmpeg_install.h"
#include "ffmpeg/ffmpeg_manifest.h"
#include "ffmpeg/zip_maker.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;

// A figure of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return -1;
}

// Streams a file's bytes, so that the server holds no copy of the archive either.
std::string sha256_of_file(const fs::path& path) {
    crypto_hash_sha256_state sha;
    crypto_hash_sha256_init(&sha);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buf(1 << 20);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
        crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(buf.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&sha, digest);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int archive_mb = argc > 2 ? std::max(1, std::atoi(argv[2])) : 80;
    zx::test::TempDir dir;

    // Bytes that do not compress, written a piece at a time, stored as they are in the zip.
    const fs::path blob = dir / "blob.bin";
    {
        std::ofstream out(blob, std::ios::binary);
        std::mt19937_64 random(80);
        std::vector<uint64_t> piece(1 << 17);
        for (int mb = 0; mb < archive_mb; ++mb) {
            for (auto& v : piece) v = random();
            out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size() * 8));
        }
    }
    const fs::path archive = dir / "archive.zip";
    zx::test::make_zip(archive, {{"ffmpeg-bench/bin/" + std::string(zx::kFfmpegExecutableName), "#!/bin/sh\n"},
                                 {"ffmpeg-bench/share/blob.bin", "", false, blob}});
    fs::remove(blob);
    const uint64_t size = fs::file_size(archive);

    zx::test::TestServer server;
    server.route("/ffmpeg.zip", [&](const zx::test::TestRequest&) {
        auto in = std::make_shared<std::ifstream>(archive, std::ios::binary);
        zx::test::TestResponse r;
        r.content_type = "application/zip";
        r.headers = {{"Content-Length", std::to_string(size)}};
        r.stream = [in](std::string& piece) {
            piece.resize(1 << 20);
            in->read(piece.data(), static_cast<std::streamsize>(piece.size()));
            piece.resize(static_cast<size_t>(in->gcount()));
            return !piece.empty();
        };
        return r;
    });

    zx::FfmpegBuild build;
    build.version = "n7.1.4-bench";
    build.archive_url = server.base_url() + "/ffmpeg.zip";
    build.archive_sha256 = sha256_of_file(archive);
    build.size_fallback = size;
    const fs::path data = dir / "data";
    std::chrono::steady_clock::time_point done_at;
    zx::FfmpegInstaller installer(data, build, [&](const zx::FfmpegDownloadProgress& p) {
        if (p.phase == "done") done_at = std::chrono::steady_clock::now();
    });

    // The high-water mark starts again from what the process holds now.
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    const double rss_before = status_mb("VmRSS");
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        if (auto manifest = zx::ffmpeg_manifest_path(data)) fs::remove(*manifest);
        const auto start = std::chrono::steady_clock::now();
        auto r = installer.download();
        if (!r || !r->installed) {
            std::fprintf(stderr, "install failed: %s\n", r ? "not installed" : r.error().c_str());
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(done_at - start).count());
    }
    const double growth = status_mb("VmHWM") - rss_before;
    std::sort(ms.begin(), ms.end());
    fmt::print("install_ms={:.0f} install_ms_max={:.0f} peak_rss_growth_mb={:.1f} archive_mb={:.1f} runs={}\n",
               ms[ms.size() / 2], ms.back(), growth, static_cast<double>(size) / (1024.0 * 1024.0), runs);
    fmt::print("targets: install_ms<2000 peak_rss_growth_mb<16\n");
    return 0;
}
