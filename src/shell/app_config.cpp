/*
 * Fills the start-up configuration: identity, one main window, the content security policy and the
 * plug-in settings. The policy text is built by its own function, which gets its origins as
 * arguments and app_context calls with the built-in ones.
 */
#include "shell/app_config.h"

#include "core/build_info.h"
#include "core/names.h"
#include "shell/shell_build_config.h"
#include "util/app_paths.h"

namespace zx {

std::string configured_policy(const std::string& api_origin, const std::string& update_origin,
                              const std::string& poster_origin) {
    // The three origins extend connect-src alone. script-src has no 'unsafe-inline', so a browser
    // refuses an inline script unless its digest or a nonce is added to that directive.
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: blob: https: asset: http://asset.localhost; media-src 'none'; "
           "connect-src 'self' ipc: http://ipc.localhost " +
           api_origin + " " + update_origin + " " + poster_origin +
           "; font-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
}

AppConfig app_context() {
    AppConfig c;
    c.product_name = kProductName;
    c.version = kAppVersion;
    c.identifier = kAppIdentifier;

    WindowConfig main;
    main.label = kMainWindow;
    main.url = "index.html";
    main.title = kProductName;
    main.width = 1280;
    main.height = 800;
    main.min_width = 960;
    main.min_height = 600;
    main.center = true;
    main.fullscreen = true;
    c.windows.push_back(main);

    c.content_security_policy = configured_policy(kApiOrigin, kUpdateOrigin, kPosterOrigin);
    c.plugins = json::object();
    // Indexing a json object creates the missing levels on the way.
    c.plugins["deep-link"]["desktop"]["schemes"] = json::array({kDeepLinkScheme});
    c.plugins["updater"]["endpoints"] = json::array({std::string(kUpdateOrigin) + "/latest.json"});
    c.plugins["updater"]["pubkey"] = kUpdaterPublicKey;
    return c;
}

}  // namespace zx
