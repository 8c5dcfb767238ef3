#pragma once
// Launch at login as an XDG autostart entry: "$XDG_CONFIG_HOME/autostart/<app id>.desktop",
// which starts the program's own executable with "--minimized".

#include <filesystem>

#include "core/autostart.h"

namespace zx {

class XdgAutostart final : public Autostart {
public:
    // `config_home` is $XDG_CONFIG_HOME (or ~/.config); `executable` the program to start.
    XdgAutostart(std::filesystem::path config_home, std::filesystem::path executable);

    // The folders of this user, from the environment.
    static Result<std::filesystem::path> config_home_from_env();

    Result<bool> is_enabled() override;
    Result<void> enable() override;
    Result<void> disable() override;

    const std::filesystem::path& entry_path() const { return m_entry; }
    // The text of the entry for `executable`.
    static std::string entry_text(const std::filesystem::path& executable);

private:
    std::filesystem::path m_entry;
    std::filesystem::path m_executable;
};

}  // namespace zx
