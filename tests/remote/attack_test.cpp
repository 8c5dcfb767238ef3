// The server as a hostile peer on the network meets it: real sockets on 127.0.0.1 against the
// program's own route table, a paired client written into "remote-clients.json". The time
// limits are shortened (header 1 s instead of 10 s, drain as in the program) so that the suite
// runs in seconds; the counts are the program's.

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "player/player.h"
#include "player/video_window.h"
#include "remote/handlers/routes.h"
#include "remote/remote.h"
#include "remote/remote_support.h"
#include "support/app_fixture.h"
#include "util/atomic_write.h"

namespace zx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

constexpr auto kHeaderTimeout = 1000ms;

template <typename F>
bool wait_until(F done, std::chrono::seconds within = 20s) {
    const auto deadline = Clock::now() + within;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// While shut, holds every connection of the server that has just written an answer, before the
// server goes on from it: the peer can read that answer whole while the server is still there.
class AnswerGate {
public:
    ServerHooks hooks() const {
        return {.answer_written = [state = m_state]() -> Task<void> {
            if (!state->shut.load()) co_return;
            ++state->held;
            asio::steady_timer timer(co_await asio::this_coro::executor);
            while (state->shut.load()) {
                timer.expires_after(1ms);
                co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            --state->held;
        }};
    }
    void shut() { m_state->shut = true; }
    void open() { m_state->shut = false; }
    // Whether `count` connections are held (within the usual wait).
    bool holds(size_t count) const {
        return wait_until([&] { return m_state->held.load() == count; });
    }

private:
    struct State {
        std::atomic<bool> shut{false};
        std::atomic<size_t> held{0};
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class AttackTest : public ::testing::Test {
protected:
    explicit AttackTest(std::chrono::milliseconds header_timeout = kHeaderTimeout,
                        size_t max_connections = ServerLimits{}.max_connections,
                        size_t max_per_address = ServerLimits{}.max_connections_per_address) {
        PlayerOptions player_options;
        player_options.data_dir = fx.app.paths.data_dir;
        player_options.temp_dir = fx.app.paths.temp_dir;
        player_options.window = &window;
        player_options.extra_options = {{"vo", "null"}, {"ao", "null"}};
        player = std::make_unique<Player>(std::move(player_options));
        fx.app.player = player.get();

        ClientsFile file;
        file.clients.push_back(test::paired_client("c_00000000000000aa", test::kGoodToken));
        EXPECT_TRUE(storage_write_atomic(fx.app.paths.data_dir / "remote-clients.json", remote_clients_text(file)));

        RemoteOptions options;
        options.router = [](const RemoteServerState& s) { return remote_router(s, {}); };
        options.bind_address = "127.0.0.1";
        options.lan_ip = [] { return std::nullopt; };
        options.limits.header_timeout = header_timeout;
        options.limits.max_connections = max_connections;
        options.limits.max_connections_per_address = max_per_address;
        options.server_hooks = gate.hooks();
        remote = std::make_unique<RemoteControl>(fx.app, std::move(options));
        auto on = remote->enable(0);
        EXPECT_TRUE(on) << (on ? "" : on.error());
        port = remote->port().value_or(0);
    }
    ~AttackTest() override {
        gate.open();
        remote->disable();
        fx.app.player = nullptr;
    }

    // One request on a connection of its own, from `source`.
    RemoteResponse send(RemoteRequest req, const std::string& source = "127.0.0.1") {
        tcp::socket s(io);
        s.open(tcp::v4());
        s.bind({asio::ip::make_address(source), 0});
        s.connect({asio::ip::make_address("127.0.0.1"), port});
        return exchange(s, std::move(req));
    }
    RemoteResponse exchange(tcp::socket& s, RemoteRequest req) {
        req.prepare_payload();
        http::write(s, req);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.skip(req.method() == http::verb::head);
        http::read(s, buffer, parser);
        return parser.release();
    }
    RemoteRequest state_request(std::string token = test::kGoodToken) {
        RemoteRequest req{http::verb::get, "/api/state", 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        req.set(http::field::authorization, "Bearer " + token);
        return req;
    }

    test::AppFixture fx;
    NullVideoWindow window;
    std::unique_ptr<Player> player;
    AnswerGate gate;  // open unless a test shuts it
    std::unique_ptr<RemoteControl> remote;
    uint16_t port = 0;
    asio::io_context io;
};

// A raw socket for peers that do not speak HTTP properly, from `source` (another address of the
// loopback network stands for another host of the LAN).
// `receive_buffer`, when given, is set before the connection opens (a small window).
int raw_connect(uint16_t port, const char* source = "127.0.0.1", int receive_buffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server closed the connection (end of stream or reset) within `within`. The socket
// is looked at once at least: a test preempted past the deadline still sees what has arrived.
bool closed_within(int fd, std::chrono::milliseconds within) {
    pollfd p{fd, POLLIN, 0};
    const auto deadline = Clock::now() + within;
    do {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0))) > 0) {
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) return true;
        }
    } while (Clock::now() < deadline);
    return false;
}

// Everything the server sends until it closes, within `within`.
std::string read_until_closed(int fd, std::chrono::milliseconds within) {
    std::string out;
    pollfd p{fd, POLLIN, 0};
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
        if (::poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<size_t>(n));
    }
}

