// The desktop's remote commands through the dispatcher, and the paired clients' file: the life
// of the server (port 0, a second enable, a port in use, disable and status while stopped), the
// PIN on the manual clock, the list and revocations, and the forms of "remote-clients.json".

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "remote/handlers/routes.h"
#include "remote/remote.h"
#include "remote/remote_commands.h"
#include "remote/remote_support.h"
#include "remote/server.h"
#include "shell/null_shell.h"
#include "support/app_fixture.h"
#include "support/inheriting_child.h"
#include "support/loopback_port.h"
#include "support/own_sockets.h"
#include "util/atomic_write.h"

namespace zx {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RemoteCommandsTest : public ::testing::Test {
protected:
    RemoteCommandsTest() {
        RemoteOptions options;
        options.router = [](const RemoteServerState& s) { return remote_router(s, {}); };
        options.bind_address = "127.0.0.1";
        options.lan_ip = [] { return std::optional<std::string>("192.168.1.20"); };
        remote = std::make_unique<RemoteControl>(fx.app, std::move(options));
        fx.app.remote = remote.get();
        fs::create_directories(fx.app.paths.data_dir);
    }
    ~RemoteCommandsTest() override {
        remote->disable();
        fx.app.remote = nullptr;
    }
    fs::path clients_path() const { return fx.app.paths.data_dir / "remote-clients.json"; }
    void write_clients(const std::string& text) { ASSERT_TRUE(storage_write_atomic(clients_path(), text)); }
    std::string read_clients() const {
        std::ifstream in(clients_path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test::AppFixture fx{{register_remote_commands}};
    std::unique_ptr<RemoteControl> remote;
};

const json kStopped = {{"enabled", false}, {"lanIp", "192.168.1.20"},  {"port", nullptr},
                       {"pin", nullptr},   {"pinRemainingSeconds", 0}, {"clientCount", 0}};

TEST_F(RemoteCommandsTest, StoppedServerAnswers) {
    EXPECT_EQ(fx.invoke("remote_status").value, kStopped);
    auto off = fx.invoke("remote_disable");
    EXPECT_TRUE(off.ok);
    EXPECT_EQ(off.value, nullptr);
    EXPECT_EQ(fx.invoke("remote_status").value, kStopped);
    EXPECT_EQ(fx.invoke("remote_invalidate_pin").value, nullptr);
    for (const char* command : {"remote_generate_pin", "remote_list_clients", "remote_revoke_all_clients"})
        EXPECT_EQ(fx.invoke(command).error, "Télécommande non active.") << command;
    EXPECT_EQ(fx.invoke("remote_revoke_client", R"({"id":"c_1"})").error, "Télécommande non active.");
    EXPECT_FALSE(fs::exists(clients_path()));
}

// The listener is closed on its own strand. With the server's only thread held, the close waits
// for it: the end of the wait must come after the close, or the same port turned on again at once
// is still taken ("Address already in use"), though no connection was open.
TEST(HttpServerShutdown, TheWaitEndsOnceTheListenerHasLetThePortGo) {
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    auto server = HttpServer::bind(io.get_executor(), "127.0.0.1", 0, ServerLimits{});
    ASSERT_TRUE(server) << server.error();
    const uint16_t port = (*server)->port();
    (*server)->start(std::make_shared<const Router>(std::make_shared<ClientsStore>(), [] { return uint64_t{0}; }));

    std::promise<void> release;
    boost::asio::post(io, [held = release.get_future().share()] { held.wait(); });
    (*server)->shutdown();
    std::thread releaser([&] {
        std::this_thread::sleep_for(300ms);
        release.set_value();
    });
    (*server)->wait_closed();
    auto again = HttpServer::bind(io.get_executor(), "127.0.0.1", port, ServerLimits{});
    EXPECT_TRUE(again) << again.error();
    releaser.join();
    if (again) {
        (*again)->shutdown();
        (*again)->wait_closed();
    }
    work.reset();
    io.stop();
    runner.join();
}

TEST_F(RemoteCommandsTest, EnableBindsOnceAndDisableFreesThePort) {
    // Outside the range of outgoing connections: the port is let go and taken again below.
    const int free = test::free_loopback_port();
    ASSERT_GT(free, 0);
    auto first = fx.invoke("remote_enable", fmt::format(R"({{"port":{}}})", free));
    ASSERT_TRUE(first.ok) << first.error;
    const uint16_t port = first.value["port"].get<uint16_t>();
    EXPECT_EQ(port, free);
    EXPECT_EQ(first.value["enabled"], true);
    EXPECT_EQ(fx.invoke("remote_status").value["port"], port);
    // A second enable keeps the running server and its port.
    auto second = fx.invoke("remote_enable", R"({"port":1})");
    EXPECT_EQ(second.value["port"], port);

    // A port in use is refused with the system's message; nothing starts.
    RemoteOptions other_options;
    other_options.router = [](const RemoteServerState& s) { return remote_router(s, {}); };
    other_options.bind_address = "127.0.0.1";
    other_options.lan_ip = [] { return std::nullopt; };
    RemoteControl other(fx.app, std::move(other_options));
    auto taken = other.enable(port);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), fmt::format("Bind 127.0.0.1:{} : Address already in use", port));
    EXPECT_EQ(other.status()["enabled"], false);
    EXPECT_EQ(other.status()["port"], nullptr);

