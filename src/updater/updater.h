#pragma once
// The program's self-update: the check of the signed manifest "latest.json" on the update
// origin, the download of the offered package with its progress, the verification of its
// minisign signature against the key built into the program, and the installation that
// replaces the program's files in its own install folder.
//
// The manifest:
//   {"version": "0.1.11", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../zephyrix-desktop-0.1.11.zip",
//                                   "signature": "<base64 of the .minisig file>"}}}
// The package is a zip archive of the install folder's files, without sub-folders; it must hold
// the program's executable. Nothing of it is written beside the program before its signature
// has been verified.
//
// Every operation here blocks (network and files): callers run them on the blocking pool.
// `Updater` may be used from several threads; `m_lock` guards the pending offers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace zx {

struct UpdaterConfig {
    // The manifest's address: https, or http on a loopback address (tests).
    std::string endpoint;
    // Base64 text of the minisign public-key file that signs every release.
    std::string pubkey;
    std::string current_version;
    // The manifest's platform key, "linux-" followed by the processor ("linux-x86_64").
    std::string target;
    // The folder the running program was started from, and its executable's name there.
    std::filesystem::path install_dir;
    std::string exe_name;
    std::string user_agent;
    uint64_t max_manifest_bytes = 1u << 20;
    uint64_t max_package_bytes = 512ull << 20;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds manifest_timeout{30'000};
    // A download that receives nothing for this long is abandoned.
    std::chrono::seconds stall_timeout{60};
};

// What a check offers; `rid` is the handle the page passes back to install it.
struct UpdateOffer {
    uint32_t rid = 0;
    std::string current_version;
    std::string version;
    std::string notes;
    std::string date;
    std::string url;
    std::string signature;
};

// Progress messages of a download, as the page receives them on its progress channel:
//   {"event": "Started", "data": {"contentLength": N}}   (no contentLength when unknown)
//   {"event": "Progress", "data": {"chunkLength": n}}
//   {"event": "Finished"}
// The sink may be called from any thread.
using ProgressSink = std::function<void(const json& message)>;

// The platform key of this build ("linux-x86_64", "linux-aarch64", ...).
std::string updater_default_target();

// Whether the program may replace files in `dir`. An install made by a package manager lives in
// a folder the user cannot write (or on a read-only file system) and is updated by that package
// manager, not by the program.
bool install_dir_writable(const std::filesystem::path& dir);

// Whether `url` may be fetched by the updater: https, or plain http to a loopback address.
bool updater_url_allowed(const std::string& url);

// The offer as the page reads it: {rid, available, currentVersion, version, date, body}.
json update_offer_json(const UpdateOffer& offer);

class Updater {
public:
    explicit Updater(UpdaterConfig config);

    const UpdaterConfig& config() const { return m_config; }

    // Fetches the manifest. No offer (nullopt) when the install folder is read-only, when the
    // manifest has nothing for this platform or when its version is not newer than the running
    // one. Network, manifest and signature-format faults are errors.
    Result<std::optional<UpdateOffer>> check();

    // Downloads the offer `rid` with progress, verifies its signature and installs it. A package
    // that fails verification is deleted and nothing is installed.
    Result<void> download_and_install(uint32_t rid, const ProgressSink& on_event);

private:
    UpdaterConfig m_config;
    std::mutex m_lock;  // guards m_pending, m_next_rid and m_installing
    std::map<uint32_t, UpdateOffer> m_pending;
    uint32_t m_next_rid = 1;
    bool m_installing = false;
};

// Extracts the verified package `archive` into `install_dir`: each file is written beside its
// target under a temporary name and flushed to disk, and only when all are written are they
// renamed over the old ones (the executable last) and the folder synced. On failure before the
// renames, the install folder is left as it was.
Result<void> install_update_archive(const std::filesystem::path& archive, const std::filesystem::path& install_dir,
                                    const std::string& exe_name);

}  // namespace zx
