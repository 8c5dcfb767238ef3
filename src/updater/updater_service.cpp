/*
 * Assembles the updater and the restart control around one resolved executable path, and gives
 * downloads their progress sink. The shell may set its channel opener after construction; `m_lock`
 * covers both that store and the copy taken when a page opens a channel.
 */
#include "updater/updater_service.h"

#include <fmt/format.h>

#include "core/build_info.h"
#include "updater/updater_build_config.h"

namespace zx {

const char* updater_build_endpoint() { return build::kUpdaterEndpoint; }
const char* updater_build_pubkey() { return build::kUpdaterPubkey; }
UpdateSource updater_build_source() { return {build::kUpdaterEndpoint, build::kUpdaterPubkey}; }

UpdaterService::UpdaterService(UpdaterConfig config, std::filesystem::path executable)
    : m_updater(std::move(config)), m_process(std::move(executable)) {}

Result<std::unique_ptr<UpdaterService>> UpdaterService::create_for_this_program(const UpdateSource& source) {
    auto exe = ZX_TRY(current_executable());
    UpdaterConfig config;
    config.endpoint = source.endpoint;
    config.pubkey = source.pubkey;
    config.current_version = kAppVersion;
    config.target = updater_default_target();
    config.install_dir = exe.parent_path();
    config.exe_name = exe.filename().string();
    config.user_agent = fmt::format("Zephyrix-Desktop/{}", kAppVersion);
    return std::make_unique<UpdaterService>(std::move(config), exe);
}

void UpdaterService::set_progress_channel_opener(ProgressChannelOpener opener) {
    std::lock_guard lock(m_lock);
    m_opener = std::move(opener);
}

Result<ProgressSink> UpdaterService::open_progress_channel(const json& channel, const std::string& window) {
    ProgressChannelOpener opener;
    {
        // Copied under the lock and called after its release, so an opener that runs long or sets
        // another opener does not block on `m_lock`.
        std::lock_guard lock(m_lock);
        opener = m_opener;
    }
    // No opener is a success with an empty sink; calling an empty std::function throws, so it must
    // be tested first.
    if (!opener) return ProgressSink();
    return opener(channel, window);
}

}  // namespace zx