TEST_F(AttackTest, HostHeaderDecidesBeforeAnyRoute) {
    struct HostCase {
        std::vector<std::string> hosts;
        unsigned version;
        unsigned status;
        std::string body;
    };
    const std::vector<HostCase> cases = {
        {{"rebind.example:7710"}, 11, 403, "Hôte non autorisé."},
        {{"localhost"}, 11, 200, ""},
        {{"127.0.0.1:7710"}, 11, 200, ""},
        {{"[::1]:7710"}, 11, 200, ""},
        {{"10.0.0.5"}, 11, 200, ""},
        // An old renderer's HTTP/1.0 request carries no Host.
        {{}, 10, 200, ""},
        // HTTP/1.1 names its host once: without it, or with two, the server cannot tell which.
        {{}, 11, 400, "En-tête Host absent ou répété."},
        {{"127.0.0.1", "127.0.0.1"}, 11, 400, "En-tête Host absent ou répété."},
        {{"127.0.0.1", "rebind.example"}, 11, 400, "En-tête Host absent ou répété."},
        {{"127.0.0.1", "127.0.0.1"}, 10, 400, "En-tête Host absent ou répété."},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(fmt::format("HTTP/1.{} Host: {}", c.version % 10, fmt::join(c.hosts, " + ")));
        auto with_hosts = [&](RemoteRequest req) {
            req.erase(http::field::host);
            req.version(c.version);
            for (const std::string& host : c.hosts) req.insert(http::field::host, host);
            return req;
        };
        RemoteResponse res = send(with_hosts(state_request()));
        EXPECT_EQ(res.result_int(), c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(res.body(), c.body);
        }
        // The page routes are refused the same way.
        RemoteResponse page = send(with_hosts(RemoteRequest{http::verb::get, "/", 11}));
        EXPECT_EQ(page.result_int(), c.status);
    }
}

