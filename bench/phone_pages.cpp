// The phone's live page in Debian's chromium (playwright-core, a phone's viewport) against the real
// program's remote-control server and a fake provider whose one live category holds 5,000
// channels. Prints grid_ms= (a tap on the category to its cards painted, the median of three
// fresh pages; grid_first_ms= the first of them) and filter_ms= (a typed letter to the filtered
// cards painted, the median of seven), with the request's request_ms= and first_byte_ms=. The
// browser side is bench/phone_pages.mjs.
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

int main(int argc, char** argv) {
    zx::test::FakeProviderOptions options;
    options.size.live_channels = 5000;
    options.size.films = 10;
    options.size.series = 2;
    options.size.categories_per_kind = 1;
    zx::test::FakeProvider provider(options);

    AppOptions app_options;
    if (argc > 1) app_options.executable = argv[1];
    auto started = E2eApp::start(app_options);
    if (!started) {
        std::fprintf(stderr, "start: %s\n", started.error().c_str());
        return 1;
    }
    auto& app = **started;
    const std::string signed_in = sign_in_to_provider(app, provider.server(), provider.username(), provider.password());
    if (!signed_in.empty()) {
        std::fprintf(stderr, "sign-in: %s\n%s\n", signed_in.c_str(), app.log().c_str());
        return 1;
    }
    auto server = enable_phone_server(app);
    if (!server) {
        std::fprintf(stderr, "remote server: %s\n", server.error().c_str());
        return 1;
    }
    const PhoneRun run = run_phone_script(std::string(ZX_BENCH_SOURCE_DIR) + "/phone_pages.mjs", *server);
    // The script prints the figures on its standard output, its errors after them.
    std::fputs(run.output.c_str(), run.exit_code == 0 ? stdout : stderr);
    app.quit(0);
    return run.exit_code == 0 ? 0 : 1;
}
