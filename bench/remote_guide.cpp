// The phone's guide against a large provider: the fake provider's 5,000 channels on 127.0.0.1 and
// a guide of about 500,000 programmes loaded by the XMLTV loader, then, through the program's
// route table, GET /api/guide/channels of one 500-channel category and GET /api/guide/search of
// a word found in every channel's guide, 50 times each. Prints channels_p50_ms=,
// channels_p99_ms=, search_p50_ms= (and the sizes).

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app.h"
#include "credentials/memory_credential_store.h"
#include "fakes/fake_provider.h"
#include "guide/guide_store.h"
#include "guide/xmltv_load.h"
#include "remote/handlers/routes.h"
#include "sources/sources.h"
#include "storage/settings_store.h"
#include "util/runtime.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
// With 50 rounds the 99th percentile takes index 49, which is the slowest answer of the run.
constexpr int kRounds = 50;
const std::string kToken(64, 'a');

// Sorts its own copy, so the caller's list keeps its order. For 50 values, a share of 0.5 gives
// index 25 and 0.99 gives 49; the min keeps a share of 1 inside the list. `values` must not be
// empty, or size() - 1 wraps round.
double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    // A writable array, since mkdtemp fills in the X characters in place.
    char dir_template[] = "/tmp/zx-bench-remote-guide-XXXXXX";
    const fs::path dir = ::mkdtemp(dir_template);
    auto runtime = zx::Runtime::create();
    runtime->set_clock(std::make_shared<zx::SystemClock>());
    zx::App app;
    app.runtime = runtime.get();
    app.paths.data_dir = dir / "data";
    app.paths.temp_dir = dir / "tmp";
    fs::create_directories(app.paths.data_dir);
    zx::SettingsStore settings(*runtime, app.paths.data_dir);
    app.settings = &settings;
    zx::MemoryCredentialStore credentials;
    app.credentials = &credentials;
    // Built after the clock is set, because it takes the runtime's clock here.
    zx::GuideStore guide(app.paths.data_dir, runtime->clock());
    app.guide = &guide;

    // 5,000 channels in ten categories of 500; 122 hour-long programmes a channel.
    zx::test::FakeProviderOptions options;
    options.size.live_channels = 5000;
    options.size.films = 10;
    options.size.series = 2;
    options.size.categories_per_kind = 10;
    options.size.guide_hours_before = 61;
    options.size.guide_hours_after = 61;
    // The programme length divides the 122 hours above: 30 minutes would give 244 programmes a
    // channel.
    options.size.programme_minutes = 60;
    zx::test::FakeProvider provider(options);

    zx::Source source;
    source.name = "Bench";
    source.server = provider.server();
    source.username = provider.username();
    source.password = provider.password();
    auto id_clock = [] { return uint64_t{1'700'000'000'000}; };
    if (auto added = zx::sources_add(credentials, source, id_clock); !added) {
        std::fprintf(stderr, "%s\n", added.error().c_str());
        return 1;
    }
    zx::XmltvLoadRequest request;
    request.server = provider.server();
    request.username = "demo";
    request.password = "demo";
    // The guide is loaded once, before the first timed request, so the load is in none of the
    // timings.
    auto loaded = zx::xmltv_load_into_db(guide, request);
    if (!loaded) {
        std::fprintf(stderr, "guide load: %s\n", loaded.error().c_str());
        return 1;
    }

    auto clients = std::make_shared<zx::ClientsStore>();
    // The client is put straight into the store in memory, and the requests below carry the token
    // whose digest it holds.
    clients->file.clients.push_back({"c_1", "Téléphone", zx::remote_token_digest(kToken), 1, 1, ""});
    zx::RemoteServerState state;
    state.app = &app;
    state.pins = std::make_shared<zx::PinStore>();
    state.clients = clients;
    state.port = 7710;
    // The state is filled in completely before the router is built from it.
    const zx::Router router = zx::remote_router(state, {});

    // Sends one request through the router and returns its time in milliseconds. `items` is
    // overwritten on each call, so after a loop it holds the count of the last round.
    auto timed = [&](const std::string& target, size_t& items) {
        zx::RemoteRequest req{zx::http::verb::get, target, 11};
        req.set(zx::http::field::authorization, "Bearer " + kToken);
        // The clock starts once the request is built and stops before the body is counted, so only
        // the handling is timed.
        const auto start = SteadyClock::now();
        // The handler runs on the runtime's executor while this thread blocks in get(), so another
        // thread must serve that executor. Waiting here also keeps `req` alive until the handler
        // ends, and get() rethrows what the handler throws.
        zx::RemoteResponse res =
            boost::asio::co_spawn(runtime->executor(), router.handle(req, "127.0.0.1"), boost::asio::use_future).get();
        const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
        if (res.result_int() != 200) {
            std::fprintf(stderr, "%s answered %u: %s\n", target.c_str(), res.result_int(), res.body().c_str());
            // A failed answer ends the program, so the percentiles are drawn from 200 answers
            // alone.
            std::exit(1);
        }
        // One "stream_id" per channel row and per search hit.
        items = 0;
        // The quotes are part of the search text, so a longer member name that merely ends in
        // stream_id is not counted. The ++at moves past the start of a match: one found at 10 is
        // followed by a search from 11.
        for (size_t at = 0; (at = res.body().find("\"stream_id\"", at)) != std::string::npos; ++at) ++items;
        return ms;
    };
    std::vector<double> channels, search;
    size_t channel_rows = 0, search_hits = 0;
    // Requests go one at a time, and the first round is kept, so a slow first answer shows in the
    // 99th percentile.
    for (int i = 0; i < kRounds; ++i) channels.push_back(timed("/api/guide/channels?cat=3", channel_rows));
    for (int i = 0; i < kRounds; ++i) search.push_back(timed("/api/guide/search?q=journal", search_hits));

    std::printf("programmes=%lld\n", static_cast<long long>(loaded->programs_count));
    std::printf("channels_rows=%zu\nsearch_hits=%zu\n", channel_rows, search_hits);
    std::printf("channels_p50_ms=%.1f\nchannels_p99_ms=%.1f\nsearch_p50_ms=%.1f\n", percentile(channels, 0.5),
                percentile(channels, 0.99), percentile(search, 0.5));
    // The runtime's threads are joined before the folder goes and before the stores they use are
    // destroyed.
    runtime->stop_and_join();
    fs::remove_all(dir);
    return 0;
}
