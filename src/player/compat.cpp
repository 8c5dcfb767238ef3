#include "player/compat.h"

#include <iostream>

#include "util/atomic_write.h"
#include "util/state_file.h"
#include "util/time.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

struct Preset {
    std::string_view id;
    std::string_view user_agent;
};

constexpr Preset kPresets[] = {
    {"tivimate", kDefaultPlayerUserAgent},
    {"vlc", "VLC/3.0.20 LibVLC/3.0.20"},
    {"kodi", "Kodi/21.0 (Windows NT 10.0.22631) Win64; x86_64 App_Bitness/64 Version/21.0-Omega"},
    {"chrome",
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Chrome/120.0.0.0 "
     "Safari/537.36"},
};

}  // namespace

std::string_view player_user_agent_for_preset(std::string_view preset) {
    for (const auto& p : kPresets)
        if (p.id == preset) return p.user_agent;
    return kDefaultPlayerUserAgent;
}

bool player_user_agent_preset_known(std::string_view preset) {
    for (const auto& p : kPresets)
        if (p.id == preset) return true;
    return false;
}

json compat_state_json(const CompatState& state) {
    return json{{"hwdecDisabled", state.hwdec_disabled}, {"userAgentPreset", state.user_agent_preset}};
}

std::string compat_state_file_text(const CompatState& state) { return compat_state_json(state).dump(2); }

Result<CompatState> compat_state_parse(std::string_view text) {
    auto doc = ZX_TRY(parse_json_no_duplicates(text));
    CompatState state;
    if (doc.is_array()) {
        if (doc.size() != 2 || !doc[0].is_boolean() || !doc[1].is_string())
            return make_error("invalid length or type, expected struct CompatState");
        state.hwdec_disabled = doc[0].get<bool>();
        state.user_agent_preset = doc[1].get<std::string>();
        return state;
    }
    if (!doc.is_object()) return make_error("invalid type, expected struct CompatState");
    if (auto it = doc.find("hwdecDisabled"); it != doc.end()) {
        if (!it->is_boolean()) return make_error("invalid type for hwdecDisabled, expected a boolean");
        state.hwdec_disabled = it->get<bool>();
    }
    if (auto it = doc.find("userAgentPreset"); it != doc.end()) {
        if (!it->is_string()) return make_error("invalid type for userAgentPreset, expected a string");
        state.user_agent_preset = it->get<std::string>();
    }
    return state;
}

CompatState CompatSettings::get() const {
    std::lock_guard lock(m_lock);
    return m_state;
}

std::string CompatSettings::user_agent() const {
    std::lock_guard lock(m_lock);
    return std::string(player_user_agent_for_preset(m_state.user_agent_preset));
}

bool CompatSettings::hwdec_disabled() const {
    std::lock_guard lock(m_lock);
    return m_state.hwdec_disabled;
}

Result<void> CompatSettings::set_user_agent_preset(const std::string& preset) {
    if (!player_user_agent_preset_known(preset)) return make_error("Preset inconnu : " + preset);
    std::lock_guard lock(m_lock);
    m_state.user_agent_preset = preset;
    return {};
}

void CompatSettings::set_hwdec_disabled(bool disabled) {
    std::lock_guard lock(m_lock);
    m_state.hwdec_disabled = disabled;
}

Result<fs::path> CompatSettings::path() const {
    if (m_data_dir.empty()) return make_error("App data dir : dossier inconnu");
    std::error_code ec;
    fs::create_directories(m_data_dir, ec);
    if (ec) return make_error("mkdir : " + ec.message());
    return m_data_dir / "compat.json";
}

Result<void> CompatSettings::save() const {
    auto file = ZX_TRY(path());
    return storage_write_atomic(file, compat_state_file_text(get()));
}

void CompatSettings::load() {
    auto file = path();
    if (!file) return;
    StateFileText read = state_file_read(*file, kCompatMaxBytes);
    if (read.status == StateFileStatus::Missing) return;
    Result<CompatState> state = make_error(read.error);
    if (read.status == StateFileStatus::Read) state = compat_state_parse(read.text);
    if (!state) {
        // Kept aside before any save can replace it; the defaults stay.
        const auto status = read.status == StateFileStatus::Read ? StateFileStatus::Invalid : read.status;
        auto aside = state_file_set_aside(*file, kSetAsideCorrupt, static_cast<int64_t>(now_unix_secs()));
        std::cerr << "[compat] " << state_file_problem(*file, status, state.error())
                  << (aside ? ", mis de côté sous " + path_display(aside->filename()) : ", " + aside.error())
                  << std::endl;
        return;
    }
    std::lock_guard lock(m_lock);
    m_state = std::move(*state);
}

}  // namespace zx
