#pragma once
// What the player remembers of the sound for the whole process, so that a new engine starts
// with it: the volume (none until the user sets one) and the audio preset ("auto" at start).
// Each value has its own lock; the engine lock may be held while they are taken, never the
// other way round.

#include <mutex>
#include <optional>
#include <string>

#include "util/result.h"

namespace zx {

class MpvHandle;

inline constexpr double kVolumeMax = 130.0;

// The volume the engine gets: clamped to 0–130. A number that is not finite is refused
// ("Volume invalide"): it has no place on the scale and would reach the engine as is.
Result<double> player_volume_clamp(double volume);

class AudioMemory {
public:
    std::optional<double> volume() const;
    void remember_volume(double volume);
    std::string preset() const;
    void remember_preset(std::string preset);

private:
    mutable std::mutex m_volume_lock;  // guards m_volume
    std::optional<double> m_volume;
    mutable std::mutex m_preset_lock;  // guards m_preset
    std::string m_preset = "auto";
};

// Clears the audio filters, then sets the channel layout and filter of the preset: "stereo",
// "night" (stereo, dynamic normalisation), "cinematic" (wider stereo); anything else is "auto".
// The engine's answers are ignored.
void player_apply_audio_preset(MpvHandle& mpv, const std::string& preset);

}  // namespace zx
