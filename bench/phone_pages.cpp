// The phone's live and film pages in Debian's chromium (playwright-core, a phone's viewport)
// against the real program's remote-control server, each against its own fake provider and a
// fresh start of the program.
//
// Live page (bench/phone_pages.mjs): one live category of 5,000 channels. Prints grid_ms= (a tap
// on the category to its cards painted, the median of three fresh pages; grid_first_ms= the
// first of them) and filter_ms= (a typed letter to the filtered cards painted, the median of
// seven), with the request's request_ms= and first_byte_ms=.
//
// Film page (bench/phone_films.mjs): 100,000 films in 24 categories, as `make demo-provider`
// serves them. Prints poster_ms= (a tap on a category of some 4,000 films to its first poster
// painted) and search_ms= (a typed search across the 100,000 films to its results drawn), with
// the first of each and the search requests' own times.
//
//   build/bench/phone_pages [program]

#include <cstdio>

#include "e2e/e2e_app.h"
#include "e2e/phone_browser.h"
#include "e2e/provider_login.h"
#include "fakes/fake_provider.h"

#ifndef ZX_BENCH_SOURCE_DIR
#error "ZX_BENCH_SOURCE_DIR"
#endif

using namespace zx::e2e;

namespace {

// Starts the program, signs it in to `provider`, pairs the phone and runs `script`; its figures
// go to the standard output.
bool measure(const AppOptions& app_options, zx::test::FakeProvider& provider, const char* script) {
    auto started = E2eApp::start(app_options);
    if (!started) {
        std::fprintf(stderr, "start: %s\n", started.error().c_str());
        return false;
    }
    auto& app = **started;
    const std::string signed_in = sign_in_to_provider(app, provider.server(), provider.username(), provider.password());
    if (!signed_in.empty()) {
        std::fprintf(stderr, "sign-in: %s\n%s\n", signed_in.c_str(), app.log().c_str());
        return false;
    }
    auto server = enable_phone_server(app);
    if (!server) {
        std::fprintf(stderr, "remote server: %s\n", server.error().c_str());
        return false;
    }
    const PhoneRun run = run_phone_script(std::string(ZX_BENCH_SOURCE_DIR) + "/" + script, *server);
    // The script prints the figures on its standard output, its errors after them.
    std::fputs(run.output.c_str(), run.exit_code == 0 ? stdout : stderr);
    app.quit(0);
    return run.exit_code == 0;
}

}  // namespace

int main(int argc, char** argv) {
    AppOptions app_options;
    if (argc > 1) app_options.executable = argv[1];

    bool ok = true;
    {
        zx::test::FakeProviderOptions options;
        options.size.live_channels = 5000;
        options.size.films = 10;
        options.size.series = 2;
        options.size.categories_per_kind = 1;
        zx::test::FakeProvider provider(options);
        ok = measure(app_options, provider, "phone_pages.mjs") && ok;
    }
    {
        zx::test::FakeProviderOptions options;
        options.size.live_channels = 60;
        options.size.films = 100000;
        options.size.series = 2;
        options.size.categories_per_kind = 24;
        zx::test::FakeProvider provider(options);
        ok = measure(app_options, provider, "phone_films.mjs") && ok;
    }
    return ok ? 0 : 1;
}
