// The phone's live list of a large category through the program's route table: the fake provider
// on 127.0.0.1 with 5,000 live channels in one category, then 30 × GET
// /api/catalog/live/streams?cat=1 (no socket on the phone's side), and the same work step by step
// so that a fresh answer's time can be split: the provider's answer fetched and read, the
// category document loaded, the answer written with its members in key order. Prints
// route_first_ms= (the first request: everything done), then the medians route_ms= (the list
// answered again: the provider still asked, its text unchanged), fetch_ms=, document_ms=,
// write_ms= (and the answer's size).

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
#include "remote/handlers/catalog.h"
#include "remote/handlers/routes.h"
#include "remote/http.h"
#include "sources/sources.h"
#include "storage/settings_store.h"
#include "util/runtime.h"
#include "xtream/xtream_catalogue.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kRounds = 30;
const std::string kToken(64, 'a');

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Fn>
double timed(Fn&& fn) {
    const auto start = SteadyClock::now();
    fn();
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    char dir_template[] = "/tmp/zx-bench-remote-catalog-XXXXXX";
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

    zx::test::FakeProviderOptions options;
    options.size.live_channels = 5000;
    options.size.films = 10;
    options.size.series = 2;
    options.size.categories_per_kind = 1;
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
    const zx::XtreamCredentials creds{provider.server(), provider.username(), provider.password()};

    auto clients = std::make_shared<zx::ClientsStore>();
    clients->file.clients.push_back({"c_1", "Téléphone", zx::remote_token_digest(kToken), 1, 1, ""});
    zx::RemoteServerState state;
    state.app = &app;
    state.pins = std::make_shared<zx::PinStore>();
    state.clients = clients;
    state.port = 7710;
    const zx::Router router = zx::remote_router(state, {});

    std::vector<double> route, fetch, document, write;
    double route_first = 0;
    size_t bytes = 0;
    for (int i = 0; i < kRounds; ++i) {
        zx::RemoteRequest req{zx::http::verb::get, "/api/catalog/live/streams?cat=1", 11};
        req.set(zx::http::field::authorization, "Bearer " + kToken);
        zx::RemoteResponse res;
        route.push_back(timed([&] {
            res = boost::asio::co_spawn(runtime->executor(), router.handle(req, "127.0.0.1"), boost::asio::use_future)
                      .get();
        }));
        if (res.result_int() != 200) {
            std::fprintf(stderr, "answered %u: %s\n", res.result_int(), res.body().c_str());
            return 1;
        }
        bytes = res.body().size();
        if (i == 0) {
            route_first = route.back();
            route.pop_back();
        }

        zx::Result<zx::json> list = zx::make_error("not fetched");
        fetch.push_back(timed([&] { list = zx::xtream_fetch_live_streams(creds, std::string("1")); }));
        if (!list) {
            std::fprintf(stderr, "fetch: %s\n", list.error().c_str());
            return 1;
        }
        document.push_back(timed([&] { (void)zx::remote_load_categories(state); }));
        write.push_back(timed([&] { (void)zx::remote_json_sorted_response(*list); }));
    }
    std::printf("answer_bytes=%zu\n", bytes);
    std::printf("route_first_ms=%.1f\n", route_first);
    std::printf("route_ms=%.1f\nfetch_ms=%.1f\ndocument_ms=%.1f\nwrite_ms=%.1f\n", median(route), median(fetch),
                median(document), median(write));
    runtime->stop_and_join();
    fs::remove_all(dir);
    return 0;
}
