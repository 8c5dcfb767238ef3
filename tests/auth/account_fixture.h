#pragma once
// The account commands as the pages reach them: an application handle with the account
// commands, a login service over a memory keyring and the fake account server, a desktop that
// records what it opens, and the events and diagnostic lines the service gave. The runtime's
// clock is a manual one: waits between attempts are moved through, never slept.

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "auth/auth_client_fixture.h"
#include "auth/auth_commands.h"
#include "auth/auth_service.h"
#include "core/app.h"
#include "core/dispatcher.h"
#include "credentials/memory_credential_store.h"
#include "fakes/fake_account_server.h"
#include "support/fake_desktop.h"

namespace zx::test {

using Event = std::pair<std::string, std::string>;  // name, payload as JSON text
using Events = std::vector<Event>;

inline const std::string kEmail = "ana@zephyrix.test";
inline const std::string kPassword = "correct-horse-42";
inline const std::string kBuiltinOrigin = "https://account.zephyrix.example";

struct CommandAnswer {
    bool ok = false;
    json value;
    std::string error;
};

struct AccountFixture {
    // Seconds added to the fake server's clock (its access tokens expire on it).
    std::shared_ptr<std::atomic<int64_t>> server_skew = std::make_shared<std::atomic<int64_t>>(0);
    FakeAccountServer server{FakeAccountOptions{
        .now_secs = [skew = server_skew] { return static_cast<int64_t>(std::time(nullptr)) + skew->load(); }}};
    AuthClientFixture client;
    MemoryCredentialStore store;
    FakeDesktop desktop;
    std::mutex lock;  // guards events and lines
    Events events;
    std::vector<std::string> lines;
    std::unique_ptr<AuthService> service;
    App app;
    CommandTable table;

    explicit AccountFixture(std::optional<std::string> origin_variable = std::nullopt)
        : client(origin_variable ? origin_variable : std::optional<std::string>(server.origin()),
                 AuthClientOptions{.builtin_origin = kBuiltinOrigin}) {
        AuthServiceOptions o;
        o.credentials = &store;
        o.client = client.client.get();
        o.token_pubkey_hex = server.public_key_hex();
        o.emit = [this](const std::string& e, const std::string& p) { record(e, json(p)); };
        o.emit_value = [this](const std::string& e, const json& p) { record(e, p); };
        o.log = [this](const std::string& line) {
            std::lock_guard g(lock);
            lines.push_back(line);
        };
        service = std::make_unique<AuthService>(std::move(o));
        app.runtime = client.runtime.get();
        app.credentials = &store;
        app.desktop = &desktop;
        app.auth = service.get();
        register_auth_commands(table);
        server.add_user(kEmail, kPassword);
    }
    // The tasks still running (a refused link's session being ended, a question expiring) use the
    // service and the events: the runtime's threads are joined while they exist, as the program
    // joins them before it takes its services down.
    ~AccountFixture() { client.runtime->stop_and_join(); }

    void record(const std::string& e, const json& p) {
        std::lock_guard g(lock);
        events.emplace_back(e, p.dump());
    }
    Events seen_events() {
        std::lock_guard g(lock);
        return events;
    }
    std::vector<std::string> seen_lines() {
        std::lock_guard g(lock);
        return lines;
    }
    void forget_events() {
        std::lock_guard g(lock);
        events.clear();
        lines.clear();
    }

    // Invokes the command as the shell does and waits for its answer, moving the manual clock
    // through every wait of the call.
    CommandAnswer invoke(const std::string& command, const std::string& args_text = "{}") {
        auto parsed = parse_json_strict(args_text);
        EXPECT_TRUE(parsed) << args_text;
        auto promise = std::make_shared<std::promise<CommandAnswer>>();
        auto future = promise->get_future();
        Invocation inv{command, std::move(*parsed), "main", Responder(command, [promise](Result<json> r) {
                           promise->set_value(r.ok() ? CommandAnswer{true, r.value(), ""}
                                                     : CommandAnswer{false, nullptr, r.error()});
                       })};
        command_invoke(table, app, std::move(inv));
        while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            while (client.clock->sleepers() > 0) client.clock->advance(std::chrono::milliseconds(1));
        return future.get();
    }

    // Signs in by password through the command.
    void sign_in() {
        auto a = invoke("auth_password_login", json{{"email", kEmail}, {"password", kPassword}}.dump());
        ASSERT_TRUE(a.ok) << a.error;
        ASSERT_TRUE(auth_session_snapshot(*service));
    }

    std::vector<TestRequest> sent(const std::string& path) {
        std::vector<TestRequest> out;
        for (const auto& r : server.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    // Waits (on the real clock, for tasks started in the background) until `done` holds.
    template <typename F>
    bool eventually(F done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

}  // namespace zx::test
