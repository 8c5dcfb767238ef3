#pragma once
// The program's configuration, fixed at build time: identity, the main window, the pages'
// security policy, the plug-in settings. Built once at start-up by app_context().

#include <string>
#include <vector>

#include "shell/shell.h"
#include "util/json.h"

namespace zx {

inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kPageOrigin = "app://localhost";
inline constexpr const char* kAssetScheme = "asset";
inline constexpr const char* kAssetBase = "asset://localhost/";
inline constexpr const char* kDeepLinkScheme = "zephyrix";

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;  // created when the loop starts
    std::string content_security_policy;
    json plugins;  // {"deep-link": {...}, "updater": {...}}
};

AppConfig app_context();

// The configured policy, directives in their fixed order.
std::string configured_policy(const std::string& api_origin, const std::string& update_origin,
                              const std::string& poster_origin);

}  // namespace zx
