// The phone's cast dialog in Debian's chromium against the real program, the fake provider and a
// fake television, all inside a network namespace of the test's own: loopback, and one veth
// interface carrying the computer's LAN address, the television's and the multicast route, so
// that the SSDP search never leaves the namespace. The phone pairs, opens a film, taps 📺, picks
// the television and copies the address (tests/e2e/phone/phone-cast.test.mjs); the television
// must then have been told to play a /cast/ address of the computer without the provider's login
// and have fetched the film's bytes through it. Skipped where the system refuses a new network
// namespace.
// A second test casts a live channel as a phone does over HTTP while the desktop opens its
// player's overlay (a new web process of the browser engine): no child of the program may then
// hold the server's sockets nor the cast's provider connection, and the remote goes off and on.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/e2e_app.h"
#include "e2e/phone_browser.h"
#include "e2e/provider_login.h"
#include "fakes/fake_provider.h"
#include "fakes/fake_renderer.h"
#include "support/temp_dir.h"
#include "util/http_client.h"
#include "util/json.h"

using namespace zx::e2e;

namespace {

using namespace std::chrono_literals;

// The computer's address on the test network, and the television's.
constexpr const char* kComputer = "10.77.0.1";
constexpr const char* kTelevision = "10.77.0.2";

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PhoneCastE2e : public ::testing::Test {
protected:
    // Before any thread starts: every thread and child of the test lives in the namespace.
    static void SetUpTestSuite() {
        if (::unshare(CLONE_NEWNET) != 0) return;
        // The default route only lets the program find its LAN address (the route towards the
        // internet); the veth's other end has no address and leads nowhere.
        const std::string setup = std::string("ip link set lo up && ip link add lan0 type veth peer name lan1 && ") +
                                  "ip link set lan1 up && ip link set lan0 up && ip addr add " + kComputer +
                                  "/24 dev lan0 && ip addr add " + kTelevision +
                                  "/24 dev lan0 && ip route add 224.0.0.0/4 dev lan0 && "
                                  "ip route add default dev lan0";
        s_isolated = std::system(("(" + setup + ") >/dev/null 2>&1").c_str()) == 0;
    }
    void SetUp() override {
        if (!s_isolated) GTEST_SKIP() << "no network namespace of our own: casting is not tried";
    }
    static inline bool s_isolated = false;
};

// The parent of each process, by pid.
std::map<int, int> parents() {
    std::map<int, int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
        const std::string stat = read_text(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        int ppid = 0;
        if (rest >> state >> ppid) out[std::stoi(name)] = ppid;
    }
    return out;
}

// Every process below `root`.
std::vector<int> descendants(int root) {
    const auto parent = parents();
    std::vector<int> out;
    std::vector<int> todo{root};
    while (!todo.empty()) {
        const int pid = todo.back();
        todo.pop_back();
        for (const auto& [child, ppid] : parent)
            if (ppid == pid) {
                out.push_back(child);
                todo.push_back(child);
            }
    }
    return out;
}

std::string command_of(int pid) {
    std::string comm = read_text("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

// The inodes of the sockets `pid` holds.
std::set<std::string> sockets_of(int pid) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && target.starts_with("socket:[")) out.insert(target.substr(8, target.size() - 9));
    }
    return out;
}

// The inodes of this network namespace's TCP sockets whose local port is `local` or whose
// peer's port is `peer` (0: any).
std::set<std::string> tcp_sockets(uint16_t local, uint16_t peer) {
    std::set<std::string> out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(read_text(table));
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            std::istringstream f(line);
            std::string sl, local_address, peer_address, st, queues, timer, retransmits, uid, timeout, inode;
            if (!(f >> sl >> local_address >> peer_address >> st >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode))
                continue;
            auto port_of = [](const std::string& address) {
                return static_cast<uint16_t>(std::stoul(address.substr(address.rfind(':') + 1), nullptr, 16));
            };
            if ((local && port_of(local_address) == local) || (peer && port_of(peer_address) == peer))
                out.insert(inode);
        }
    }
    return out;
}

std::size_t common(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::size_t n = 0;
    for (const auto& x : a) n += b.count(x);
    return n;
}

