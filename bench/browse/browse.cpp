// Browsing benchmark: the real program under its own X server against the fake provider's large
// catalogue (5,000 live channels, 100,000 films), signed in through the welcome form as a user
// would. Each figure has its own file in this folder; this one starts the program and prints
// what they measure:
//   click_to_frame_ms=  (browse_live.cpp)
//   films_grid_ms=, search_first_ms=, search_ms=  (browse_films.cpp)
//
//   build/bench/browse

#include <chrono>
#include <cstdio>
#include <thread>

#include "browse.h"
#include "browse_films.h"

using namespace zx::e2e;
using namespace std::chrono_literals;

namespace {

// Returns once the sign-in's loading has drawn the Films and Series grids and the provider has then
// received no request for two seconds (at most two minutes in all).
void wait_for_quiet_provider(E2eApp& app, const zx::test::FakeProvider& provider) {
    const auto start = std::chrono::steady_clock::now();
    app.wait_for(
        "document.querySelector('#vod-grid .media-card') && document.querySelector('#series-grid .media-card')", "main",
        120s);
    size_t seen = provider.requests().size();
    auto last_change = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - last_change < 2s && std::chrono::steady_clock::now() - start < 120s) {
        std::this_thread::sleep_for(100ms);
        size_t now = provider.requests().size();
        if (now != seen) {
            seen = now;
            last_change = std::chrono::steady_clock::now();
        }
    }
    std::fprintf(stderr, "provider quiet after %.1f s (%zu requests)\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), seen);
}

}  // namespace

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

    // Films first: their figures are of the page alone, with no stream playing beside it, and once the
    // sign-in's own loading (categories, the landing grids, the guide, programme lines, pictures) has
    // stopped asking the provider for anything.
    wait_for_quiet_provider(app, provider);
    auto films = zx::bench::measure_films(app);
    if (!films) {
        std::fprintf(stderr, "films: %s\n", films.error().c_str());
        return 1;
    }
    std::printf("films_grid_ms=%.0f\nsearch_first_ms=%.0f\nsearch_ms=%.0f\n", films->grid_ms, films->first_search_ms,
                films->search_ms);

    auto click_to_frame = measure_click_to_frame(app);
    if (!click_to_frame) {
        std::fprintf(stderr, "click_to_frame: %s\n", click_to_frame.error().c_str());
        return 1;
    }
    std::printf("click_to_frame_ms=%.0f\n", *click_to_frame);

    app.quit(0);
    return 0;
}