    // After a connection that the server closed first (its side of it then waits on the port),
    // disabling and enabling again takes the same port at once.
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket s(io);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        boost::asio::write(s, boost::asio::buffer(std::string("GET /api/state HTTP/1.0\r\n\r\n")));
        std::string answer;
        boost::system::error_code ec;
        boost::asio::read(s, boost::asio::dynamic_buffer(answer), ec);
        EXPECT_EQ(ec, boost::asio::error::eof);
        EXPECT_TRUE(answer.starts_with("HTTP/1.0 401")) << answer;
    }
    EXPECT_EQ(fx.invoke("remote_disable").value, nullptr);
    EXPECT_EQ(fx.invoke("remote_status").value, kStopped);
    auto again = fx.invoke("remote_enable", fmt::format(R"({{"port":{}}})", port));
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value["port"], port);
}

TEST_F(RemoteCommandsTest, PinLivesThreeHundredSecondsOnTheMonotonicClock) {
    ASSERT_TRUE(fx.invoke("remote_enable", R"({"port":0})").ok);
    auto grant = fx.invoke("remote_generate_pin");
    ASSERT_TRUE(grant.ok);
    const std::string pin = grant.value["pin"];
    EXPECT_TRUE(std::regex_match(pin, std::regex("[0-9]{6}"))) << pin;
    EXPECT_EQ(grant.value["ttlSeconds"], 300);
    EXPECT_EQ(fx.invoke("remote_status").value["pin"], pin);
    fx.clock->advance(299'500ms);
    EXPECT_EQ(fx.invoke("remote_status").value["pinRemainingSeconds"], 0);
    EXPECT_EQ(fx.invoke("remote_status").value["pin"], pin);
    fx.clock->advance(501ms);
    auto expired = fx.invoke("remote_status").value;
    EXPECT_EQ(expired["pin"], nullptr);
    EXPECT_EQ(expired["pinRemainingSeconds"], 0);

    ASSERT_TRUE(fx.invoke("remote_generate_pin").ok);
    EXPECT_EQ(fx.invoke("remote_invalidate_pin").value, nullptr);
    EXPECT_EQ(fx.invoke("remote_status").value["pin"], nullptr);
    // A restarted server has no PIN.
    ASSERT_TRUE(fx.invoke("remote_generate_pin").ok);
    fx.invoke("remote_disable");
    fx.invoke("remote_enable", R"({"port":0})");
    EXPECT_EQ(fx.invoke("remote_status").value["pin"], nullptr);
}

std::string client_json(const std::string& id, const std::string& extra = "") {
    return fmt::format(R"({{"id":"{}","name":"Pixel","token":"{}","paired_at":10,"last_seen":20{}}})", id,
                       remote_token_digest(test::kGoodToken), extra);
}

TEST_F(RemoteCommandsTest, ClientsFileForms) {
    struct FileCase {
        const char* what;
        std::string text;
        size_t clients;
        uint32_t version;
    };
    const std::vector<FileCase> cases = {
        {"object", R"({"version":1,"clients":[)" + client_json("c_1", R"(,"user_agent":"UA")") + "]}", 1, 1},
        {"version 7 kept", R"({"version":7,"clients":[)" + client_json("c_1") + "]}", 1, 7},
        {"no clients key", R"({"version":3})", 0, 3},
        {"array form", "[2,[" + client_json("c_1") + "]]", 1, 2},
        {"array form without list", "[4]", 0, 4},
        {"list of clients only", "[" + client_json("c_1") + "]", 0, 1},
        {"client without token", R"({"version":1,"clients":[{"id":"c","name":"n","paired_at":1,"last_seen":1}]})", 0,
         1},
        {"negative time", R"({"version":1,"clients":[{"id":"c","name":"n","token":"t","paired_at":-1,"last_seen":1}]})",
         0, 1},
        {"repeated key", R"({"version":1,"version":2,"clients":[]})", 0, 1},
        {"not JSON", "{", 0, 1},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = remote_clients_parse(c.text);
        const ClientsFile file = parsed.value_or(ClientsFile{});
        EXPECT_EQ(file.clients.size(), c.clients);
        EXPECT_EQ(file.version, c.version);
    }
    // A client without user_agent is read with an empty one and written back with "".
    auto no_ua = remote_clients_parse(R"({"version":7,"clients":[)" + client_json("c_1") + "]}");
    ASSERT_TRUE(no_ua);
    EXPECT_EQ(no_ua->clients[0].user_agent, "");
    EXPECT_EQ(remote_clients_text(*no_ua), fmt::format(R"({{
  "version": 7,
  "clients": [
    {{
      "id": "c_1",
      "name": "Pixel",
      "token": "{}",
      "paired_at": 10,
      "last_seen": 20,
      "user_agent": ""
    }}
  ]
}})",
                                                       remote_token_digest(test::kGoodToken)));
    EXPECT_EQ(remote_clients_text(ClientsFile{}), "{\n  \"version\": 1,\n  \"clients\": []\n}");
}

