#pragma once
// What a paired phone sees of the desktop player and how it drives it.

#include <optional>

#include "player/metadata.h"
#include "player/player.h"
#include "util/json.h"

namespace zx {

// The answer of GET /api/state: the engine state, the volume and what the pages said is
// playing, keys in their fixed order; a number that is not finite is written as null, and
// `posterUrl` falls back to the logo (the pages give a live channel a logo and no poster).
json remote_state_json(const PlayerState& state, const std::optional<PlayerMetadata>& metadata, double volume);

// The answer of GET /api/capabilities.
json remote_capabilities_json();

}  // namespace zx
