/*
 * Keeps the volume and preset for later engines, and turns a preset name into mpv settings;
 * remembering a preset does not apply it, nor applying it remember it.
 */
#include "player/audio.h"

#include <algorithm>
#include <cmath>

#include "player/mpv.h"

namespace zx {

Result<double> player_volume_clamp(double volume) {
    if (!std::isfinite(volume)) return make_error("Volume invalide");
    // 150 becomes 130 and -5 becomes 0; NaN would pass through the clamp unchanged, as its
    // comparisons are all false.
    return std::clamp(volume, 0.0, kVolumeMax);
}

std::optional<double> AudioMemory::volume() const {
    std::lock_guard lock(m_volume_lock);
    return m_volume;
}

void AudioMemory::remember_volume(double volume) {
    std::lock_guard lock(m_volume_lock);
    m_volume = volume;
}

std::string AudioMemory::preset() const {
    std::lock_guard lock(m_preset_lock);
    // The copy is made before the lock is released, so a later remember_preset cannot change the
    // caller's string.
    return m_preset;
}

void AudioMemory::remember_preset(std::string preset) {
    std::lock_guard lock(m_preset_lock);
    m_preset = std::move(preset);
}

void player_apply_audio_preset(MpvHandle& mpv, const std::string& preset) {
    // This engine's name of the operation is "clr", with an argument it ignores; "clear" is
    // refused, which would leave the previous preset's filter in place.
    (void)mpv.command({"af", "clr", ""});
    // Every branch sets audio-channels, because clearing the filters leaves the previous preset's
    // layout: from "night" to "auto", stereo would otherwise stay.
    if (preset == "night") {
        (void)mpv.set_string("audio-channels", "stereo");
        (void)mpv.command({"af", "add", "dynaudnorm=f=200:g=15"});
    } else if (preset == "cinematic") {
        (void)mpv.set_string("audio-channels", "auto-safe");
        (void)mpv.command({"af", "add", "extrastereo=m=2.5"});
    } else if (preset == "stereo") {
        (void)mpv.set_string("audio-channels", "stereo");
    } else {
        (void)mpv.set_string("audio-channels", "auto-safe");
    }
}

}  // namespace zx