// A phone's reminder over the network: the route holds the request until the main window's page
// answers through "remote_answer", and the phone reads that answer; a second answer for the same
// request, or one for no request, changes nothing.
TEST_F(RemoteCommandsTest, ThePagesAnswerReachesThePhoneThatWaits) {
    NullShell shell;
    fx.app.shell = &shell;
    write_clients(R"({"version":1,"clients":[)" + client_json("c_1") + "]}");
    auto on = fx.invoke("remote_enable", R"({"port":0})");
    ASSERT_TRUE(on.ok) << on.error;
    const uint16_t port = on.value["port"].get<uint16_t>();

    const std::string body =
        R"({"channelId":"tf1.fr","streamId":7,"channelName":"TF1","programTitle":"Météo","start":100,"stop":200})";
    auto phone = std::async(std::launch::async, [&] {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket s(io);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        const std::string head = fmt::format(
            "POST /api/control/reminder_add HTTP/1.0\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
            "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
            port, test::kGoodToken, body.size());
        boost::asio::write(s, boost::asio::buffer(head + body));
        std::string answer;
        boost::system::error_code ec;
        boost::asio::read(s, boost::asio::dynamic_buffer(answer), ec);
        return answer;
    });

    std::optional<uint64_t> id;
    for (int i = 0; i < 2000 && !id; ++i) {
        {
            std::lock_guard lock(shell.lock);
            if (!shell.emitted.empty()) id = shell.emitted[0].payload["requestId"].get<uint64_t>();
        }
        if (!id) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(id) << "the request reached the pages";
    EXPECT_EQ(fx.invoke("remote_answer", fmt::format(R"({{"requestId":{},"ok":true}})", *id + 1)).value, nullptr);
    const std::string refusal =
        fmt::format(R"({{"requestId":{},"ok":false,"reason":"no-notifications","detail":null}})", *id);
    EXPECT_EQ(fx.invoke("remote_answer", refusal).value, nullptr);
    EXPECT_EQ(fx.invoke("remote_answer", fmt::format(R"({{"requestId":{},"ok":true}})", *id)).value, nullptr);
    // The route looks for the answer on the manual clock.
    while (phone.wait_for(5ms) != std::future_status::ready) fx.clock->advance(100ms);
    const std::string answer = phone.get();
    EXPECT_TRUE(answer.starts_with("HTTP/1.0 409")) << answer;
    EXPECT_TRUE(
        answer.ends_with("Rappel non programmé : l'ordinateur n'a pas de service de notifications pour "
                         "l'afficher."))
        << answer;
    EXPECT_EQ(fx.invoke("remote_answer", R"({"requestId":1,"ok":"oui"})").ok, false);
    remote->disable();
    fx.app.shell = nullptr;
}

TEST_F(RemoteCommandsTest, ListAndRevokeKeepTheFileWithoutTokens) {
    write_clients(R"({"version":7,"clients":[)" + client_json("c_1") + "," + client_json("c_2") + "]}");
    auto on = fx.invoke("remote_enable", R"({"port":0})");
    ASSERT_TRUE(on.ok) << on.error;
    EXPECT_EQ(on.value["clientCount"], 2);
    auto list = fx.invoke("remote_list_clients");
    EXPECT_EQ(list.value[0],
              (json{{"id", "c_1"}, {"name", "Pixel"}, {"pairedAt", 10}, {"lastSeen", 20}, {"userAgent", ""}}));

    // An unknown id changes nothing but the file is written again.
    EXPECT_EQ(fx.invoke("remote_revoke_client", R"({"id":"c_9"})").value, nullptr);
    auto saved = remote_clients_parse(read_clients());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->version, 7u);
    EXPECT_EQ(saved->clients.size(), 2u);
    const std::string written = read_clients();
    EXPECT_EQ(fx.invoke("remote_revoke_client", R"({"id":"c_9"})").value, nullptr);
    EXPECT_EQ(read_clients(), written);

    EXPECT_EQ(fx.invoke("remote_revoke_client", R"({"id":"c_1"})").value, nullptr);
    EXPECT_EQ(fx.invoke("remote_list_clients").value.size(), 1u);
    EXPECT_EQ(fx.invoke("remote_revoke_all_clients").value, nullptr);
    EXPECT_EQ(fx.invoke("remote_list_clients").value, json::array());
    EXPECT_EQ(read_clients(), "{\n  \"version\": 7,\n  \"clients\": []\n}");

    struct stat st {};
    ASSERT_EQ(::stat(clients_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The status the server gives a request of the phone holding `token`.
int status_for(uint16_t port, const std::string& token) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    const std::string head = fmt::format(
        "GET /api/capabilities HTTP/1.0\r\nHost: 127.0.0.1:{}\r\nAuthorization: "
        "Bearer {}\r\n\r\n",
        port, token);
    boost::asio::write(s, boost::asio::buffer(head));
    std::string answer;
    boost::system::error_code ec;
    boost::asio::read(s, boost::asio::dynamic_buffer(answer), ec);
    return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

// A phone the user cuts off while the file cannot be written is cut off all the same, at once and
// until the next save that succeeds writes it out; the revocation answers the write's error.
TEST_F(RemoteCommandsTest, ARevocationThatCannotBeSavedHoldsInMemoryUntilTheNextSave) {
    const std::string other = fmt::format(R"({{"id":"c_2","name":"Tab","token":"{}","paired_at":11,"last_seen":21}})",
                                          remote_token_digest(test::kOtherToken));
    write_clients(R"({"version":1,"clients":[)" + client_json("c_1") + "," + other + "]}");
    auto on = fx.invoke("remote_enable", R"({"port":0})");
    ASSERT_TRUE(on.ok) << on.error;
    const uint16_t port = on.value["port"].get<uint16_t>();
    ASSERT_EQ(status_for(port, test::kGoodToken), 200);
    ASSERT_EQ(status_for(port, test::kOtherToken), 200);

    // A folder with something in it stands where the file is written: every save fails.
    fs::remove(clients_path());
    ASSERT_TRUE(storage_write_atomic(clients_path() / "inside", "x"));
    auto revoked = fx.invoke("remote_revoke_client", R"({"id":"c_1"})");
    EXPECT_FALSE(revoked.ok);
    EXPECT_FALSE(revoked.error.empty());
    EXPECT_EQ(status_for(port, test::kGoodToken), 401);
    EXPECT_EQ(status_for(port, test::kOtherToken), 200);
    auto listed = fx.invoke("remote_list_clients").value;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], "c_2");

    // The next save that succeeds writes the revocation.
    fs::remove_all(clients_path());
    EXPECT_EQ(fx.invoke("remote_revoke_client", R"({"id":"c_9"})").value, nullptr);
    auto saved = remote_clients_parse(read_clients());
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->clients.size(), 1u);
    EXPECT_EQ(saved->clients[0].id, "c_2");
    EXPECT_EQ(status_for(port, test::kGoodToken), 401);

    // Every phone at once, likewise.
    fs::remove(clients_path());
    ASSERT_TRUE(storage_write_atomic(clients_path() / "inside", "x"));
    EXPECT_FALSE(fx.invoke("remote_revoke_all_clients").ok);
    EXPECT_EQ(status_for(port, test::kOtherToken), 401);
    EXPECT_EQ(fx.invoke("remote_list_clients").value, json::array());
}

