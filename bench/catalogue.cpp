// The film list of a large provider, end to end: the fake provider (its own process, so that
// its memory is not counted) serves 100,000 films; `xtream_get_vod_streams` runs through the
// dispatcher and its answer is serialised as the page receives it. Prints the time of that
// round and the peak resident memory of this process; then the time the whole-catalogue search
// takes to prepare the catalogue and to answer searches (first sort included in the first).
//
// Usage: catalogue [FILMS]   (default 100000)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "credentials/memory_credential_store.h"
#include "main/commands.h"
#include "util/http_client.h"
#include "util/main_loop.h"
#include "util/runtime.h"
#include "xtream/catalogue_search.h"

extern char** environ;

namespace {

struct Provider {
    pid_t pid = 0;
    std::string server;
};

// Starts the fake provider and reads the server address it prints.
Provider start_provider(const std::string& films) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {ZX_FAKE_PROVIDER, "--port", "0",        "--films", films,
                                     "--channels",     "10",     "--series", "10"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Provider p;
    if (posix_spawn(&p.pid, ZX_FAKE_PROVIDER, &actions, nullptr, argv.data(), environ) != 0) {
        std::cerr << "cannot start " << ZX_FAKE_PROVIDER << std::endl;
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512];
    while (fgets(line, sizeof line, f)) {
        std::string l = line;
        auto at = l.find("http://");
        if (l.find("Serveur") != std::string::npos && at != std::string::npos) {
            p.server = l.substr(at, l.find_last_not_of("\r\n") + 1 - at);
            break;
        }
    }
    return p;
}

long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string films = argc > 1 ? argv[1] : "100000";
    Provider provider = start_provider(films);
    if (provider.server.empty()) {
        std::cerr << "the fake provider printed no address" << std::endl;
        return 1;
    }
    const std::string url = provider.server + "/player_api.php?username=demo&password=demo&action=get_vod_streams";

    // The fake builds the list on the first request; that time is the fake's, not ours. The
    // body is dropped as it arrives so that this process keeps nothing of it.
    zx::HttpRequest warm;
    warm.url = url;
    uint64_t body_bytes = 0;
    warm.on_chunk = [&body_bytes](std::string_view chunk) -> zx::Result<void> {
        body_bytes += chunk.size();
        return {};
    };
    if (!zx::http_perform(warm).ok()) {
        std::cerr << "the fake provider did not answer" << std::endl;
        kill(provider.pid, SIGTERM);
        return 1;
    }

    auto runtime = zx::Runtime::create();
    zx::QueueMainLoop loop;
    zx::MemoryCredentialStore credentials;
    zx::App app;
    app.runtime = runtime.get();
    app.main_loop = &loop;
    app.credentials = &credentials;
    zx::CatalogueSearchStore catalogues;
    app.catalogues = &catalogues;
    auto table = zx::build_command_table();

    const long rss_before_kb = peak_rss_kb();
    auto started = std::chrono::steady_clock::now();
    std::promise<std::string> answer;
    auto args = zx::parse_json_strict(R"({"creds":{"server":")" + provider.server +
                                      R"(","username":"demo","password":"demo"}})");
    // What the shell sends to the page: the answer as JSON text, written here from a value, or
    // taken as it is when the command gives it already written.
    zx::Invocation inv{
        "xtream_get_vod_streams", std::move(*args), "main",
        zx::Responder(
            "xtream_get_vod_streams",
            [&answer](zx::Result<zx::json> r) { answer.set_value(r ? r->dump() : "error: " + r.error()); },
            [&answer](zx::Result<zx::JsonText> r) {
                answer.set_value(r ? std::move(r->text) : "error: " + r.error());
            })};
    zx::command_invoke(table, app, std::move(inv));
    std::string text = answer.get_future().get();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long peak_kb = peak_rss_kb();

    // The whole-catalogue search of the grids: the preparation after sign-in (fetch, fold, keep),
    // then searches as the Films grid sends them, each answer as the page receives it.
    auto run = [&](const std::string& command, const std::string& extra) {
        auto call_args =
            zx::parse_json_strict(R"({"kind":"movie","untitled":"Sans titre","creds":{"server":")" + provider.server +
                                  R"(","username":"demo","password":"demo"})" + extra + "}");
        std::promise<std::string> reply;
        auto t0 = std::chrono::steady_clock::now();
        zx::Invocation call{
            command, std::move(*call_args), "main",
            zx::Responder(
                command, [&reply](zx::Result<zx::json> r) { reply.set_value(r ? r->dump() : "error: " + r.error()); },
                [&reply](zx::Result<zx::JsonText> r) {
                    reply.set_value(r ? std::move(r->text) : "error: " + r.error());
                })};
        zx::command_invoke(table, app, std::move(call));
        std::string out = reply.get_future().get();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        return std::make_pair(out, ms);
    };
    const auto [prepared, prepare_ms] = run("xtream_search_prepare", "");
    std::vector<double> search_times;
    size_t search_answer_bytes = 0;
    for (const char* word : {"voyage", "secret", "nuit perdu", "horizon", "ete", "tempete", "memoire", "a"}) {
        const auto [found, ms] =
            run("xtream_search_catalogue", std::string(R"(,"sort":"name-asc","limit":400,"query":")") + word + "\"");
        if (found.starts_with("error: ")) {
            std::cerr << found << std::endl;
            return 1;
        }
        search_times.push_back(ms);
        search_answer_bytes = std::max(search_answer_bytes, found.size());
    }
    const double first_search_ms = search_times.front();
    search_times.erase(search_times.begin());
    std::sort(search_times.begin(), search_times.end());

    kill(provider.pid, SIGTERM);
    waitpid(provider.pid, nullptr, 0);
    runtime->stop_and_join();
    if (text.starts_with("error: ")) {
        std::cerr << text << std::endl;
        return 1;
    }
    std::printf("films=%s body_mb=%.1f answer_mb=%.1f seconds=%.3f peak_rss_mb=%.1f rss_before_mb=%.1f\n",
                films.c_str(), static_cast<double>(body_bytes) / 1e6, static_cast<double>(text.size()) / 1e6, seconds,
                static_cast<double>(peak_kb) / 1024.0, static_cast<double>(rss_before_kb) / 1024.0);
    std::printf(
        "search_prepare_ms=%.0f (%s) search_first_ms=%.1f search_ms_median=%.1f search_ms_max=%.1f "
        "search_answer_kb_max=%.0f\n",
        prepare_ms, prepared.c_str(), first_search_ms, search_times[search_times.size() / 2], search_times.back(),
        static_cast<double>(search_answer_bytes) / 1024.0);
    std::printf("targets: seconds<=1.5 peak_rss_mb<=%.1f (4 x body)\n",
                4.0 * static_cast<double>(body_bytes) / 1048576.0);
    return 0;
}
