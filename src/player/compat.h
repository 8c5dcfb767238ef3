#pragma once
// The compatibility settings: the user agent libmpv sends to the provider (one of four presets)
// and the hardware-decoding switch. One small record behind its own lock, saved whole to
// "compat.json" in the application data folder at every change and loaded once at start.
//
// Lock order: the engine lock may be held while this lock is taken (the engine reads the state
// when it creates an instance), never the other way round.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace zx {

struct CompatState {
    bool hwdec_disabled = false;
    std::string user_agent_preset = "tivimate";
    bool operator==(const CompatState&) const = default;
};

inline constexpr std::string_view kDefaultPlayerUserAgent = "TiviMate/4.7.0 (Linux; Android 11; TV Box Build/RTM1.1)";

// The user agent of a preset identifier; anything but "vlc", "kodi" and "chrome" (compared
// exactly) gives the "tivimate" one.
std::string_view player_user_agent_for_preset(std::string_view preset);
// Whether `preset` is one of the four identifiers.
bool player_user_agent_preset_known(std::string_view preset);

// {"hwdecDisabled": ..., "userAgentPreset": ...}
json compat_state_json(const CompatState& state);
// The file form: one key per line indented by two spaces, no line feed at the end.
std::string compat_state_file_text(const CompatState& state);
// Reads the file form: an object whose two keys may each be missing (other keys ignored, a
// repeated key refused), or a two-element array [bool, string].
Result<CompatState> compat_state_parse(std::string_view text);

// The largest "compat.json" read.
inline constexpr size_t kCompatMaxBytes = 64 * 1024;

class CompatSettings {
public:
    explicit CompatSettings(std::filesystem::path data_dir) : m_data_dir(std::move(data_dir)) {}

    CompatState get() const;
    std::string user_agent() const;
    bool hwdec_disabled() const;

    // Each set changes the record only; the caller pushes the change to a running engine and
    // saves.
    Result<void> set_user_agent_preset(const std::string& preset);
    void set_hwdec_disabled(bool disabled);

    // "<data folder>/compat.json", creating the folder.
    Result<std::filesystem::path> path() const;
    Result<void> save() const;
    // The start-up load: the defaults stay when the file is missing or damaged.
    void load();

private:
    std::filesystem::path m_data_dir;
    mutable std::mutex m_lock;  // guards m_state
    CompatState m_state;
};

}  // namespace zx