TEST_F(AttackTest, WrongAndTruncatedTokensAreAllRefused) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> digit(0, 15);
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    std::map<unsigned, int> statuses;
    for (int i = 0; i < 10'000; ++i) {
        std::string token;
        switch (i % 4) {
        case 0:  // a prefix of the right token
            token = test::kGoodToken.substr(0, static_cast<size_t>(i / 4 % 64));
            break;
        case 1:  // the right token with one digit changed
            token = test::kGoodToken;
            token[static_cast<size_t>(i / 4 % 64)] = 'c';
            break;
        case 2:  // the right token and more
            token = test::kGoodToken + "0";
            break;
        default:
            for (int k = 0; k < 64; ++k) token += "0123456789abcdef"[digit(rng)];
        }
        ++statuses[exchange(s, state_request(token)).result_int()];
    }
    EXPECT_EQ(statuses, (std::map<unsigned, int>{{401, 10'000}}));
    EXPECT_EQ(exchange(s, state_request()).result_int(), 200);
}

// A header time long enough that a loaded machine takes every connection of the test, and
// closes those it refuses, well within it: "at once" is anything under half of it.
constexpr auto kSlowHeaderTimeout = 4000ms;

class SlowHeaderTest : public AttackTest {
protected:
    SlowHeaderTest() : AttackTest(kSlowHeaderTimeout) {}
};

TEST_F(SlowHeaderTest, SlowHeadersAreCutWhileThePairedPhoneIsServed) {
    // The phone's keep-alive connection is there before the attack.
    tcp::socket phone(io);
    phone.connect({asio::ip::make_address("127.0.0.1"), port});
    ASSERT_EQ(exchange(phone, state_request()).result_int(), 200);

    // From ten hosts, so that the cap on all connections is what stops them, not the one per host.
    std::vector<int> slow;
    for (int i = 0; i < 200; ++i) slow.push_back(raw_connect(port, fmt::format("127.0.0.{}", 10 + i % 10).c_str()));
    const auto start = Clock::now();
    const std::string header = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    std::vector<bool> open(slow.size(), true);
    std::vector<Clock::duration> closed_after(slow.size(), Clock::duration::zero());
    Clock::duration worst_phone{};
    size_t sent = 0;
    while (Clock::now() - start < kSlowHeaderTimeout * 3) {
        for (size_t i = 0; i < slow.size(); ++i) {
            if (!open[i]) continue;
            if (sent < header.size())
                send_all(slow[i], header.substr(sent, 1));
            else
                send_all(slow[i], "a");
            char b;
            const ssize_t n = ::recv(slow[i], &b, 1, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                open[i] = false;
                closed_after[i] = Clock::now() - start;
            }
        }
        ++sent;
        const auto before = Clock::now();
        EXPECT_EQ(exchange(phone, state_request()).result_int(), 200);
        worst_phone = std::max(worst_phone, Clock::now() - before);
        std::this_thread::sleep_for(100ms);
    }
    size_t at_once = 0, at_limit = 0;
    for (size_t i = 0; i < slow.size(); ++i) {
        EXPECT_FALSE(open[i]) << "connection " << i << " still open";
        if (closed_after[i] < kSlowHeaderTimeout / 2)
            ++at_once;
        else if (closed_after[i] < kSlowHeaderTimeout * 2)
            ++at_limit;
        ::close(slow[i]);
    }
    // 128 connections at most: the phone's and 127 slow ones; the others are closed at once.
    EXPECT_EQ(at_once, 73u);
    EXPECT_EQ(at_limit, 127u);
    // Served at once rather than behind the slow connections (which would take the header
    // time); the bound leaves room for a loaded machine.
    EXPECT_LT(worst_phone, kSlowHeaderTimeout / 2);
}

// The idle connections must outlive the check of the one beyond the limit, however slow the
// machine: the header time is long here, and "at once" is anything well under it.
class AttackLimitTest : public AttackTest {
protected:
    AttackLimitTest() : AttackTest(60s) {}

    // `/api/state` on a new connection from `source`, tried until the server has seen a close
    // that frees a slot (a refused connection is closed before any answer).
    unsigned state_once_free(const std::string& source) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            try {
                return send(state_request(), source).result_int();
            } catch (const std::exception&) {
                std::this_thread::sleep_for(10ms);
            }
        }
        return 0;
    }
};

TEST_F(AttackLimitTest, OneHostCannotTakeEveryConnection) {
    // One host opens far more idle connections than a browser would: it keeps its share only.
    std::vector<int> idle;
    for (int i = 0; i < 140; ++i) idle.push_back(raw_connect(port, "127.0.0.2"));
    // The server takes them in order: once the last is closed, all have been judged.
    EXPECT_TRUE(closed_within(idle.back(), 20s));
    for (size_t i = 16; i + 1 < idle.size(); ++i) EXPECT_TRUE(closed_within(idle[i], 1ms)) << "connection " << i;
    for (size_t i = 0; i < 16; ++i) EXPECT_FALSE(closed_within(idle[i], 1ms)) << "connection " << i;
    // Phones on other addresses are served all the same.
    EXPECT_EQ(send(state_request()).result_int(), 200);
    EXPECT_EQ(send(state_request(), "127.0.0.3").result_int(), 200);
    // The host is served again once it has closed one of its own.
    ::close(idle[0]);
    EXPECT_EQ(state_once_free("127.0.0.2"), 200u);
    for (size_t i = 1; i < idle.size(); ++i) ::close(idle[i]);
}

TEST_F(AttackLimitTest, EightAddressesOfOneHostCannotLockThePhonesOut) {
    // One host with eight addresses, each within its share, fills every place with connections
    // that send nothing.
    std::vector<int> idle;
    for (int i = 0; i < 128; ++i) idle.push_back(raw_connect(port, fmt::format("127.0.1.{}", 1 + i % 8).c_str()));
    // One more takes the place of the oldest of them (the server takes connections in order, so
    // all of them have been counted by then).
    int extra = raw_connect(port, "127.0.2.1");
    EXPECT_TRUE(closed_within(idle[0], 20s)) << "the oldest idle connection kept its place";
    EXPECT_FALSE(closed_within(extra, 1ms));
    for (size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(closed_within(idle[i], 1ms)) << "connection " << i;

    // A paired phone is served, on new connections as on the one it keeps.
    tcp::socket phone(io);
    phone.open(tcp::v4());
    phone.bind({asio::ip::make_address("127.0.3.1"), 0});
    phone.connect({asio::ip::make_address("127.0.0.1"), port});
    EXPECT_EQ(exchange(phone, state_request()).result_int(), 200);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(send(state_request(), "127.0.3.2").result_int(), 200) << i;
    // The flood goes on from other addresses: each new connection takes the place of an idle one,
    // never the phone's, which has carried its token.
    std::vector<int> more;
    for (int i = 0; i < 40; ++i) more.push_back(raw_connect(port, fmt::format("127.0.4.{}", 1 + i % 4).c_str()));
    // Once the last of them is served, the server has taken them all.
    send_all(more.back(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(read_until_closed(more.back(), 20s).starts_with("HTTP/1.1 200"))
        << "the last connection was not served";
    EXPECT_EQ(exchange(phone, state_request()).result_int(), 200);
    for (int fd : idle) ::close(fd);
    for (int fd : more) ::close(fd);
    ::close(extra);
}

// A cap of four places, so that every connection of the test is one the server may choose.
class SmallCapTest : public AttackTest {
protected:
    SmallCapTest() : AttackTest(60s, 4) {}

    // A connection from `source` that has been answered once and stays open.
    std::unique_ptr<tcp::socket> answered_from(const std::string& source) {
        auto s = std::make_unique<tcp::socket>(io);
        s->open(tcp::v4());
        s->bind({asio::ip::make_address(source), 0});
        s->connect({asio::ip::make_address("127.0.0.1"), port});
        EXPECT_EQ(exchange(*s, page_request()).result_int(), 200) << source;
        return s;
    }
    RemoteRequest page_request() {
        RemoteRequest req{http::verb::get, "/", 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        return req;
    }
};

TEST_F(SmallCapTest, ConnectionsThatNeverSentARequestGoFirstAndThePhonesNever) {
    // Oldest first: the paired phone's connection, a page that was answered, two that sent nothing.
    // The server is held on the page's connection once its answer is written: the page has read
    // it whole, and its connection counts as answered all the same, however late the server
    // goes on from it.
    tcp::socket phone(io);
    phone.open(tcp::v4());
    phone.bind({asio::ip::make_address("127.0.3.1"), 0});
    phone.connect({asio::ip::make_address("127.0.0.1"), port});
    gate.shut();
    auto page = answered_from("127.0.5.1");
    ASSERT_EQ(exchange(phone, state_request()).result_int(), 200);
    ASSERT_TRUE(gate.holds(2));
    const int silent[] = {raw_connect(port, "127.0.6.1"), raw_connect(port, "127.0.6.2")};
    // The next one takes the place of the older of the two that sent nothing.
    std::vector<std::unique_ptr<tcp::socket>> later;
    later.push_back(answered_from("127.0.7.1"));
    EXPECT_TRUE(closed_within(silent[0], 20s)) << "a connection that sent nothing kept its place";
    EXPECT_FALSE(closed_within(silent[1], 1ms));
    gate.open();
    EXPECT_EQ(exchange(*page, page_request()).result_int(), 200);
    // Then the others, answered or not, in turn; never the phone's, which has carried its token.
    for (int i = 0; i < 6; ++i) later.push_back(answered_from(fmt::format("127.0.7.{}", 2 + i)));
    EXPECT_EQ(exchange(phone, state_request()).result_int(), 200);
    for (int fd : silent) ::close(fd);
}

// Two floods of one host with several addresses against a phone alone on its own, at 16 places
// (8 per address): the phone's new connections must all be served. Each flood runs on a thread
// of its own until the phone has made its tries; the counts are printed for the record.
// The bytes the server has queued and not yet sent on each of its connections, by the peer's end
// (see `peer_key`), from the system's table of TCP sockets, read once: the table lists every
// socket of the machine, and reading it for each connection would take the processor from the
// server it watches.
std::map<std::string, size_t> server_send_queues(uint16_t port) {
    // /proc/net/tcp writes an IPv4 address as the hex of its bytes in memory order.
    const std::string local = fmt::format("0100007F:{:04X}", port);
    std::map<std::string, size_t> queues;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, from, to, state, sizes;
        fields >> slot >> from >> to >> state >> sizes;
        if (from == local) queues[to] = std::stoul(sizes.substr(0, sizes.find(':')), nullptr, 16);
    }
    return queues;
}

// The peer's end `fd` as /proc/net/tcp writes it.
std::string peer_key(int fd) {
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len) != 0) return {};
    return fmt::format("{:08X}:{:04X}", mine.sin_addr.s_addr, ntohs(mine.sin_port));
}

class FloodTest : public AttackTest {
protected:
    static constexpr size_t kPlaces = 16;
    static constexpr int kTries = 20;
    FloodTest() : AttackTest(60s, kPlaces, 8) {}

    // `/api/state` on the new connection `phone`: true when answered 200, false when the server
    // cut it or refused it.
    bool served(tcp::socket& phone) {
        timeval limit{20, 0};
        ::setsockopt(phone.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        try {
            return exchange(phone, state_request()).result_int() == 200;
        } catch (const std::exception&) {
            return false;
        }
    }
    std::unique_ptr<tcp::socket> phone_connection() {
        auto s = std::make_unique<tcp::socket>(io);
        s->open(tcp::v4());
        s->bind({asio::ip::make_address("127.0.3.1"), 0});
        s->connect({asio::ip::make_address("127.0.0.1"), port});
        return s;
    }
};

TEST_F(FloodTest, ConnectionsThatReadNoAnswerCannotHoldEveryPlace) {
    // Four addresses, four connections each: every place. Each asks for 300 style sheets at once
    // (5.5 MB, more than the socket buffers hold) through a small window, and reads nothing.
    std::string asks;
    for (int i = 0; i < 300; ++i) asks += "GET /remote.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Slot {
        std::string source;
        int fd = -1;
        size_t queued = 0;  // the server's send queue towards it at the last look
    };
    std::vector<Slot> slots;
    for (int a = 1; a <= 4; ++a)
        for (int k = 0; k < 4; ++k) slots.push_back({fmt::format("127.0.8.{}", a)});
    std::atomic<bool> stop{false};
    std::atomic<size_t> answering{0};  // connections whose answers are stuck on the peer
    std::atomic<size_t> reopened{0};
    std::thread flood([&] {
        auto open_slot = [&](Slot& slot) {
            slot.fd = raw_connect(port, slot.source.c_str(), 4096);
            if (slot.fd >= 0) ::send(slot.fd, asks.data(), asks.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        };
        for (Slot& slot : slots) open_slot(slot);
        while (!stop.load()) {
            size_t now_answering = 0;
            std::vector<pollfd> watched;
            const std::map<std::string, size_t> queues = server_send_queues(port);
            for (Slot& slot : slots) {
                if (slot.fd < 0) {
                    open_slot(slot);
                    continue;
                }
                // A byte more: a connection the server has cut (its answer still stuck behind the
                // closed window) answers it with a reset. Re-opened then, as an attacker would.
                const bool refused = ::send(slot.fd, "\r\n", 2, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN &&
                                     errno != EWOULDBLOCK;
                pollfd p{slot.fd, POLLRDHUP, 0};
                ::poll(&p, 1, 0);
                if (refused || (p.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0) {
                    ::close(slot.fd);
                    slot.queued = 0;
                    ++reopened;
                    open_slot(slot);
                    continue;
                }
                // The server's side of it: the answers it has queued. Stuck, and not growing, the
                // server waits on this peer alone.
                const auto listed = queues.find(peer_key(slot.fd));
                const size_t queued = listed == queues.end() ? 0 : listed->second;
                if (queued > 0 && queued == slot.queued) ++now_answering;
                slot.queued = queued;
                watched.push_back(p);
            }
            answering = now_answering;
            // Until one of them breaks, or the next round.
            ::poll(watched.data(), watched.size(), 10);
        }
        for (Slot& slot : slots)
            if (slot.fd >= 0) ::close(slot.fd);
    });

    size_t served_count = 0, refused_count = 0;
    for (int i = 0; i < kTries; ++i) {
        // The flood holds every place again, each answer stuck on its peer, when the phone comes.
        EXPECT_TRUE(wait_until([&] { return answering.load() == slots.size(); })) << "try " << i;
        auto phone = phone_connection();
        ++(served(*phone) ? served_count : refused_count);
    }
    stop = true;
    flood.join();
    std::printf("[flood of unread answers] phone served %zu, refused %zu; flood connections re-opened %zu\n",
                served_count, refused_count, reopened.load());
    EXPECT_EQ(served_count, static_cast<size_t>(kTries));
}

TEST_F(FloodTest, AChurnOfAnsweredConnectionsLeavesThePhonesNewOnes) {
    // Four addresses open connection after connection, each read to the end of one cheap answer
    // and then kept: more than the places, so that each new one needs a place.
    std::atomic<bool> stop{false};
    std::atomic<size_t> newcomers{0};  // connections of the flood answered so far
    std::thread flood([&] {
        std::deque<int> held[4];
        auto alive = [](int fd) {
            pollfd p{fd, POLLIN | POLLRDHUP, 0};
            if (::poll(&p, 1, 0) <= 0) return true;
            char b;
            return (p.revents & (POLLERR | POLLHUP | POLLRDHUP)) == 0 &&
                   ::recv(fd, &b, 1, MSG_DONTWAIT | MSG_PEEK) != 0;
        };
        for (size_t n = 0; !stop.load(); ++n) {
            const size_t a = n % 4;
            const int fd = raw_connect(port, fmt::format("127.0.9.{}", 1 + a).c_str());
            if (fd < 0) continue;
            send_all(fd, "GET /pair.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            // The whole answer: its head, then as many bytes as it announces.
            std::string got;
            size_t whole = std::string::npos;
            pollfd p{fd, POLLIN, 0};
            while (got.size() < whole && ::poll(&p, 1, 5000) > 0) {
                char buf[4096];
                const ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (r <= 0) break;
                got.append(buf, static_cast<size_t>(r));
                const size_t end = got.find("\r\n\r\n");
                const size_t length = got.find("Content-Length: ");
                if (end != std::string::npos && length != std::string::npos && whole == std::string::npos)
                    whole = end + 4 + std::stoul(got.substr(length + 16));
            }
            if (got.size() != whole) {
                ::close(fd);  // refused
                continue;
            }
            ++newcomers;
            // Those the server has cut are closed; the others are kept.
            std::erase_if(held[a], [&](int old) {
                if (alive(old)) return false;
                ::close(old);
                return true;
            });
            held[a].push_back(fd);
        }
        for (auto& list : held)
            for (int fd : list) ::close(fd);
    });

    size_t served_count = 0, refused_count = 0;
    for (int i = 0; i < kTries; ++i) {
        auto phone = phone_connection();
        // Its request leaves once the flood has opened twice as many connections as there are
        // places, each of which took one: a request slowed down by the network meets the same.
        const size_t from = newcomers.load();
        EXPECT_TRUE(wait_until([&] { return newcomers.load() >= from + 2 * kPlaces; })) << "try " << i;
        ++(served(*phone) ? served_count : refused_count);
    }
    stop = true;
    flood.join();
    std::printf("[churn of answered connections] phone served %zu, refused %zu; flood connections answered %zu\n",
                served_count, refused_count, newcomers.load());
    EXPECT_EQ(served_count, static_cast<size_t>(kTries));
}

TEST_F(AttackTest, HeadsThatDoNotParseAreAnswered) {
    struct HeadCase {
        const char* what;
        std::string head;
        std::string status_line;
    };
    const std::string cast = "GET /cast/0123456789abcdef0123456789abcdef HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::vector<HeadCase> cases = {
        {"a control byte in a Range", cast + "Range: bytes=0-\x01\r\n\r\n", "HTTP/1.1 400"},
        {"a delete byte in a Range",
         cast + "Range: bytes=\x7f"
                "0-\r\n\r\n",
         "HTTP/1.1 400"},
        {"a nul byte in a value", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a" + std::string(1, '\0') + "b\r\n\r\n",
         "HTTP/1.1 400"},
        {"a line that is no header", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nno colon\r\n\r\n", "HTTP/1.1 400"},
        {"a head past 8 KiB", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431"},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = raw_connect(port);
        send_all(fd, c.head);
        const std::string answer = read_until_closed(fd, 5000ms);
        EXPECT_TRUE(answer.starts_with(c.status_line)) << answer.substr(0, 80);
        EXPECT_NE(answer.find("Connection: close"), std::string::npos);
        ::close(fd);
    }
    // A peer that only goes away mid-head gets nothing, and the server goes on.
    int fd = raw_connect(port);
    send_all(fd, "GET / HTTP/1.1\r\nHo");
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_until_closed(fd, 5000ms), "");
    ::close(fd);
    EXPECT_EQ(send(state_request()).result_int(), 200);
}

TEST_F(AttackTest, EmptyLinesBeforeARequestAreIgnored) {
    const std::string state =
        fmt::format("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n", test::kGoodToken);
    const std::string pair_body = R"({"pin":"000000"})";
    const std::string pair = fmt::format(
        "POST /api/pair HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
        pair_body.size(), pair_body);
    struct Case {
        const char* what;
        std::string sent;
        std::vector<std::string> status_lines;
    };
    const std::vector<Case> cases = {
        {"one CRLF", "\r\n" + state + "\r\n", {"HTTP/1.1 200"}},
        {"several, and a bare LF", "\r\n\n\r\n" + state + "\r\n", {"HTTP/1.1 200"}},
        // The empty line some clients send after a body, then the next request.
        {"after a body", pair + "\r\n" + state + "Connection: close\r\n\r\n", {"HTTP/1.1 4", "HTTP/1.1 200"}},
        // More than a head may take: refused at once, not left to the header time.
        {"more than 8 KiB of them",
         [] {
             std::string lines;
             for (int i = 0; i < 4200; ++i) lines += "\r\n";
             return lines;
         }(),
         {"HTTP/1.1 400"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = raw_connect(port);
        send_all(fd, c.sent);
        ::shutdown(fd, SHUT_WR);
        const std::string answer = read_until_closed(fd, 5000ms);
        size_t from = 0;
        for (const std::string& line : c.status_lines) {
            const size_t at = answer.find("HTTP/1.1 ", from);
            ASSERT_NE(at, std::string::npos) << answer.substr(0, 200);
            EXPECT_EQ(answer.compare(at, line.size(), line), 0) << answer.substr(at, 80);
            from = at + 1;
        }
        ::close(fd);
    }
}

TEST_F(AttackTest, AnEmptyLineAfterABodyLeavesTheConnectionItsIdleTime) {
    const std::string body = R"({"pin":"000000"})";
    int fd = raw_connect(port);
    send_all(fd, fmt::format("POST /api/pair HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Content-Length: {}\r\n\r\n{}\r\n",
                             body.size(), body));
    // Answered, then kept open past the header time: the empty line belongs to no request.
    EXPECT_FALSE(closed_within(fd, kHeaderTimeout * 2)) << "the keep-alive connection was closed at the header time";
    send_all(fd, fmt::format("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
                             "Connection: close\r\n\r\n",
                             test::kGoodToken));
    EXPECT_TRUE(read_until_closed(fd, 5000ms).starts_with("HTTP/1.1 200"));
    ::close(fd);
}

TEST_F(AttackTest, AfterAnIdleWaitTheNextHeadHasTheHeaderTimeAgain) {
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    ASSERT_EQ(exchange(s, state_request()).result_int(), 200);
    // Between requests the connection may wait its idle time (a minute), well past the header time.
    EXPECT_FALSE(closed_within(s.native_handle(), kHeaderTimeout * 2)) << "cut before its idle time";
    // The next head, begun and left unfinished, has the header time from its first byte: cut then,
    // not left the rest of the idle time.
    send_all(s.native_handle(), "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    EXPECT_TRUE(closed_within(s.native_handle(), kHeaderTimeout * 10)) << "an unfinished head was left the idle time";
}

TEST_F(AttackTest, LargeBodiesAreRefusedBeforeTheyAreHeld) {
    const std::string head =
        "POST /api/control/seek HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + test::kGoodToken + "\r\n";
    struct BodyCase {
        const char* what;
        std::string headers;
        std::string body;  // sent after the answer is awaited for a moment
        std::string status_line;
    };
    const std::string three_mb(3'000'000, ' ');
    const std::vector<BodyCase> cases = {
        {"3 MB, text type", "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 3000000\r\n", "",
         "HTTP/1.1 415"},
        {"3 MB announced, JSON", "Content-Type: application/json\r\nContent-Length: 3000000\r\n", "", "HTTP/1.1 413"},
        {"100 GB announced, JSON", "Content-Type: application/json\r\nContent-Length: 100000000000\r\n", "",
         "HTTP/1.1 413"},
        {"3 MB chunked, JSON", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n",
         "2dc6c0\r\n" + three_mb + "\r\n0\r\n\r\n", "HTTP/1.1 413"},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = raw_connect(port);
        send_all(fd, head + c.headers + "\r\n");
        if (!c.body.empty()) send_all(fd, c.body);
        // Refused at once, and the connection is closed: the unread body is never taken as the
        // next request.
        const std::string answer = read_until_closed(fd, 2000ms);
        EXPECT_TRUE(answer.starts_with(c.status_line)) << answer.substr(0, 80);
        EXPECT_NE(answer.find("Connection: close"), std::string::npos);
        ::close(fd);
    }
    EXPECT_EQ(player->volume_read(), 100);
}

TEST_F(AttackTest, DisableDuringAStalledRequestReturnsAndFreesThePort) {
    int stalled = raw_connect(port);
    send_all(stalled, "POST /api/control/seek HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                          test::kGoodToken + "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"de");
    int idle = raw_connect(port);
    ASSERT_FALSE(closed_within(stalled, 100ms));
    const auto before = Clock::now();
    remote->disable();
    EXPECT_LT(Clock::now() - before, 3s);
    EXPECT_TRUE(closed_within(idle, 100ms));
    EXPECT_TRUE(closed_within(stalled, 100ms));
    EXPECT_EQ(raw_connect(port), -1);
    ::close(stalled);
    ::close(idle);
    auto again = remote->enable(port);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(send(state_request()).result_int(), 200);
}

}  // namespace
}  // namespace zx