// A television reading its stream on a thread of its own until `stop` (or the end of the test).
class TelevisionReading {
public:
    TelevisionReading(boost::asio::ip::tcp::socket& socket, std::atomic<uint64_t>& received)
        : m_socket(socket), m_thread([&socket, &received] {
              char sink[65536];
              boost::system::error_code ec;
              while (!ec) received += socket.read_some(boost::asio::buffer(sink), ec);
          }) {}
    ~TelevisionReading() { stop(); }
    void stop() {
        if (!m_thread.joinable()) return;
        boost::system::error_code ignored;
        m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        m_thread.join();
        m_socket.close(ignored);
    }

private:
    boost::asio::ip::tcp::socket& m_socket;
    std::thread m_thread;
};

// One request of the phone's page, with its token.
zx::HttpResult<zx::HttpResponse> phone_request(const std::string& origin, const std::string& method,
                                               const std::string& path, const std::string& token,
                                               const zx::json& body = nullptr) {
    zx::HttpRequest request;
    request.method = method;
    request.url = origin + path;
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    if (!body.is_null()) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body.dump();
    }
    return zx::http_perform(request);
}

TEST_F(PhoneCastE2e, AFilmCastFromThePhonePlaysOnTheTelevisionThroughTheProxy) {
    // A short film, so that the television reads all of it.
    zx::test::FakeProvider provider(
        {.username = "zx user", .password = "p@ss/7", .size = {.films = 6}, .film_bytes = 300'000});
    ASSERT_TRUE(provider.prepare_media());
    zx::test::FakeRenderer television({.address = kTelevision, .fetch_limit = 1 << 20});

    AppOptions options;
    options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=null,ao=null"}};
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    ASSERT_EQ(sign_in_to_provider(app, provider.server(), provider.username(), provider.password()), "") << app.log();
    auto server = enable_phone_server(app);
    ASSERT_TRUE(server) << server.error();

    zx::test::TempDir played_file;
    const PhoneRun run = run_phone_script("phone-cast.test.mjs", *server,
                                          {{"ZX_PHONE_CAST_RECORD", (played_file.path() / "cast.json").string()}});
    ASSERT_EQ(run.exit_code, 0) << run.output << "\n" << app.log();

    // SetAVTransportURI with the computer's cast address, then Play.
    const auto actions = television.actions();
    ASSERT_EQ(actions.size(), 2u) << app.log();
    EXPECT_EQ(actions[0].name, "SetAVTransportURI");
    EXPECT_EQ(actions[1].name, "Play");
    const std::string played = actions[0].current_uri;
    EXPECT_TRUE(std::regex_match(played, std::regex(std::string("http://") + kComputer + ":[0-9]+/cast/[0-9a-f]{32}")))
        << played;
    for (const std::string& secret :
         {std::string("zx user"), std::string("zx%20user"), std::string("p@ss"), std::string("p%40ss")}) {
        EXPECT_EQ(actions[0].body.find(secret), std::string::npos) << secret;
        EXPECT_EQ(played.find(secret), std::string::npos) << secret;
    }

    // The television fetched the film through that address: the bytes of a direct download.
    ASSERT_TRUE(television.wait_for_fetch(60s));
    const auto fetches = television.fetches();
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].url, played);
    EXPECT_EQ(fetches[0].status, 200) << fetches[0].error;
    // The film the phone cast, as the page sent it: the bytes of the provider's own answer.
    auto cast = zx::parse_json(read_text(played_file.path() / "cast.json"));
    ASSERT_TRUE(cast && cast->is_object()) << run.output;
    const zx::json& stream = (*cast)["stream"];
    const std::string id =
        stream["stream_id"].is_string() ? stream["stream_id"].get<std::string>() : stream["stream_id"].dump();
    zx::HttpRequest direct;
    direct.url = provider.server() + "/movie/zx%20user/p%40ss%2F7/" + id + "." +
                 stream.value("container_extension", std::string("mp4"));
    auto film = zx::http_perform(direct);
    ASSERT_TRUE(film.ok()) << film.error.chain();
    ASSERT_EQ(film.value.status, 200) << direct.url;
    EXPECT_EQ(fetches[0].bytes, film.value.body.size());
    EXPECT_TRUE(fetches[0].body == film.value.body);
    EXPECT_EQ(app.quit(0), 0);
}

