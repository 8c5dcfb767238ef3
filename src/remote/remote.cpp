/*
 * Starts and stops the remote control's server and carries out the desktop's commands on it.
 * `enable` builds the stores and the server and puts them in `m_running`; the PIN, client and QR
 * operations work on the stores found there, under `m_slot`, and give an error, null or nothing
 * while the slot is empty. `disable` empties the slot first and waits for the connections after
 * releasing it. The provider calls and the page answers belong to the object itself, so they
 * outlast a single server.
 */
#include "remote/remote.h"

#include <fmt/format.h>
#include <sodium.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <filesystem>

#include "core/app.h"
#include "remote/qr.h"
#include "util/cloexec_socket.h"
#include "util/runtime.h"

namespace zx {

namespace fs = std::filesystem;

std::optional<std::string> remote_lan_ip_towards(const std::string& probe) {
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io);
    boost::system::error_code ec;
    // Only a numeric IPv4 address is accepted: a host name fails here and gives nothing, with no
    // name lookup.
    const auto target = boost::asio::ip::make_address_v4(probe, ec);
    if (ec) return std::nullopt;
    open_cloexec(socket, boost::asio::ip::udp::v4(), ec);
    if (ec) return std::nullopt;
    // Port 0 lets the system pick a free one; the local address stays open until the connect below
    // settles it.
    socket.bind({boost::asio::ip::address_v4::any(), 0}, ec);
    if (ec) return std::nullopt;
    // Connecting a UDP socket only picks the route and the local address; nothing is sent.
    socket.connect({target, 80}, ec);
    if (ec) return std::nullopt;
    const auto local = socket.local_endpoint(ec);
    if (ec || !local.address().is_v4()) return std::nullopt;
    const auto v4 = local.address().to_v4();
    if (v4.to_bytes()[0] == 127 || v4.is_unspecified()) return std::nullopt;
    return v4.to_string();
}

std::optional<std::string> remote_lan_ip() { return remote_lan_ip_towards("1.1.1.1"); }

// `m_provider_calls` reads its limits from `m_options`, since `options` has been moved from by
// then. This relies on `m_options` being declared first in the class.
RemoteControl::RemoteControl(App& app, RemoteOptions options)
    : m_app(app),
      m_options(std::move(options)),
      m_provider_calls(std::make_shared<ProviderCalls>(m_options.provider_limits)) {}

RemoteControl::~RemoteControl() {
    // At the end of the process nothing waits for the connections: the runtime goes with them.
    {
        std::lock_guard slot(m_slot);
        if (m_running) m_running->server->shutdown();
    }
    // A provider call still running would come back to a runtime and stores already gone: it
    // ends first (the process's exit bound cuts a provider that does not answer).
    m_provider_calls->close();
}

// PIN expiries are set and checked with this one clock, so the instants can be compared.
MonotonicInstant RemoteControl::now() { return m_app.runtime->clock().now_monotonic(); }

// The steps that return an error all come before `m_running` is set: a failed start leaves the
// slot empty and the flag as it was, and the next call begins afresh.
Result<json> RemoteControl::enable(std::optional<uint16_t> port) {
    {
        std::lock_guard slot(m_slot);
        if (!m_running) {
            auto pins = std::make_shared<PinStore>();
            const fs::path folder = m_app.paths.data_dir;
            if (folder.empty()) return make_error("app_data_dir : dossier de données inconnu");
            std::error_code ec;
            fs::create_directories(folder, ec);
            if (ec) return make_error(fmt::format("mkdir : {}", ec.message()));
            auto loaded = ZX_TRY(remote_clients_load(folder));
            auto clients = std::make_shared<ClientsStore>();
            clients->path = folder / kClientsFileName;
            clients->file = std::move(loaded.file);
            clients->keep_aside = std::move(loaded.unreadable);
            auto server = ZX_TRY(HttpServer::bind(m_app.runtime->executor(), m_options.bind_address,
                                                  port.value_or(m_options.default_port), m_options.limits,
                                                  m_options.server_hooks));
            RemoteServerState state;
            state.app = &m_app;
            state.pins = pins;
            state.clients = clients;
            // The port comes from the bound server, since `port` may be empty.
            state.port = server->port();
            state.lan_ip = m_options.lan_ip;
            state.cast_streams = std::make_shared<CastStreams>(m_options.cast_limits);
            state.provider_calls = m_provider_calls;
            state.page_answers = m_page_answers;
            // The routes are built from `state` before the next line moves it away. The stores in
            // it are held by shared pointers.
            server->start(std::make_shared<const Router>(m_options.router(state)));
            m_running = Running{std::move(server), std::move(state)};
        }
        // Also reached when a server was already running, in which case `port` has been ignored.
        std::lock_guard enabled(m_enabled_lock);
        m_enabled = true;
    }
    // `status` takes `m_slot` itself, and a std::mutex cannot be locked twice by one thread, so
    // the block above must end first. A `disable` that slips in between is what the status then
    // reports.
    return status();
}

void RemoteControl::disable() {
    std::optional<Running> running;
    {
        // The flag goes with the server, in the same step: a switch on that comes while this one
        // waits for the connections below starts its own server and says so, and nothing this
        // switch does afterwards may undo it.
        std::lock_guard slot(m_slot);
        running.swap(m_running);
        std::lock_guard enabled(m_enabled_lock);
        m_enabled = false;
    }
    // Done with the slot free, so that `status` or a new `enable` need not wait for the drain. The
    // local `running` keeps the server and its stores alive until then.
    if (running) {
        running->server->shutdown();
        running->server->wait_closed();
    }
}

