// The entry of zephyrix-desktop-test: the program itself, plus what the end-to-end tests drive
// it with. When ZX_TEST_CONTROL names a socket path, the control socket listens there and the
// pages' console lines go to the standard streams; ZX_TEST_UPDATE_ORIGIN and
// ZX_TEST_UPDATER_PUBKEY then replace the update server and the release key, so that the tests
// publish updates from a loopback server, signed with a key made for the test.

#include <cstdlib>
#include <memory>
#include <string>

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
        }
        hooks.attach = [path = std::string(control_path)](zx::GtkShell& shell) -> zx::Result<std::shared_ptr<void>> {
            auto started = zx::TestControl::start(shell, path);
            if (!started) return zx::make_error("contrôle de test : " + started.error());
            return std::shared_ptr<void>(std::move(*started));
        };
    }
    return zx::app_main(argc, argv, hooks);
}