TEST_F(PhoneCastE2e, NoChildOfTheProgramHoldsTheServerOrTheCastsProviderConnection) {
    zx::test::FakeProvider provider({.size = {.live_channels = 4, .films = 2, .series = 1}});
    ASSERT_TRUE(provider.prepare_media());
    const auto provider_port =
        static_cast<uint16_t>(std::stoi(provider.server().substr(provider.server().rfind(':') + 1)));

    AppOptions options;
    options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=null,ao=null"}};
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    ASSERT_EQ(sign_in_to_provider(app, provider.server(), provider.username(), provider.password()), "") << app.log();
    auto server = enable_phone_server(app);
    ASSERT_TRUE(server) << server.error();
    const std::string& origin = server->origin;
    const auto port = static_cast<uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));

    auto paired = phone_request(origin, "POST", "/api/pair", "", {{"pin", server->pin}, {"name", "Pixel"}});
    ASSERT_TRUE(paired.ok() && paired.value.status == 200) << paired.error.chain() << paired.value.body;
    const std::string token = zx::parse_json(paired.value.body).value()["token"].get<std::string>();
    auto listed = phone_request(origin, "GET", "/api/catalog/live/streams", token);
    ASSERT_TRUE(listed.ok() && listed.value.status == 200) << listed.value.body;
    std::vector<zx::json> channels;
    const zx::json listing = zx::parse_json(listed.value.body).value();
    for (const auto& item : listing)
        if (item["stream_id"].is_number_integer()) channels.push_back(item);
    ASSERT_GE(channels.size(), 2u);

    // A television reads a live cast through the program, which reads it from the provider.
    auto issued = phone_request(origin, "POST", "/api/cast/url", token, {{"kind", "live"}, {"stream", channels[0]}});
    ASSERT_TRUE(issued.ok() && issued.value.status == 200) << issued.value.body;
    const std::string cast_url = zx::parse_json(issued.value.body).value()["url"].get<std::string>();
    const std::string cast_path = cast_url.substr(cast_url.find('/', std::string("http://").size()));
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket television(io);
    television.connect({boost::asio::ip::make_address(kTelevision), port});
    boost::asio::write(television, boost::asio::buffer("GET " + cast_path + " HTTP/1.1\r\nHost: " + kComputer + ":" +
                                                       std::to_string(port) + "\r\n\r\n"));
    std::string head;
    boost::asio::read_until(television, boost::asio::dynamic_buffer(head), "\r\n\r\n");
    ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    // It goes on reading until it stops.
    std::atomic<uint64_t> received = 0;
    TelevisionReading reading(television, received);
    ASSERT_TRUE(wait_until([&] { return received.load() > 100'000; }, 20s));

    // The phone plays another channel on the desktop: the player's overlay opens, in a web process
    // started now.
    auto played = phone_request(origin, "POST", "/api/control/play_live", token,
                                {{"stream", channels[1]}, {"categoryId", nullptr}});
    EXPECT_TRUE(played.ok() && played.value.status == 204) << played.value.body;
    ASSERT_TRUE(app.wait_for("true", "player-overlay", 30s)) << app.log();

    // The program holds the server's listener, the television's connection and the cast's
    // connection to the provider; no child of it holds any of them.
    int program = 0;
    for (int pid : descendants(app.pid()))
        if (command_of(pid).starts_with("zephyrix-")) program = pid;
    ASSERT_GT(program, 0);
    const auto server_sockets = tcp_sockets(port, 0);
    const auto provider_sockets = tcp_sockets(0, provider_port);
    const auto held = sockets_of(program);
    EXPECT_GE(common(held, server_sockets), 2u);
    EXPECT_GE(common(held, provider_sockets), 1u);
    int web_processes = 0;
    for (int child : descendants(program)) {
        if (command_of(child).starts_with("WebKitWebProces")) ++web_processes;
        const auto inherited = sockets_of(child);
        EXPECT_EQ(common(inherited, server_sockets), 0u) << command_of(child) << " " << child << " holds the server's";
        EXPECT_EQ(common(inherited, provider_sockets), 0u)
            << command_of(child) << " " << child << " holds a provider connection";
    }
    EXPECT_GE(web_processes, 2);

    // The television stops.
    reading.stop();

    // The remote goes off: its port refuses at once; and on again on the same port.
    ASSERT_TRUE(app.eval("return await window.__ZEPHYRIX__.invoke('remote_disable')")) << app.log();
    boost::asio::ip::tcp::socket late(io);
    boost::system::error_code refused;
    late.connect({boost::asio::ip::make_address("127.0.0.1"), port}, refused);
    EXPECT_EQ(refused, boost::asio::error::connection_refused);
    auto again =
        app.eval("return await window.__ZEPHYRIX__.invoke('remote_enable', {port: " + std::to_string(port) + "})");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["port"], port);
    EXPECT_EQ(app.quit(0), 0);
}

}  // namespace
