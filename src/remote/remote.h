#pragma once
// The remote control's life: the one slot that holds the running server (REMOTE_SERVER), the flag
// that says whether the user switched it on (REMOTE_ENABLED), and what the desktop's commands do
// with them: start, stop, report, make and drop the PIN, list and revoke paired phones.
//
// Locks, always in this order: `m_slot` (held by every operation for its whole work, except
// `disable`, which holds it only while it takes the server out), then one of `m_enabled_lock`,
// the PIN store's or the clients store's. Route handlers never take `m_slot`.
//
// Threads: every operation blocks (file work, binding, waiting for connections to drain), so the
// commands run them on the blocking pool.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "remote/router.h"
#include "remote/server.h"
#include "util/json.h"
#include "util/result.h"

namespace zx {

inline constexpr uint16_t kRemoteDefaultPort = 7710;
inline constexpr std::string_view kRemoteNotRunning = "Télécommande non active.";
inline constexpr std::string_view kRemoteNoLanIp = "IP LAN introuvable (offline ?)";

// The IPv4 address of the interface that carries the route to `probe` (a UDP socket connected
// to it: no packet is sent), or nothing when there is none or it is loopback or unspecified.
std::optional<std::string> remote_lan_ip_towards(const std::string& probe);
// The same towards a well-known public address: the address of this computer on its network.
std::optional<std::string> remote_lan_ip();

struct RemoteOptions {
    // Builds the route table of a server that starts (the composition gives `remote_router`).
    std::function<Router(const RemoteServerState&)> router;
    ServerLimits limits;
    ServerHooks server_hooks;  // set by tests alone
    std::string bind_address = "0.0.0.0";
    std::function<std::optional<std::string>()> lan_ip = [] { return remote_lan_ip(); };
    CastProxyLimits cast_limits;
    ProviderCallLimits provider_limits;
    uint16_t default_port = kRemoteDefaultPort;  // when `enable` is given none
};

class RemoteControl {
public:
    RemoteControl(App& app, RemoteOptions options);
    ~RemoteControl();
    RemoteControl(const RemoteControl&) = delete;
    RemoteControl& operator=(const RemoteControl&) = delete;

    // The status; a second call while running keeps the first server and its port.
    Result<json> enable(std::optional<uint16_t> port);
    // Stops the server and clears the flag at once (the status says off, the port is free for
    // the next `enable`); returns once the old server's connections have ended, within the drain
    // time. Switches take effect in the order they take the slot: an `enable` made while a
    // `disable` drains stands.
    void disable();
    json status();
    Result<json> generate_pin();
    void invalidate_pin();
    Result<json> list_clients();
    Result<void> revoke_client(const std::string& id);
    Result<void> revoke_all_clients();
    // The SVG of the pairing address (the PIN filled in), or null while stopped or without a
    // valid PIN; fails without a LAN address.
    Result<json> pairing_qr();
    // The SVG of the start address, or null while stopped; fails without a LAN address.
    Result<json> url_qr();

    // The running server's port, for the routes and tests.
    std::optional<uint16_t> port();

    // A page's answer to a relayed request that waits for it; false when none waits under `id`.
    bool give_page_answer(uint64_t id, PageAnswer answer);

private:
    struct Running {
        std::shared_ptr<HttpServer> server;
        RemoteServerState state;
    };
    json status_locked();
    Result<json> qr_locked(const std::optional<std::string>& pin);
    Result<void> revoke_locked(const std::function<bool(const RemoteClient&)>& drop);
    MonotonicInstant now();

    App& m_app;
    RemoteOptions m_options;
    // The phones' provider calls, across every start of the server: calls of a stopped server
    // may still be at the provider. Closed by the destructor, before the stores they read go.
    std::shared_ptr<ProviderCalls> m_provider_calls;
    // The requests waiting for a page's answer, across every start of the server: a request of a
    // stopped server may still be answered. Has its own lock; `m_slot` is not needed to reach it.
    std::shared_ptr<PageAnswers> m_page_answers = std::make_shared<PageAnswers>();
    std::mutex m_slot;  // REMOTE_SERVER: guards m_running
    std::optional<Running> m_running;
    std::mutex m_enabled_lock;  // REMOTE_ENABLED: guards m_enabled
    bool m_enabled = false;
};

}  // namespace zx
