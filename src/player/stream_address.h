#pragma once
// Which addresses the player hands to libmpv. The engine would open far more than streams:
// local files anywhere, lavfi: filter graphs, av:/concat: and other protocol prefixes. The
// player plays provider streams (http and https) and the programme's own recordings, and
// nothing else reaches the engine.

#include <filesystem>
#include <string>

#include "util/result.h"

namespace zx {

// The target to load for `address`: an http or https address unchanged, or the absolute path of
// a file inside `recordings_dir` (given as a path or a file: address). Anything else fails with
// "Adresse de lecture refusée : seuls les flux http(s) et les enregistrements sont lus".
Result<std::string> player_stream_target(const std::string& address, const std::filesystem::path& recordings_dir);

// The server an http or https stream address names, as "scheme://host[:port]" with the scheme and
// host in lower case and without the user's name, password or path; "" for anything else (a
// recording on disk, an address that does not parse).
std::string stream_origin(const std::string& address);

}  // namespace zx
