/*
 * Stores and reads back which ffmpeg executable is registered. Reading and writing both go through
 * the same path helper, which first makes the private "bin" folder, so even a read can create it.
 * A read turns anything unexpected into an empty result, while a write returns its error.
 */
#include "ffmpeg/ffmpeg_manifest.h"

#include "util/app_paths.h"
#include "util/atomic_write.h"
#include "util/json.h"
#include "util/state_file.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

// Two short strings; anything larger is not a manifest.
constexpr size_t kManifestMaxBytes = 64 * 1024;

// The manifest's text, when it is a regular file of at most `kManifestMaxBytes`.
std::optional<std::string> read_manifest_text(const fs::path& path) {
    StateFileText read = state_file_read(path, kManifestMaxBytes);
    if (read.status != StateFileStatus::Read) return std::nullopt;
    // The move is explicit because a returned member is not moved implicitly.
    return std::move(read.text);
}

}  // namespace

Result<fs::path> ffmpeg_bin_dir(const fs::path& data_dir) {
    if (data_dir.empty()) return make_error("App data dir : dossier inconnu");
    const fs::path dir = data_dir / "bin";
    if (auto made = ensure_private_dir(dir); !made) return make_error("mkdir bin : " + made.error());
    return dir;
}

Result<fs::path> ffmpeg_manifest_path(const fs::path& data_dir) {
    return ZX_TRY(ffmpeg_bin_dir(data_dir)) / "ffmpeg-current.json";
}

std::optional<FfmpegManifest> ffmpeg_manifest_read(const fs::path& data_dir) {
    auto path = ffmpeg_manifest_path(data_dir);
    if (!path) return std::nullopt;
    const auto text = read_manifest_text(*path);
    if (!text) return std::nullopt;
    auto parsed = parse_json_strict(*text);
    if (!parsed || !parsed->value.is_object()) return std::nullopt;
    const json& doc = parsed->value;
    // Both keys are checked here because the lookups at the end rely on each being present and a
    // string.
    for (const char* key : {"version", "exePath"}) {
        const auto it = doc.find(key);
        if (it == doc.end() || !it->is_string() || parsed->duplicated_under.count(key)) return std::nullopt;
    }
    return FfmpegManifest{doc["version"].get<std::string>(), doc["exePath"].get<std::string>()};
}

Result<void> ffmpeg_manifest_write(const fs::path& data_dir, const FfmpegManifest& manifest) {
    const fs::path path = ZX_TRY(ffmpeg_manifest_path(data_dir));
    json doc = json::object();
    doc["version"] = manifest.version;
    doc["exePath"] = manifest.exe_path;
    std::string text;
    try {
        // dump throws on text that is not valid UTF-8; the exception becomes an ordinary error
        // here, before the stored file is touched.
        text = doc.dump(2);
    } catch (const std::exception& e) {
        return make_error(std::string("Sérialisation manifest : ") + e.what());
    }
    return storage_write_atomic(path, text);
}

}  // namespace zx
