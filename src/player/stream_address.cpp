/*
 * Decides which addresses may be played and reduces an address to its origin. Web streams pass
 * through as given, while local files, written as a path or a file URI, must resolve to a regular
 * file under the recordings folder. Each refusal gives the same error, whatever its cause.
 */
#include "player/stream_address.h"

#include <boost/url/parse.hpp>

#include "util/ascii.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

Error refused() {
    return make_error("Adresse de lecture refusée : seuls les flux http(s) et les enregistrements sont lus");
}

// Compares whole path components, not text: "/a/rec" holds "/a/rec/x.ts" but not "/a/recent/x.ts".
// The folder itself does not count as inside.
bool inside(const fs::path& file, const fs::path& dir) {
    auto f = file.begin(), d = dir.begin();
    for (; d != dir.end(); ++d, ++f) {
        if (d->empty()) continue;  // a trailing separator of the folder
        if (f == file.end() || *f != *d) return false;
    }
    return f != file.end();
}

Result<std::string> recording_target(const fs::path& path, const fs::path& recordings_dir) {
    if (!path.is_absolute() || recordings_dir.empty()) return refused();
    std::error_code ec;
    // Links and ".." are resolved on both sides, so that neither leads out of the folder.
    const fs::path file = fs::weakly_canonical(path, ec);
    if (ec) return refused();
    const fs::path dir = fs::weakly_canonical(recordings_dir, ec);
    // `weakly_canonical` accepts a path whose end does not exist, so the last test is what refuses
    // missing files, and folders too.
    if (ec || !inside(file, dir) || !fs::is_regular_file(file, ec)) return refused();
    // The resolved path is returned, not the one received, so the caller opens the name that was
    // checked.
    return file.string();
}

}  // namespace

Result<std::string> player_stream_target(const std::string& address, const fs::path& recordings_dir) {
    // A C string ends at its first NUL, so an address holding one could be read shorter than it
    // was checked.
    if (address.empty() || address.find('\0') != std::string::npos) return refused();
    if (address.front() == '/') return recording_target(address, recordings_dir);
    auto url = boost::urls::parse_uri(address);
    if (!url) return refused();
    const std::string scheme = ascii_lower(url->scheme());
    if (scheme == "http" || scheme == "https") {
        if (!url->has_authority() || url->encoded_host().empty()) return refused();
        return address;
    }
    if (scheme == "file") {
        if (!url->encoded_host().empty() && url->encoded_host() != "localhost") return refused();
        // `path()` is percent-decoded, so "%20" is a space and "%2e%2e" is ".." before the folder
        // check sees it.
        return recording_target(std::string(url->path()), recordings_dir);
    }
    return refused();
}

std::string stream_origin(const std::string& address) {
    auto url = boost::urls::parse_uri(address);
    if (!url || !url->has_authority() || url->encoded_host().empty()) return "";
    const std::string scheme = ascii_lower(url->scheme());
    if (scheme != "http" && scheme != "https") return "";
    return scheme + "://" + ascii_lower(url->encoded_host_and_port());
}

}  // namespace zx
