// The stream proxy on loopback: a 1 GiB film of the fake provider (made as it is sent) fetched
// directly and through /cast/:token by the program's own HTTP client, which drops what it reads.
// Prints direct_mb_s=, proxy_mb_s=, direct_first_byte_ms=, proxy_first_byte_ms= (medians of
// five 64 KiB range requests) and proxy_rss_growth_mb= (the process's resident memory at its
// highest during the proxied film, over what it was before). relay_mb_s= is the same film through
// a bare TCP relay (one thread copying 16 KiB at a time from the provider's socket to the
// client's, no HTTP): the floor cost of the second loopback crossing any proxy adds.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/app.h"
#include "credentials/memory_credential_store.h"
#include "fakes/fake_provider.h"
#include "remote/auth.h"
#include "remote/handlers/routes.h"
#include "remote/remote.h"
#include "sources/sources.h"
#include "util/atomic_write.h"
#include "util/http_client.h"
#include "util/json.h"
#include "util/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace http = boost::beast::http;

// 2^30 = 1,073,741,824 bytes. It sets the size of the provider's film and is the length each full
// fetch must reach in main.
constexpr uint64_t kFilmBytes = 1ull << 30;

// The kernel gives the figure in kB, so dividing by 1024 gives MiB: "VmRSS: 20480 kB" yields 20.
// The offset 6 skips the label, and strtod passes over the blanks after it and stops at the unit.
// Without such a line the result is 0.
double rss_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// What one fetch measured. Both times run from just before the request is made, so they include
// what it takes to connect.
struct Fetched {
    uint64_t bytes = 0;
    double seconds = 0;
    double first_byte_ms = 0;
    double peak_rss_mb = 0;
};

// A failed fetch ends the whole process, so callers use the result without a test. The body limit
// is raised to the maximum to let the 1 GiB film through, and the chunks are counted but not kept.
Fetched fetch(const std::string& url, const std::string& range = "") {
    zx::HttpRequest request;
    request.url = url;
    request.total_timeout = std::chrono::milliseconds(0);
    request.max_body_bytes = UINT64_MAX;
    if (!range.empty()) request.headers.emplace_back("Range", range);
    Fetched out;
    const auto start = Clock::now();
    uint64_t next_sample = 0;
    request.on_chunk = [&](std::string_view chunk) -> zx::Result<void> {
        // Tested before the chunk is added, so the time is taken while nothing has been counted
        // yet.
        if (out.bytes == 0) out.first_byte_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        out.bytes += chunk.size();
        // Reading /proc for each chunk would weigh on the transfer being timed, so memory is
        // sampled at the first chunk and then once per 16 MiB or more: at most 64 samples for the
        // film. A peak between two samples is missed.
        if (out.bytes >= next_sample) {
            out.peak_rss_mb = std::max(out.peak_rss_mb, rss_mb());
            next_sample = out.bytes + (16u << 20);
        }
        return {};
    };
    auto result = zx::http_perform(request);
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The division accepts the whole 2xx class, as a range request is normally answered with 206
    // and a full one with 200.
    if (!result.ok() || result.value.status / 100 != 2) {
        std::fprintf(stderr, "fetch failed: %d %s\n", static_cast<int>(result.value.status),
                     result.error.chain().c_str());
        std::exit(1);
    }
    return out;
}

// Both ends of a byte range are included, so 0-65535 is 65,536 bytes. Index 2 is the middle of the
// five sorted times.
double median_first_byte_ms(const std::string& url) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) times.push_back(fetch(url, "bytes=0-65535").first_byte_ms);
    std::sort(times.begin(), times.end());
    return times[2];
}

