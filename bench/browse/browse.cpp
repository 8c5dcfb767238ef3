// Browsing benchmark: the real program under its own X server against the fake provider's large
// catalogue (5,000 live channels, 100,000 films), signed in through the welcome form as a user
// would. Each figure has its own file in this folder; this one starts the program and prints
// what they measure:
//   click_to_frame_ms=  (browse_live.cpp)
//   films_grid_ms=, search_first_ms=, search_ms=  (browse_films.cpp)
//   main_thread_stall_max_ms=  the longest the program's GTK main loop was kept from a 10 ms
//     timer, from the sign-in to the end (films, searches, the Guide opened, a channel started)
//
//   build/bench/browse [program]

#include <chrono>
#include <cstdio>
#include <thread>

#include "browse.h"
#include "browse_films.h"

using namespace zx::e2e;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
    zx::test::FakeProviderOptions options;
    options.size.live_channels = 5000;
    options.size.films = 100000;
    options.size.categories_per_kind = 20;
    zx::test::FakeProvider provider(options);
    if (!provider.prepare_media()) return 1;

    AppOptions app_options;
    app_options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=x11,ao=null"}};
    if (argc > 1) app_options.executable = argv[1];
    auto started = E2eApp::start(app_options);
    if (!started) {
        std::fprintf(stderr, "start: %s\n", started.error().c_str());
        return 1;
    }
    auto& app = **started;
    if (auto watch = app.control({{"op", "stall_watch"}, {"start", true}}); !watch) {
        std::fprintf(stderr, "stall watch: %s\n", watch.error().c_str());
        return 1;
    }
    if (!browse_sign_in(app, provider)) {
        std::fprintf(stderr, "%s\n", app.log().c_str());
        return 1;
    }

    // Films first: their figures are of the page alone, with no stream playing beside it, and once the
    // sign-in's own loading (categories, the landing grids, the guide, programme lines, pictures) has
    // stopped asking the provider for anything.
    // The longest stall so far goes to stderr after each step, to tell which step holds the loop.
    auto stall_so_far = [&](const char* step) {
        if (auto so_far = app.control({{"op", "stall_watch"}}))
            std::fprintf(stderr, "stall so far, after %s: %.0f ms\n", step, (*so_far)["max_ms"].get<double>());
    };
    wait_for_quiet_provider(app, provider);
    stall_so_far("the sign-in");
    auto films = zx::bench::measure_films(app);
    if (!films) {
        std::fprintf(stderr, "films: %s\n", films.error().c_str());
        return 1;
    }
    std::printf("films_grid_ms=%.0f\nsearch_first_ms=%.0f\nsearch_ms=%.0f\n", films->grid_ms, films->first_search_ms,
                films->search_ms);

    stall_so_far("the films");
    auto click_to_frame = measure_click_to_frame(app);
    if (!click_to_frame) {
        std::fprintf(stderr, "click_to_frame: %s\n", click_to_frame.error().c_str());
        return 1;
    }
    std::printf("click_to_frame_ms=%.0f\n", *click_to_frame);

    stall_so_far("the channel's start");
    // The Guide opened over the live catalogue, then a few seconds for its grid to fill.
    app.eval("document.querySelector('#app-nav [data-route=guide]')?.click(); return true");
    std::this_thread::sleep_for(5s);
    auto stall = app.control({{"op", "stall_watch"}});
    if (!stall) {
        std::fprintf(stderr, "stall watch: %s\n", stall.error().c_str());
        return 1;
    }
    std::printf("main_thread_stall_max_ms=%.0f\n", (*stall)["max_ms"].get<double>());

    app.quit(0);
    return 0;
}
