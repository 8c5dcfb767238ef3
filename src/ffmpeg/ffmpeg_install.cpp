/*
 * Drives one installation from the pinned address to a registered executable, and answers what is
 * installed. A download takes the single slot, whose token carries a cancel request from another
 * thread; the transfer callbacks hash and write each piece, and the digest must match before
 * anything is unpacked. The manifest is written once the executable was found and made runnable,
 * so a failed attempt leaves the earlier record in place. The system's ffmpeg takes a shorter path
 * to the same manifest, and is refused when an archive is pinned.
 */
#include "ffmpeg/ffmpeg_install.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <cstdio>
#include <limits>

#include "ffmpeg/ffmpeg_extract.h"
#include "ffmpeg/ffmpeg_manifest.h"
#include "util/child_process.h"
#include "util/http_client.h"
#include "util/utf8.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCancelled = "Téléchargement annulé";

// Whether the manifest's path names an installed copy. A relative path would name a file of
// whatever the working folder is, and recording runs only an absolute one: such a path counts
// as no executable, so the pages offer the download instead of a copy that cannot record.
bool exe_present(const std::string& exe_path) {
    const fs::path exe = exe_path;
    std::error_code ec;
    return exe.is_absolute() && fs::exists(fs::symlink_status(exe, ec));
}

// "127.0.0.1", "::1" or "localhost" as the host of an http URL.
bool loopback_http(const std::string& url) {
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) return false;
    std::string rest = url.substr(scheme.size());
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // User info is refused because the real host follows the '@': "localhost:80@other" would
    // otherwise be cut at the colon and read as localhost.
    if (rest.find('@') != std::string::npos) return false;
    std::string host;
    if (!rest.empty() && rest.front() == '[') {
        // With no closing bracket, find gives npos and npos + 1 is 0, so the host is empty and
        // matches nothing.
        host = rest.substr(0, rest.find(']') + 1);
    } else {
        host = rest.substr(0, rest.find(':'));
    }
    return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

std::string status_text(long status) {
    namespace http = boost::beast::http;
    auto known = http::int_to_status(static_cast<unsigned>(status));
    std::string reason = known == http::status::unknown ? "" : std::string(http::obsolete_reason(known));
    return "HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + reason);
}

std::optional<uint64_t> exact_length(const HttpResponse& head) {
    const std::string v = head.header("content-length");
    // Nineteen digits at most, since 9999999999999999999 still fits in 64 bits while twenty digits
    // may not; stoull therefore cannot throw here.
    if (v.empty() || v.size() > 19 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoull(v);
}

}  // namespace

// State of one running download, shared by the thread that installs and the one that cancels.
// Shared ownership lets cancel() go on using its copy after the slot was emptied.
struct FfmpegInstaller::Token {
    std::atomic<bool> set{false};
    // Handed to the HTTP client: raised only once the answer's head was accepted, so that a
    // request still waiting for its answer runs on until then.
    std::atomic<bool> transfer{false};
    std::atomic<bool> head_seen{false};
};

FfmpegBuild ffmpeg_pinned_build() {
    FfmpegBuild b;
    b.version = ZX_FFMPEG_TARGET_VERSION;
    b.archive_url = ZX_FFMPEG_ARCHIVE_URL;
    b.archive_sha256 = ZX_FFMPEG_ARCHIVE_SHA256;
    b.size_fallback = ZX_FFMPEG_ARCHIVE_SIZE_FALLBACK;
    b.system_exe = ZX_SYSTEM_FFMPEG;
    return b;
}

json ffmpeg_status_json(const FfmpegStatus& s) {
    json j = json::object();
    j["installed"] = s.installed;
    j["installedVersion"] = s.installed_version ? json(*s.installed_version) : json(nullptr);
    j["targetVersion"] = s.target_version;
    j["exePath"] = s.exe_path ? json(*s.exe_path) : json(nullptr);
    j["downloadInProgress"] = s.download_in_progress;
    j["downloadAvailable"] = s.download_available;
    j["systemExePath"] = s.system_exe_path ? json(*s.system_exe_path) : json(nullptr);
    return j;
}

