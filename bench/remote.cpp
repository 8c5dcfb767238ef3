// The LAN server under the load of many phones and pages at once: 20 paired clients in the file,
// 64 keep-alive connections on loopback from 20 addresses, each sending requests back to back for
// a few seconds. GET /api/state reads the idle player (libmpv's engine is not started); GET /api/capabilities
// is the server's own cost alone. Prints state_rps=, state_p99_ms= and caps_rps=.

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/app.h"
#include "player/player.h"
#include "player/video_window.h"
#include "remote/handlers/routes.h"
#include "remote/remote.h"
#include "util/atomic_write.h"
#include "util/runtime.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace http = boost::beast::http;

// With 20 clients, 64 connections wrap round: clients 0 to 3 hold four connections and the others
// three, well under the limit of 16 a host.
constexpr int kConnections = 64;
constexpr int kClients = 20;
// This is both the length of the sending window and the divisor of the rate, so a change here
// keeps the two in step.
constexpr auto kDuration = 3s;

struct Figures {
    double rps = 0;
    double p99_ms = 0;
};

// Runs one blocking thread per connection, each sending its next request only after the last
// answer is fully read, so at most 64 requests are under way. `tokens` must not be empty, since
// its size is the divisor of a modulo.
Figures load(uint16_t port, const std::string& target, const std::vector<std::string>& tokens) {
    // One list per thread, sized before the threads start, lets each append without a lock.
    std::vector<std::vector<double>> latencies(kConnections);
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    const auto end = Clock::now() + kDuration;
    for (int i = 0; i < kConnections; ++i) {
        // `i` is copied because the loop changes it; the rest may be references because the
        // threads are joined before this function returns.
        threads.emplace_back([&, i] {
            try {
                asio::io_context io;
                asio::ip::tcp::socket s(io);
                // Each phone on an address of its own, as on a LAN: one host may hold only 16.
                s.open(asio::ip::tcp::v4());
                s.bind({asio::ip::make_address("127.0.1." + std::to_string(1 + i % kClients)), 0});
                s.connect({asio::ip::make_address("127.0.0.1"), port});
                // The 11 is HTTP/1.1, where a connection stays open by default, so the loop can
                // reuse the socket.
                http::request<http::string_body> req{http::verb::get, target, 11};
                req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
                // With 20 tokens this modulo matches the one for the address, so each address
                // keeps to one client.
                req.set(http::field::authorization, "Bearer " + tokens[static_cast<size_t>(i) % tokens.size()]);
                // Kept across requests, because a read may take in bytes beyond the end of one
                // answer.
                boost::beast::flat_buffer buffer;
                while (Clock::now() < end) {
                    const auto start = Clock::now();
                    http::write(s, req);
                    http::response<http::string_body> res;
                    http::read(s, buffer, res);
                    if (res.result_int() != 200) failed = true;
                    latencies[static_cast<size_t>(i)].push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                }
            } catch (const std::exception&) {
                // An exception leaving a thread would end the whole program, so it becomes a flag
                // read after the join.
                failed = true;
            }
        });
    }
    for (auto& t : threads) t.join();
    if (failed) {
        std::fprintf(stderr, "requests failed on %s\n", target.c_str());
        std::exit(1);
    }
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    Figures f;
    f.rps = static_cast<double>(all.size()) / std::chrono::duration<double>(kDuration).count();
    // The list is sorted, so 1,000 answers give index 990. The integer division keeps the index
    // below the size.
    f.p99_ms = all.empty() ? 0 : all[all.size() * 99 / 100];
    return f;
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char dir_template[] = "/tmp/zx-bench-remote-XXXXXX";
    const fs::path dir = ::mkdtemp(dir_template);
    auto runtime = zx::Runtime::create();
    runtime->set_clock(std::make_shared<zx::SystemClock>());
    zx::App app;
    app.runtime = runtime.get();
    app.paths.data_dir = dir / "data";
    app.paths.temp_dir = dir / "tmp";
    fs::create_directories(app.paths.data_dir);
    fs::create_directories(app.paths.temp_dir);

    // Declared before the player, which holds its address, so it is destroyed after it.
    zx::NullVideoWindow window;
    zx::PlayerOptions player_options;
    player_options.data_dir = app.paths.data_dir;
    player_options.temp_dir = app.paths.temp_dir;
    player_options.window = &window;
    player_options.extra_options = {{"vo", "null"}, {"ao", "null"}};
    zx::Player player(std::move(player_options));
    app.player = &player;

    std::vector<std::string> tokens;
    zx::ClientsFile file;
    for (int i = 0; i < kClients; ++i) {
        // The plain token stays in memory for the request headers; the clients file gets only its
        // digest.
        tokens.push_back(zx::remote_random_hex(32));
        file.clients.push_back({"c_" + zx::remote_random_hex(8), "Téléphone", zx::remote_token_digest(tokens.back()),
                                1'700'000'000, 1'700'000'000, ""});
    }
    if (!zx::storage_write_atomic(app.paths.data_dir / "remote-clients.json", zx::remote_clients_text(file))) return 1;

    zx::RemoteOptions options;
    options.router = [](const zx::RemoteServerState& s) { return zx::remote_router(s, {}); };
    options.bind_address = "127.0.0.1";
    options.lan_ip = [] { return std::nullopt; };
    zx::RemoteControl remote(app, std::move(options));
    auto on = remote.enable(0);
    if (!on) {
        std::fprintf(stderr, "%s\n", on.error().c_str());
        return 1;
    }
    // Read only after enable has succeeded, as 0 was passed there and the load needs the real
    // port.
    const uint16_t port = *remote.port();

    // The two loads run one after the other, so neither slows the other's figures.
    const Figures state = load(port, "/api/state", tokens);
    const Figures caps = load(port, "/api/capabilities", tokens);
    std::printf("state_rps=%.0f\nstate_p99_ms=%.2f\ncaps_rps=%.0f\n", state.rps, state.p99_ms, caps.rps);

    remote.disable();
    app.player = nullptr;
    runtime->stop_and_join();
    fs::remove_all(dir);
    return 0;
}