// The path "/cast/<token>" of a new cast address of the film, asked as a paired phone does.
std::string cast_path(uint16_t port, const std::string& token) {
    // The context is never run: connect, write and read below are all blocking calls.
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    http::request<http::string_body> req{http::verb::post, "/api/cast/url", 11};
    req.set(http::field::host, fmt::format("127.0.0.1:{}", port));
    req.set(http::field::authorization, "Bearer " + token);
    req.set(http::field::content_type, "application/json");
    // The id and the extension name the same film as the direct address in main, 100001.mkv, so
    // that the two fetches compare like with like.
    req.body() = R"({"stream":{"stream_id":100001,"container_extension":"mkv"},"kind":"movie"})";
    // Sets Content-Length from the body, so it has to come after the body is filled in.
    req.prepare_payload();
    http::write(s, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(s, buffer, res);
    auto answer = zx::parse_json(res.body());
    if (res.result_int() != 200 || !answer) {
        std::fprintf(stderr, "cast address refused: %s\n", res.body().c_str());
        std::exit(1);
    }
    const std::string url = (*answer)["url"];
    return url.substr(url.find("/cast/"));
}

// Relays one connection to the provider on `upstream_port`: the request up, then whatever the
// provider sends down, until either side closes or `stop` shuts the sockets down.
class Relay {
public:
    // The port is left at 0, so the system picks a free one and getsockname reads it back. The
    // socket already listens when the thread starts, so a client may connect as soon as the
    // constructor returns, even before accept is reached.
    explicit Relay(uint16_t upstream_port) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof any;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&any), size) != 0 || ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&any), &size) != 0) {
            std::perror("relay");
            std::exit(1);
        }
        m_port = ntohs(any.sin_port);
        m_thread = std::thread([this, upstream_port] { run(upstream_port); });
    }
    ~Relay() {
        ::shutdown(m_client.load(), SHUT_RDWR);
        ::shutdown(m_upstream.load(), SHUT_RDWR);
        // The thread works on this object's members, so it must have ended before the listener is
        // closed and the members go.
        m_thread.join();
        ::close(m_listener);
    }
    uint16_t port() const { return m_port; }