json ffmpeg_progress_json(const FfmpegDownloadProgress& p) {
    json j = json::object();
    j["phase"] = p.phase;
    j["bytesDone"] = p.bytes_done;
    j["bytesTotal"] = p.bytes_total;
    j["message"] = p.message;
    return j;
}

FfmpegInstaller::FfmpegInstaller(fs::path data_dir, FfmpegBuild build, Emit emit)
    : m_data_dir(std::move(data_dir)), m_build(std::move(build)), m_emit(std::move(emit)) {}

void FfmpegInstaller::emit(std::string phase, uint64_t done, uint64_t total, std::string message) {
    if (m_emit) m_emit(FfmpegDownloadProgress{std::move(phase), done, total, std::move(message)});
}

FfmpegStatus FfmpegInstaller::status() {
    FfmpegStatus s;
    s.target_version = m_build.version;
    // A manifest whose executable is gone still reports its version, but with `installed` false
    // and no path.
    if (auto m = ffmpeg_manifest_read(m_data_dir)) {
        s.installed_version = m->version;
        if (exe_present(m->exe_path)) {
            s.installed = true;
            s.exe_path = m->exe_path;
        }
    }
    s.download_available = m_build.pins_archive();
    if (!s.download_available && !m_build.system_exe.empty()) s.system_exe_path = m_build.system_exe;
    // The lock is taken only after the disk reads, so they hold up neither cancel() nor a starting
    // download.
    std::lock_guard lock(m_slot_mutex);
    s.download_in_progress = m_slot != nullptr;
    return s;
}

Result<FfmpegStatus> FfmpegInstaller::use_system() {
    if (m_build.pins_archive())
        return make_error("ffmpeg du système non proposé : cette version installe son propre ffmpeg");
    if (m_build.system_exe.empty()) return make_error("ffmpeg du système non prévu par cette version du programme");
    const fs::path exe = m_build.system_exe;
    const std::string unusable = "ffmpeg du système inutilisable (" + m_build.system_exe + ") : ";
    if (!exe.is_absolute()) return make_error(unusable + "chemin non absolu");
    // Run as a recording runs it: an argument array, never a shell.
    auto ran = ChildProcess::run(exe, {"-version"}, 64 * 1024, m_build.system_check_timeout);
    if (!ran) return make_error(unusable + ran.error());
    if (ran->exit_code != 0)
        return make_error(unusable + (ran->exit_code < 0 ? std::string("arrêté par un signal")
                                                         : "code de sortie " + std::to_string(ran->exit_code)));
    // "ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers"
    constexpr std::string_view banner = "ffmpeg version ";
    if (!ran->out.starts_with(banner))
        return make_error(unusable + "ce n'est pas ffmpeg (réponse à -version inattendue)");
    // For the banner above this leaves "5.1.6-0+deb12u1", as the cut at the first blank or line
    // end drops the rest of the output.
    std::string version = ran->out.substr(banner.size());
    version = version.substr(0, version.find_first_of(" \t\r\n"));
    if (version.empty() || version.size() > 128 || utf8_first_invalid(version))
        return make_error(unusable + "version illisible");
    ZX_TRY_VOID(ffmpeg_manifest_write(m_data_dir, FfmpegManifest{version, exe.string()}));
    return status();
}

void FfmpegInstaller::cancel() {
    std::shared_ptr<Token> token;
    {
        std::lock_guard lock(m_slot_mutex);
        token = m_slot;
    }
    if (!token) return;
    // Order matters: this raises `set` before it reads `head_seen`, while on_head raises
    // `head_seen` before it reads `set`. Whichever runs second sees the other's flag, so a cancel
    // arriving in between still stops the transfer.
    token->set = true;
    if (token->head_seen) token->transfer = true;
}