json RemoteControl::status() {
    std::lock_guard slot(m_slot);
    return status_locked();
}

// The caller holds `m_slot`. The other locks are taken one after another, each released before the
// next.
json RemoteControl::status_locked() {
    bool enabled;
    {
        std::lock_guard lock(m_enabled_lock);
        enabled = m_enabled;
    }
    json out;
    out["enabled"] = enabled;
    auto lan_ip = m_options.lan_ip ? m_options.lan_ip() : std::nullopt;
    out["lanIp"] = lan_ip ? json(*lan_ip) : json(nullptr);
    if (m_running) {
        // One instant serves both reads, so that the PIN and its remaining seconds refer to the
        // same moment.
        const auto at = now();
        auto pin = remote_pin_current(*m_running->state.pins, at);
        out["port"] = m_running->state.port;
        out["pin"] = pin ? json(*pin) : json(nullptr);
        out["pinRemainingSeconds"] = remote_pin_seconds_left(*m_running->state.pins, at);
        std::lock_guard lock(m_running->state.clients->lock);
        out["clientCount"] = m_running->state.clients->file.clients.size();
    } else {
        out["port"] = nullptr;
        out["pin"] = nullptr;
        out["pinRemainingSeconds"] = 0;
        out["clientCount"] = 0;
    }
    return out;
}

Result<json> RemoteControl::generate_pin() {
    std::lock_guard slot(m_slot);
    if (!m_running) return make_error(std::string(kRemoteNotRunning));
    const std::string pin = remote_pin_draw([] { return randombytes_random(); });
    PinStore& store = *m_running->state.pins;
    {
        // This lock ends with the block because `remote_pin_seconds_left` below takes it again.
        // PIN and expiry change together under it, so no reader pairs a new PIN with an old
        // expiry. An earlier PIN is simply replaced.
        std::lock_guard lock(store.lock);
        store.pin = pin;
        store.expiry = now() + kPinLifetime;
    }
    json grant;
    grant["pin"] = pin;
    // The clock is read again and fractions are dropped: 300 if it has not moved since the expiry
    // was set, 299 once it has moved by a fraction of a second.
    grant["ttlSeconds"] = remote_pin_seconds_left(store, now());
    return grant;
}

void RemoteControl::invalidate_pin() {
    std::lock_guard slot(m_slot);
    if (!m_running) return;
    std::lock_guard lock(m_running->state.pins->lock);
    // The expiry can stay, as the readers look at the PIN first.
    m_running->state.pins->pin.reset();
}

Result<json> RemoteControl::list_clients() {
    std::lock_guard slot(m_slot);
    if (!m_running) return make_error(std::string(kRemoteNotRunning));
    return remote_clients_list(*m_running->state.clients);
}

// Removes the clients for which `drop` is true. The caller holds `m_slot`.
Result<void> RemoteControl::revoke_locked(const std::function<bool(const RemoteClient&)>& drop) {
    if (!m_running) return make_error(std::string(kRemoteNotRunning));
    // A phone the user cut off stays cut off even when the file cannot be written: the error
    // says so, and the next save that succeeds writes it.
    return remote_clients_change(
        *m_running->state.clients, static_cast<int64_t>(m_app.runtime->clock().now_unix_ms() / 1000),
        [&](ClientsFile& file) { std::erase_if(file.clients, drop); }, UnsavedChange::Kept);
}

// An id that matches no client removes nothing, and this function does not report it.
Result<void> RemoteControl::revoke_client(const std::string& id) {
    std::lock_guard slot(m_slot);
    return revoke_locked([&](const RemoteClient& c) { return c.id == id; });
}

Result<void> RemoteControl::revoke_all_clients() {
    std::lock_guard slot(m_slot);
    return revoke_locked([](const RemoteClient&) { return true; });
}

// The caller holds `m_slot` and has checked `m_running`, which is read here without a test. The
// LAN address is looked up at each call, so the code follows a change of network.
Result<json> RemoteControl::qr_locked(const std::optional<std::string>& pin) {
    auto lan_ip = m_options.lan_ip ? m_options.lan_ip() : std::nullopt;
    if (!lan_ip) return make_error(std::string(kRemoteNoLanIp));
    std::string address = fmt::format("http://{}:{}/", *lan_ip, m_running->state.port);
    // The PIN is six digits and needs no URL escaping: with port 7710 and PIN 004217 the address
    // ends in ":7710/?pin=004217".
    if (pin) address += "?pin=" + *pin;
    return json(ZX_TRY(remote_qr_svg(address)));
}

Result<json> RemoteControl::pairing_qr() {
    std::lock_guard slot(m_slot);
    // A stopped server gives null, not an error, unlike `generate_pin` and `list_clients`.
    if (!m_running) return json(nullptr);
    // The PIN before the address: without a PIN the answer is null even offline.
    auto pin = remote_pin_current(*m_running->state.pins, now());
    if (!pin) return json(nullptr);
    return qr_locked(pin);
}

Result<json> RemoteControl::url_qr() {
    std::lock_guard slot(m_slot);
    if (!m_running) return json(nullptr);
    return qr_locked(std::nullopt);
}

std::optional<uint16_t> RemoteControl::port() {
    std::lock_guard slot(m_slot);
    if (!m_running) return std::nullopt;
    return m_running->state.port;
}

bool RemoteControl::give_page_answer(uint64_t id, PageAnswer answer) {
    // `m_slot` is not taken, so an answer gets through even while a long operation such as
    // `enable` holds it.
    return m_page_answers->give(id, std::move(answer));
}

}  // namespace zx