// Off, then on again while the old server still waits for a phone's request: the "on" stands.
// The status says on with the new server's port and PIN, the paired phone is served, and the old
// server's request is still answered; the "off" that ends its wait afterwards undoes nothing.
TEST_F(RemoteCommandsTest, OnWhileAnOffWaitsForAConnectionStaysOn) {
    RemoteOptions options;
    options.router = [](const RemoteServerState& s) { return remote_router(s, {}); };
    options.bind_address = "127.0.0.1";
    options.lan_ip = [] { return std::optional<std::string>("192.168.1.20"); };
    // Long enough that the "off" is still waiting whatever the machine's load; the test ends the
    // wait by answering the request.
    options.limits.drain = 120s;
    remote = std::make_unique<RemoteControl>(fx.app, std::move(options));
    fx.app.remote = remote.get();
    NullShell shell;
    fx.app.shell = &shell;
    write_clients(R"({"version":1,"clients":[)" + client_json("c_1") + "]}");
    const int free = test::free_loopback_port();
    ASSERT_GT(free, 0);
    auto on = fx.invoke("remote_enable", fmt::format(R"({{"port":{}}})", free));
    ASSERT_TRUE(on.ok) << on.error;
    const uint16_t port = on.value["port"].get<uint16_t>();

    // A phone's reminder, held by the route until the desktop's page answers it.
    const std::string body =
        R"({"channelId":"tf1.fr","streamId":7,"channelName":"TF1","programTitle":"Météo","start":100,"stop":200})";
    std::future<test::Answer> off;
    auto phone = std::async(std::launch::async, [&] {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket s(io);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        const std::string head = fmt::format(
            "POST /api/control/reminder_add HTTP/1.0\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
            "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
            port, test::kGoodToken, body.size());
        boost::asio::write(s, boost::asio::buffer(head + body));
        std::string answer;
        boost::system::error_code ec;
        boost::asio::read(s, boost::asio::dynamic_buffer(answer), ec);
        return answer;
    });
    // On the way out of a failed check, the route gives up on its page (on the manual clock), so
    // that the phone's request, and with it an "off" that waits for it, ends.
    struct Release {
        ManualClock& clock;
        std::future<std::string>& phone;
        ~Release() {
            while (phone.valid() && phone.wait_for(5ms) != std::future_status::ready) clock.advance(1s);
        }
    } release{*fx.clock, phone};
    std::optional<uint64_t> id;
    for (int i = 0; i < 6000 && !id; ++i) {
        {
            std::lock_guard lock(shell.lock);
            if (!shell.emitted.empty()) id = shell.emitted[0].payload["requestId"].get<uint64_t>();
        }
        if (!id) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(id) << "the request reached the pages";

    // Off: the port is let go at once while the request keeps the "off" waiting.
    off = std::async(std::launch::async, [&] { return fx.invoke("remote_disable"); });
    bool refused = false;
    for (int i = 0; i < 6000 && !refused; ++i) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket probe(io);
        boost::system::error_code ec;
        probe.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
        refused = ec == boost::asio::error::connection_refused;
        if (!refused) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(refused) << "the port was let go";
    EXPECT_EQ(fx.invoke("remote_status").value, kStopped);

    // On again meanwhile, with a PIN for the user to read.
    auto again = fx.invoke("remote_enable", fmt::format(R"({{"port":{}}})", port));
    ASSERT_TRUE(again.ok) << again.error;
    auto grant = fx.invoke("remote_generate_pin");
    ASSERT_TRUE(grant.ok) << grant.error;
    ASSERT_EQ(off.wait_for(0s), std::future_status::timeout) << "the off still waits";

    // The page answers; the old server's request ends and with it the "off".
    EXPECT_EQ(fx.invoke("remote_answer", fmt::format(R"({{"requestId":{},"ok":true}})", *id)).value, nullptr);
    while (phone.wait_for(5ms) != std::future_status::ready) fx.clock->advance(100ms);
    EXPECT_TRUE(phone.get().starts_with("HTTP/1.0 204")) << "the old server's request is answered";
    EXPECT_EQ(off.get().value, nullptr);

    const json status = fx.invoke("remote_status").value;
    EXPECT_EQ(status["enabled"], true);
    EXPECT_EQ(status["port"], port);
    EXPECT_EQ(status["pin"], grant.value["pin"]);
    EXPECT_EQ(status["clientCount"], 1);
    EXPECT_EQ(status_for(port, test::kGoodToken), 200);

    // And off again: off, whatever came before.
    EXPECT_EQ(fx.invoke("remote_disable").value, nullptr);
    EXPECT_EQ(fx.invoke("remote_status").value, kStopped);
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket late(io);
    boost::system::error_code ec;
    late.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    EXPECT_EQ(ec, boost::asio::error::connection_refused);
    fx.app.shell = nullptr;
}

TEST_F(RemoteCommandsTest, UnreadableFiles) {
    // Not UTF-8: the server does not start.
    write_clients("{\"version\":1,\"clients\":[],\"x\":\"\xff\"}");
    auto refused = fx.invoke("remote_enable", R"({"port":0})");
    EXPECT_EQ(refused.error, "Lecture remote-clients.json : stream did not contain valid UTF-8");
    EXPECT_EQ(fx.invoke("remote_status").value, kStopped);

    // Not a valid list: the server starts empty, and the old file is kept aside by the save
    // that replaces it.
    const std::string broken = "[" + client_json("c_1") + "]";
    write_clients(broken);
    auto on = fx.invoke("remote_enable", R"({"port":0})");
    ASSERT_TRUE(on.ok) << on.error;
    EXPECT_EQ(on.value["clientCount"], 0);
    EXPECT_EQ(read_clients(), broken);
    ASSERT_TRUE(fx.invoke("remote_revoke_all_clients").ok);
    EXPECT_EQ(read_clients(), "{\n  \"version\": 1,\n  \"clients\": []\n}");
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(fx.app.paths.data_dir))
        if (entry.path().filename().string().starts_with("remote-clients.json.corrupt-")) {
            std::ifstream in(entry.path(), std::ios::binary);
            kept.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    EXPECT_EQ(kept, std::vector<std::string>{broken});
}

TEST_F(RemoteCommandsTest, AClientsFileThatCannotBeReadKeepsTheRemoteOffAndIsKept) {
    // Something stands at the file's place that cannot be read: the remote stays off with the
    // reason, and nothing is written over it, since the phones it may list would be lost.
    const std::string oversized =
        R"({"version":1,"clients":[)" + client_json("c_1") + "]}" + std::string(kClientsMaxBytes, ' ');
    struct Case {
        const char* what;
        std::function<void()> make;
        std::function<bool()> intact;
    };
    const std::vector<Case> cases = {
        {"larger than the limit", [&] { write_clients(oversized); }, [&] { return read_clients() == oversized; }},
        {"a directory", [&] { ASSERT_TRUE(storage_write_atomic(clients_path() / "inside", "x")); },
         [&] { return fs::exists(clients_path() / "inside"); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(clients_path().c_str(), 0600), 0); },
         [&] { return fs::is_fifo(clients_path()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(clients_path());
        c.make();
        auto refused = fx.invoke("remote_enable", R"({"port":0})");
        EXPECT_FALSE(refused.ok);
        EXPECT_TRUE(refused.error.starts_with("Lecture remote-clients.json : ")) << refused.error;
        EXPECT_EQ(fx.invoke("remote_status").value, kStopped);
        EXPECT_EQ(fx.invoke("remote_generate_pin").error, "Télécommande non active.");
        EXPECT_TRUE(c.intact());
        for (const auto& entry : fs::directory_iterator(fx.app.paths.data_dir))
            EXPECT_FALSE(entry.path().filename().string().starts_with("remote-clients.json.corrupt-")) << entry.path();
        remote->disable();
    }
}

TEST_F(RemoteCommandsTest, AChildStartedWhileTheServerRunsHoldsNoneOfItsSockets) {
    const int free = test::free_loopback_port();
    ASSERT_GT(free, 0);
    auto on = fx.invoke("remote_enable", fmt::format(R"({{"port":{}}})", free));
    ASSERT_TRUE(on.ok) << on.error;
    const uint16_t port = on.value["port"].get<uint16_t>();

    // A phone's connection, which the server keeps open after answering.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket phone(io);
    phone.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    boost::asio::write(phone,
                       boost::asio::buffer(fmt::format("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port)));
    std::string answer;
    boost::asio::read_until(phone, boost::asio::dynamic_buffer(answer), "\r\n\r\n");
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;

    // The listener and the accepted connection, both close-on-exec.
    size_t held = 0;
    for (const auto& s : test::own_ip_sockets()) {
        if (s.local_port != port) continue;
        ++held;
        EXPECT_FALSE(s.inheritable) << "descripteur " << s.fd;
    }
    EXPECT_EQ(held, 2u);

    // With a child started meanwhile, the remote turned off frees its port (a phone is refused,
    // not left waiting), and turned on again takes it at once.
    test::InheritingChild child;
    ASSERT_TRUE(child.started());
    EXPECT_EQ(fx.invoke("remote_disable").value, nullptr);
    boost::asio::ip::tcp::socket late(io);
    boost::system::error_code refused;
    late.connect({boost::asio::ip::make_address("127.0.0.1"), port}, refused);
    EXPECT_EQ(refused, boost::asio::error::connection_refused);
    auto again = fx.invoke("remote_enable", fmt::format(R"({{"port":{}}})", port));
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value["port"], port);
}

TEST(RemoteLanIp, LoopbackRouteGivesNone) {
    EXPECT_EQ(remote_lan_ip_towards("127.0.0.1"), std::nullopt);
    EXPECT_EQ(remote_lan_ip_towards("not an address"), std::nullopt);
}

}  // namespace
}  // namespace zx
