#pragma once
// The updater and process plug-ins of the desktop shell as one service of the application: the
// updater configured with the build's endpoint and key, the restart, and the shell's progress
// channel through which a download reports to the page that asked for it.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "updater/process_control.h"
#include "updater/updater.h"
#include "util/json.h"
#include "util/result.h"

namespace zx {

// Where updates come from: the manifest's address and the key that signs the releases.
struct UpdateSource {
    std::string endpoint;
    std::string pubkey;
};

// Turns the progress-channel argument of a page's call (whatever the shell's script interface
// sends for it) into a sink that delivers each message to that page. Set by the desktop shell.
using ProgressChannelOpener = std::function<Result<ProgressSink>(const json& channel, const std::string& window)>;

class UpdaterService {
public:
    UpdaterService(UpdaterConfig config, std::filesystem::path executable);

    // The service for the running program: the updates of `source` (the build's endpoint and
    // key), the version, and the install folder and executable resolved from /proc/self/exe.
    static Result<std::unique_ptr<UpdaterService>> create_for_this_program(const UpdateSource& source);

    Updater& updater() { return m_updater; }
    ProcessControl& process() { return m_process; }

    void set_progress_channel_opener(ProgressChannelOpener opener);
    // A sink for `channel`; without a shell (tests of the commands alone) the messages are dropped.
    Result<ProgressSink> open_progress_channel(const json& channel, const std::string& window);

private:
    Updater m_updater;
    ProcessControl m_process;
    std::mutex m_lock;  // guards m_opener
    ProgressChannelOpener m_opener;
};

// The build-time endpoint and public key.
const char* updater_build_endpoint();
const char* updater_build_pubkey();
UpdateSource updater_build_source();

}  // namespace zx
