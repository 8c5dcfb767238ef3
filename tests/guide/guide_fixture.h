#pragma once
// The application handle of the guide's tests: the guide store in the fixture's data folder,
// told of the active provider as the program's composition tells it, and the guide's commands.

#include <memory>

#include "guide/guide_commands.h"
#include "guide/guide_store.h"
#include "support/app_fixture.h"

namespace zx::test {

struct GuideFixture : AppFixture {
    GuideFixture() : AppFixture({register_guide_commands}) {
        guide = std::make_unique<GuideStore>(app.paths.data_dir, *clock);
        app.guide = guide.get();
        app.on_active_server = [store = guide.get()](const std::optional<std::string>& server) {
            store->note_active_server(server);
        };
    }
    // Stops the runtime while the guide store still exists: its tasks may hold it.
    ~GuideFixture() { runtime->stop_and_join(); }

    std::unique_ptr<GuideStore> guide;
};

}  // namespace zx::test