Result<FfmpegStatus> FfmpegInstaller::download() {
    // Checked before the slot is taken: the wanted version with its executable present is answered
    // with "done" and no network access, while a missing executable leads to a full reinstall.
    if (auto m = ffmpeg_manifest_read(m_data_dir); m && m->version == m_build.version) {
        if (exe_present(m->exe_path)) {
            emit("done", 0, 0, "ffmpeg " + m->version + " déjà installé");
            return status();
        }
    }
    std::shared_ptr<Token> token;
    {
        std::lock_guard lock(m_slot_mutex);
        if (m_slot) return make_error("Un téléchargement est déjà en cours");
        m_slot = std::make_shared<Token>();
        token = m_slot;
    }
    bool cancelled = false;
    Result<void> outcome = install(*token, cancelled);
    {
        // The slot is emptied before the final event goes out, so a listener that asks for the
        // status or starts a new download on hearing it does not find this one still running.
        std::lock_guard lock(m_slot_mutex);
        m_slot.reset();
    }
    if (!outcome) {
        emit(cancelled ? "cancelled" : "error", 0, 0, outcome.error());
        return make_error(outcome.error());
    }
    emit("done", 0, 0, "ffmpeg " + m_build.version + " installé");
    return status();
}

// Runs the steps in order and returns the first failure; `cancelled` is set only where that
// failure is a cancellation, which lets download() choose the event's phase.
Result<void> FfmpegInstaller::install(Token& token, bool& cancelled) {
    if (!m_build.pins_archive())
        return make_error(
            "Installation de ffmpeg indisponible : cette version du programme a été construite sans adresse ni "
            "empreinte d'archive");
    if (m_build.archive_url.rfind("https://", 0) != 0 && !loopback_http(m_build.archive_url))
        return make_error("Adresse de l'archive ffmpeg refusée : https exigé");
    const fs::path bin = ZX_TRY(ffmpeg_bin_dir(m_data_dir));
    const fs::path tmp = bin / (".ffmpeg-" + m_build.version + ".zip.tmp");
    std::error_code ec;
    fs::remove(tmp, ec);

    uint64_t total = m_build.size_fallback;
    uint64_t done = 0;
    uint64_t reported = 0;
    std::FILE* file = nullptr;
    crypto_hash_sha256_state sha;
    crypto_hash_sha256_init(&sha);
    std::string local_error;  // a failure of ours inside the transfer, word for word
    bool cancel_seen = false;

    HttpRequest req;
    req.url = m_build.archive_url;
    req.total_timeout = m_build.total_timeout;
    // The larger of four times the expected size and 1 GiB: a 100 MiB fallback gives 1 GiB, a 300
    // MiB one gives 1200 MiB.
    req.max_body_bytes = std::max<uint64_t>(m_build.size_fallback * 4, 1ull << 30);
    req.cancel = &token.transfer;
    // A refused status or a file that cannot be created stops the transfer before any body is
    // stored. local_error keeps the text for the failure branch below, which prefers it to the
    // network wording.
    req.on_head = [&](const HttpResponse& head) -> Result<void> {
        if (head.status < 200 || head.status > 299) {
            local_error = status_text(head.status);
            return make_error(local_error);
        }
        total = exact_length(head).value_or(m_build.size_fallback);
        emit("download", 0, total, "Téléchargement de ffmpeg…");
        file = std::fopen(tmp.c_str(), "wbe");  // "e": close-on-exec
        if (!file) {
            local_error = std::string("Création tmp : ") + std::strerror(errno);
            return make_error(local_error);
        }
        token.head_seen = true;
        if (token.set) token.transfer = true;
        return {};
    };
    req.on_chunk = [&](std::string_view piece) -> Result<void> {
        // Tested before the piece is hashed or written; cancel_seen records that this refusal was
        // a cancellation, whatever kind of error the client then reports.
        if (token.set) {
            cancel_seen = true;
            return make_error(kCancelled);
        }
        // Hashing the pieces as they are written gives the file's digest without reading it back.
        crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
        if (std::fwrite(piece.data(), 1, piece.size(), file) != piece.size()) {
            local_error = std::string("Écriture tmp : ") + std::strerror(errno);
            return make_error(local_error);
        }
        // The sum stops at the 64-bit maximum instead of wrapping, which would make the progress
        // go backwards.
        done = piece.size() > std::numeric_limits<uint64_t>::max() - done ? std::numeric_limits<uint64_t>::max()
                                                                          : done + piece.size();
        // With pieces of 100000 bytes the events come at 300000 and 600000, the first totals at
        // least 262144 past the last report.
        if (done - reported >= kFfmpegProgressStep) {
            reported = done;
            emit("download", done, total, "Téléchargement…");
        }
        return {};
    };
    auto result = http_perform(req);
    const bool head_was_seen = token.head_seen;
    auto close_file = [&]() -> bool {
        if (!file) return true;
        const bool ok = std::fclose(file) == 0;
        file = nullptr;
        return ok;
    };
    if (!result.ok()) {
        close_file();
        // Causes are tried from most to least specific: cancellation, then a failure of this code,
        // then the network, worded by whether a head had been accepted.
        if (cancel_seen || result.error.kind == HttpFailure::Cancelled) {
            fs::remove(tmp, ec);
            cancelled = true;
            return make_error(kCancelled);
        }
        if (!local_error.empty()) return make_error(local_error);
        if (!head_was_seen) return make_error("Téléchargement ffmpeg : " + result.error.chain());
        return make_error("Erreur réseau : " + result.error.chain());
    }
    const auto& response = result.value;
    if (!head_was_seen) {
        // An empty body: no head was handed over.
        if (response.status < 200 || response.status > 299) return make_error(status_text(response.status));
        total = exact_length(response).value_or(m_build.size_fallback);
        emit("download", 0, total, "Téléchargement de ffmpeg…");
        file = std::fopen(tmp.c_str(), "wbe");  // "e": close-on-exec
        if (!file) return make_error(std::string("Création tmp : ") + std::strerror(errno));
    }
    // No callback runs after the last piece, so a cancel that came since is caught here.
    if (token.set) {
        close_file();
        fs::remove(tmp, ec);
        cancelled = true;
        return make_error(kCancelled);
    }
    if (std::fflush(file) != 0) {
        close_file();
        return make_error(std::string("Flush tmp : ") + std::strerror(errno));
    }
    if (!close_file()) return make_error(std::string("Flush tmp : ") + std::strerror(errno));

    emit("verify", done, total, "Vérification de l'intégrité…");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&sha, digest);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    // sodium_bin2hex writes lower-case digits and a final NUL, 65 characters in all, so a pinned
    // digest in capitals would not match.
    if (m_build.archive_sha256 != hex) {
        fs::remove(tmp, ec);
        return make_error("SHA-256 invalide (attendu " + m_build.archive_sha256 + ", obtenu " + hex + ")");
    }

    emit("extract", done, total, "Extraction…");
    const fs::path dest = bin / ("ffmpeg-" + m_build.version);
    // Files left by an interrupted unpack are cleared so that the search below does not pick one
    // of them.
    fs::remove_all(dest, ec);
    fs::create_directories(dest, ec);
    if (ec) return make_error("mkdir extract : " + ec.message());
    if (auto r = ffmpeg_extract_zip(tmp, dest, token.set); !r) {
        // Both tests are needed: a disk error that happens while a cancel is pending is still
        // reported as an error.
        cancelled = token.set && r.error() == kCancelled;
        return make_error(r.error());
    }
    fs::remove(tmp, ec);

    auto exe = ffmpeg_find_exe(dest);
    if (!exe) return make_error("ffmpeg.exe introuvable après extraction");
    // The archive carries no modes: the executable gets its run bit here.
    if (::chmod(exe->c_str(), 0700) != 0) return make_error(std::string("chmod ffmpeg : ") + std::strerror(errno));
    // Reached only when a runnable executable is in place; until this write the manifest keeps its
    // previous content.
    ZX_TRY_VOID(ffmpeg_manifest_write(m_data_dir, FfmpegManifest{m_build.version, exe->string()}));
    return {};
}

}  // namespace zx
