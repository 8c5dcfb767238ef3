// Browsing benchmark: the real program under its own X server against the fake provider's large
// catalogue (5,000 live channels, 100,000 films), signed in through the welcome form as a user
// would. Each figure has its own file in this folder; this one starts the program and prints
// what they measure:
//   click_to_frame_ms=  (browse_live.cpp)
//
//   build/bench/browse

#include <cstdio>

#include "browse.h"

using namespace zx::e2e;

int main() {
    zx::test::FakeProviderOptions options;
    options.size.live_channels = 5000;
    options.size.films = 100000;
    options.size.categories_per_kind = 20;
    zx::test::FakeProvider provider(options);
    if (!provider.prepare_media()) return 1;

    AppOptions app_options;
    app_options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=x11,ao=null"}};
    auto started = E2eApp::start(app_options);
    if (!started) {
        std::fprintf(stderr, "start: %s\n", started.error().c_str());
        return 1;
    }
    auto& app = **started;
    if (!browse_sign_in(app, provider)) {
        std::fprintf(stderr, "%s\n", app.log().c_str());
        return 1;
    }

    auto click_to_frame = measure_click_to_frame(app);
    if (!click_to_frame) {
        std::fprintf(stderr, "click_to_frame: %s\n", click_to_frame.error().c_str());
        return 1;
    }
    std::printf("click_to_frame_ms=%.0f\n", *click_to_frame);
    app.quit(0);
    return 0;
}