private:
    // Serves a single connection, then ends; a second client would not be accepted.
    void run(uint16_t upstream_port) {
        const int client = ::accept(m_listener, nullptr, nullptr);
        const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
        // Published before the connect and the copying, so that the destructor can shut the
        // sockets down while this thread is blocked on them.
        m_client = client;
        m_upstream = upstream;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(upstream_port);
        if (client < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
        std::vector<char> buffer(16 * 1024);
        // The request, up to its blank line (a GET has no body).
        std::string request;
        // The search covers all that has been received, so a blank line split between two reads is
        // still found.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            request.append(buffer.data(), static_cast<size_t>(n));
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the benchmark.
        if (::send(upstream, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return;
        while (true) {
            const ssize_t n = ::recv(upstream, buffer.data(), buffer.size(), 0);
            // The relay reads no HTTP length: the film's end reaches it only as the provider
            // closing the connection, when recv returns 0.
            if (n <= 0) break;
            // send may take only part of the data: of 16,384 bytes with 10,000 taken, the next
            // turn sends the remaining 6,384 from offset 10,000.
            for (ssize_t sent = 0; sent < n;) {
                const ssize_t w = ::send(client, buffer.data() + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
                if (w <= 0) return;
                sent += w;
            }
        }
        ::close(upstream);
        ::close(client);
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    // Written by the relay's thread and read by the destructor on another, hence atomic; -1 until
    // a client is accepted.
    std::atomic<int> m_client{-1};
    std::atomic<int> m_upstream{-1};
    std::thread m_thread;
};

uint16_t port_of(const std::string& server) {
    return static_cast<uint16_t>(std::stoi(server.substr(server.rfind(':') + 1)));
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir_template[] = "/tmp/zx-bench-cast-XXXXXX";
    const fs::path dir = ::mkdtemp(dir_template);

    zx::test::FakeProviderOptions provider_options;
    provider_options.film_bytes = kFilmBytes;
    zx::test::FakeProvider provider(provider_options);
    if (!provider.prepare_media()) return 1;

    auto runtime = zx::Runtime::create();
    runtime->set_clock(std::make_shared<zx::SystemClock>());
    zx::MemoryCredentialStore credentials;
    // The app holds plain pointers to the runtime and the credential store; both are declared
    // before it and so outlive it.
    zx::App app;
    app.runtime = runtime.get();
    app.credentials = &credentials;
    app.paths.data_dir = dir / "data";
    fs::create_directories(app.paths.data_dir);
    zx::Source source;
    source.name = "Fake";
    source.server = provider.server();
    source.username = provider.username();
    source.password = provider.password();
    if (!zx::sources_add(credentials, source, [] { return uint64_t{1'700'000'000'000}; })) return 1;

    // The phone is registered by writing the clients file directly, without a pairing. The file
    // holds only the digest of the token; cast_path sends the token itself as the bearer.
    const std::string token = zx::remote_random_hex(32);
    zx::ClientsFile file;
    file.clients.push_back({"c_1", "Téléphone", zx::remote_token_digest(token), 1'700'000'000, 1'700'000'000, ""});
    if (!zx::storage_write_atomic(app.paths.data_dir / "remote-clients.json", zx::remote_clients_text(file))) return 1;

    zx::RemoteOptions options;
    options.router = [](const zx::RemoteServerState& s) { return zx::remote_router(s, {}); };
    options.bind_address = "127.0.0.1";
    options.lan_ip = [] { return std::optional<std::string>("127.0.0.1"); };
    zx::RemoteControl remote(app, std::move(options));
    if (auto on = remote.enable(0); !on) {
        std::fprintf(stderr, "%s\n", on.error().c_str());
        return 1;
    }
    // Port 0 was passed to enable, so the port in use is read back here.
    const uint16_t port = *remote.port();

    const std::string direct_url = provider.server() + "/movie/demo/demo/100001.mkv";
    const std::string proxy_url = fmt::format("http://127.0.0.1:{}{}", port, cast_path(port, token));

    const Fetched direct = fetch(direct_url);
    Fetched relayed;
    {
        // The block ends the relay and joins its thread before the baseline memory is read and the
        // proxied film starts.
        Relay relay(port_of(provider.server()));
        relayed = fetch(fmt::format("http://127.0.0.1:{}/movie/demo/demo/100001.mkv", relay.port()));
    }
    // Read after the direct and relayed films, so memory the process kept from them is in the
    // baseline. The provider, the proxy and the client share this process, so the growth covers
    // all three.
    const double rss_before = rss_mb();
    const Fetched proxied = fetch(proxy_url);
    // Each rate divides by its own byte count, but a short film would make them incomparable, so
    // nothing is printed unless all three are complete.
    if (direct.bytes != kFilmBytes || relayed.bytes != kFilmBytes || proxied.bytes != kFilmBytes) {
        std::fprintf(stderr, "short film: %llu and %llu bytes\n", static_cast<unsigned long long>(direct.bytes),
                     static_cast<unsigned long long>(proxied.bytes));
        return 1;
    }
    const double direct_first = median_first_byte_ms(direct_url);
    const double proxy_first = median_first_byte_ms(proxy_url);

    // Rates are in units of 10^6 bytes while memory is in MiB: the film in 0.5 s prints as 2147.
    // The growth is held at 0 when resident memory fell below the baseline.
    std::printf(
        "direct_mb_s=%.0f\nrelay_mb_s=%.0f\nproxy_mb_s=%.0f\ndirect_first_byte_ms=%.2f\nproxy_first_byte_ms=%.2f\n"
        "proxy_rss_growth_mb=%.1f\n",
        static_cast<double>(direct.bytes) / 1e6 / direct.seconds,
        static_cast<double>(relayed.bytes) / 1e6 / relayed.seconds,
        static_cast<double>(proxied.bytes) / 1e6 / proxied.seconds, direct_first, proxy_first,
        std::max(0.0, proxied.peak_rss_mb - rss_before));

    // The remote goes first, while the runtime it reaches through the app still runs; the data
    // folder is removed once both have stopped.
    remote.disable();
    runtime->stop_and_join();
    fs::remove_all(dir);
    return 0;
}
