#pragma once
// Names that several folders must spell alike, each written once here.

#include <string_view>

namespace zx {

// Window labels: the main window and the player's overlay.
inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kOverlayWindow = "player-overlay";

// The user agent every request to a provider (player API, guide, images) identifies as.
inline constexpr std::string_view kProviderUserAgent = "TiviMate/4.7.0 (Linux; Android 11; TV Box Build/RTM1.1)";

}  // namespace zx
