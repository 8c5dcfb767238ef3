#pragma once
// The process entry of the program. The end-to-end test program calls it too, with hooks that
// the program a user runs never has.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ffmpeg/ffmpeg_install.h"
#include "updater/updater_service.h"
#include "util/result.h"

namespace zx {

class GtkShell;

struct EntryHooks {
    // Replaces the build's update source.
    std::function<UpdateSource(UpdateSource)> update_source;
    // Replaces the build's ffmpeg archive (address, digest).
    std::function<FfmpegBuild(FfmpegBuild)> ffmpeg_build;
    // Replaces the build's account API origin.
    std::function<std::string(std::string)> api_origin;
    // Replaces the build's account token key.
    std::function<std::string(std::string)> account_token_pubkey;
    // Page console lines on the standard streams.
    bool console_to_stderr = false;
    // Engine options added after the program's own.
    std::vector<std::pair<std::string, std::string>> engine_options;
    // The LAN remote's port when the pages name none (the end-to-end tests' free port).
    std::optional<uint16_t> remote_default_port;
    // Called once the shell exists, before the windows are made. What it gives is released
    // when the loop has ended, before the shell; an error ends the start.
    std::function<Result<std::shared_ptr<void>>(GtkShell& shell)> attach;
};

// Runs the program; gives the process's exit code.
int app_main(int argc, char** argv, const EntryHooks& hooks);

}  // namespace zx
