// The entry of zephyrix-desktop-test: the program itself, plus what the end-to-end tests drive
// it with. When ZX_TEST_CONTROL names a socket path, the control socket listens there and the
// pages' console lines go to the standard streams; ZX_TEST_UPDATE_ORIGIN and
// ZX_TEST_UPDATER_PUBKEY then replace the update server and the release key, so that the tests
// publish updates from a loopback server, signed with a key made for the test; without them the
// update check goes to a closed loopback port. The built-in account API origin is a closed
// loopback port as well; tests name their fake account server in ZEPHYRIX_API_URL and its token
// key in ZX_TEST_ACCOUNT_TOKEN_PUBKEY. ZX_TEST_REMOTE_PORT replaces the LAN remote's default port.

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "e2e/test_control.h"
#include "main/app_main.h"

int main(int argc, char** argv) {
    zx::EntryHooks hooks;
    const char* control_path = std::getenv("ZX_TEST_CONTROL");
    hooks.console_to_stderr = control_path != nullptr;
    if (control_path && *control_path) {
        const char* origin = std::getenv("ZX_TEST_UPDATE_ORIGIN");
        const char* key = std::getenv("ZX_TEST_UPDATER_PUBKEY");
        if (origin && key) {
            hooks.update_source = [origin = std::string(origin), key = std::string(key)](zx::UpdateSource) {
                return zx::UpdateSource{origin + "/latest.json", key};
            };
        } else {
            // Without a test update server the check at start goes to a closed loopback port, so
            // that no run looks up or reaches the real update server.
            hooks.update_source = [](zx::UpdateSource source) {
                source.endpoint = "http://127.0.0.1:9/latest.json";
                return source;
            };
        }
        // The ffmpeg archive: tests serve their own on loopback and name it with its digest.
        const char* ffmpeg_url = std::getenv("ZX_TEST_FFMPEG_URL");
        const char* ffmpeg_sha = std::getenv("ZX_TEST_FFMPEG_SHA256");
        hooks.ffmpeg_build = [url = std::string(ffmpeg_url ? ffmpeg_url : "http://127.0.0.1:9/ffmpeg.zip"),
                              sha = std::string(ffmpeg_sha ? ffmpeg_sha : "")](zx::FfmpegBuild build) {
            build.archive_url = url;
            build.archive_sha256 = sha;
            return build;
        };
        // The account server: tests name their fake in ZEPHYRIX_API_URL; without it the account
        // calls go to a closed loopback port, so that no run reaches the real account server.
        hooks.api_origin = [](std::string) { return std::string("http://127.0.0.1:9"); };
        // The fake account server signs its tokens with a key made at its start.
        if (const char* token_key = std::getenv("ZX_TEST_ACCOUNT_TOKEN_PUBKEY"))
            hooks.account_token_pubkey = [key = std::string(token_key)](std::string) { return key; };
        // The remote's port when the pages name none: a free one of the harness's choosing, so
        // that a copy of the program running beside the tests never holds it.
        if (const char* text = std::getenv("ZX_TEST_REMOTE_PORT")) {
            const long port = std::strtol(text, nullptr, 10);
            if (port > 0 && port < 65536) hooks.remote_default_port = static_cast<uint16_t>(port);
        }
        // Engine options of end-to-end runs, such as "vo=x11,ao=null".
        if (const char* text = std::getenv("ZX_TEST_MPV_OPTIONS")) {
            std::string_view rest(text);
            while (!rest.empty()) {
                auto comma = rest.find(',');
                std::string_view item = rest.substr(0, comma);
                if (auto eq = item.find('='); eq != std::string_view::npos)
                    hooks.engine_options.emplace_back(std::string(item.substr(0, eq)),
                                                      std::string(item.substr(eq + 1)));
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
        hooks.attach = [path = std::string(control_path)](zx::GtkShell& shell) -> zx::Result<std::shared_ptr<void>> {
            auto started = zx::TestControl::start(shell, path);
            if (!started) return zx::make_error("contrôle de test : " + started.error());
            return std::shared_ptr<void>(std::move(*started));
        };
    }
    return zx::app_main(argc, argv, hooks);
}
