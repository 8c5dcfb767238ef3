#pragma once
// Installing the pinned ffmpeg build on demand: one download at a time, streamed to a temporary
// file in "bin" while its SHA-256 is computed, checked against the pinned digest, unpacked into
// "bin/ffmpeg-<tag>", and recorded in the manifest as the very last step. Progress goes out as
// "ffmpeg-download-progress" events.
//
// A build that pins no archive (a distribution's package, `make run`) installs nothing: it offers
// the system's ffmpeg, at the absolute path the packaging fixed (`ZX_SYSTEM_FFMPEG`), which one
// request checks (`<path> -version` must answer "ffmpeg version …") and registers in the same
// manifest.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace zx {

// The build the program installs. Fixed when the program is built (CMake cache variables); the
// end-to-end test program alone replaces it.
struct FfmpegBuild {
    std::string version;         // the build tag: names the temporary file and the folder
    std::string archive_url;     // https, or http to a loopback address
    std::string archive_sha256;  // 64 lower-case hexadecimal characters
    uint64_t size_fallback = 0;  // `bytesTotal` when the answer announces no length
    std::chrono::milliseconds total_timeout{600'000};
    // The system's ffmpeg, offered when no archive is pinned; empty: none.
    std::string system_exe;
    std::chrono::milliseconds system_check_timeout{10'000};

    // Only an address with its digest pins an archive: half of it could only make a download that
    // always fails, so such a build offers the system's ffmpeg as one that pins nothing does.
    bool pins_archive() const { return !archive_url.empty() && !archive_sha256.empty(); }
};

FfmpegBuild ffmpeg_pinned_build();

struct FfmpegStatus {
    bool installed = false;
    std::optional<std::string> installed_version;
    std::string target_version;
    std::optional<std::string> exe_path;
    bool download_in_progress = false;
    // Whether this build downloads its own ffmpeg; when it does not, the system's ffmpeg that it
    // offers instead (null when it offers none).
    bool download_available = false;
    std::optional<std::string> system_exe_path;
};
json ffmpeg_status_json(const FfmpegStatus& status);

struct FfmpegDownloadProgress {
    std::string phase;  // download, verify, extract, done, cancelled, error
    uint64_t bytes_done = 0;
    uint64_t bytes_total = 0;
    std::string message;
};
json ffmpeg_progress_json(const FfmpegDownloadProgress& progress);

inline constexpr uint64_t kFfmpegProgressStep = 262'144;

class FfmpegInstaller {
public:
    using Emit = std::function<void(const FfmpegDownloadProgress&)>;
    FfmpegInstaller(std::filesystem::path data_dir, FfmpegBuild build, Emit emit);

    // Reads the manifest; never fails.
    FfmpegStatus status();
    // The whole installation; blocks until it ends (run it on the blocking pool). Only one runs
    // at a time: another call meanwhile answers "Un téléchargement est déjà en cours".
    Result<FfmpegStatus> download();
    // Stops the running download, if any: at once during the transfer, before the next entry
    // while unpacking; a request still waiting for its answer stops at its first body piece.
    void cancel();
    // Registers the system's ffmpeg, once `-version` shows that it runs, with the version it
    // reports; only in a build that pins no archive. Blocks (run it on the blocking pool).
    Result<FfmpegStatus> use_system();

    const FfmpegBuild& build() const { return m_build; }

private:
    struct Token;
    Result<void> install(Token& token, bool& cancelled);
    void emit(std::string phase, uint64_t done, uint64_t total, std::string message);

    std::filesystem::path m_data_dir;
    FfmpegBuild m_build;
    Emit m_emit;
    std::mutex m_slot_mutex;
    std::shared_ptr<Token> m_slot;  // FFMPEG_DOWNLOAD_SLOT
};

}  // namespace zx
