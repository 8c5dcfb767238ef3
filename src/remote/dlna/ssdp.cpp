/*
 * Finds media renderers by multicasting one search, collecting the description addresses that
 * devices answer with, then fetching those descriptions in parallel. Each public coroutine starts
 * its work on a new strand, so the socket, timers and counters need no lock. Inside, failures
 * travel as a text in a small struct and become a Result at the public edge. An empty list is a
 * success: it means that nothing usable answered.
 */
#include "remote/dlna/ssdp.h"

#include <algorithm>
#include <array>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>

#include "remote/dlna/url.h"
#include "util/ascii.h"
#include "util/cloexec_socket.h"
#include "util/utf8.h"

namespace zx {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr size_t kDatagramBytes = 8192;

// Text made of blanks alone gives an empty view.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The search itself, on a strand: the socket, its timer and their handlers never run at once.
// The failure's text, or the locations.
struct Found {
    // Empty on success, even when no location was found.
    std::string error;
    std::vector<std::string> locations;
};

Found failed(std::string error) { return Found{std::move(error), {}}; }

// Must run on a strand: the timer's handler cancels the socket that this coroutine is receiving
// on. Both are built on the coroutine's executor, so their handlers run there too.
Task<Found> search_on_strand(SsdpSearch search) {
    auto ex = co_await asio::this_coro::executor;
    // Shared with the timer's handler, which may still be queued when this coroutine has returned.
    auto socket = std::make_shared<udp::socket>(ex);
    boost::system::error_code ec;
    // Every IPv4 interface and a port of the system's choice; no group is joined and no
    // interface chosen: the answers come back to this port by unicast.
    open_cloexec(*socket, udp::v4(), ec);
    if (ec) co_return failed("Bind UDP : " + ec.message());
    if (socket->bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec); ec)
        co_return failed("Bind UDP : " + ec.message());
    boost::system::error_code ignored;
    // A failure here is ignored: the search still goes out, with the system's own hop limit.
    socket->set_option(asio::ip::multicast::hops(2), ignored);

    const auto group = asio::ip::make_address_v4(search.group, ec);
    if (ec) co_return failed("Send M-SEARCH : " + ec.message());
    // Held in a local because the buffer passed to the send does not own its bytes.
    const std::string message = ssdp_search_message();
    co_await socket->async_send_to(asio::buffer(message), udp::endpoint(group, search.port),
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failed("Send M-SEARCH : " + ec.message());

    // The window's end closes the receive in progress.
    asio::steady_timer window(ex, search.window);
    window.async_wait([socket](boost::system::error_code e) {
        // A cancelled timer reports an error, in which case the socket is left alone.
        if (!e) socket->cancel();
    });
    std::vector<std::string> locations;
    std::array<char, kDatagramBytes> buffer{};
    for (;;) {
        udp::endpoint sender;
        const size_t n = co_await socket->async_receive_from(asio::buffer(buffer), sender,
                                                             asio::redirect_error(asio::use_awaitable, ec));
        // The cancel at the window's end arrives as an error, which makes this the normal way out.
        // Any other receive error also ends the gathering, and what was found so far is still
        // returned.
        if (ec) break;
        const auto location = ssdp_answer_location(utf8_lossy(std::string_view(buffer.data(), n)));
        if (!location || !ssdp_location_from_sender(*location, sender.address().to_string())) continue;
        if (std::find(locations.begin(), locations.end(), *location) != locations.end()) continue;
        // Skips rather than stops, so a full list does not shorten the window; further answers are
        // read and dropped.
        if (locations.size() >= search.max_locations) continue;
        locations.push_back(*location);
    }
    window.cancel();
    co_return Found{{}, std::move(locations)};
}

// Runs the blocking fetch on the runtime's pool and turns its failure into an empty optional, so
// that one bad device does not spoil the discovery. `runtime` is held by reference and must
// outlive the task.
Task<std::optional<Renderer>> fetch_one(Runtime& runtime, std::string location) {
    auto job = [location = std::move(location)] { return upnp_fetch_renderer(location); };
    auto result = co_await runtime.run_blocking(std::move(job));
    if (!result) co_return std::nullopt;
    co_return std::move(*result);
}

// Every description at once; the results in the order of `locations`.
Task<std::vector<Renderer>> fetch_all(Runtime& runtime, std::vector<std::string> locations) {
    auto ex = co_await asio::this_coro::executor;  // a strand: the gathering is never concurrent
    // State shared by the waiting coroutine and the completion handlers. `done` is a timer set to
    // the end of time and serves as a signal: cancelling it wakes the waiter.
    struct Gather {
        explicit Gather(asio::any_io_executor ex, size_t n)
            : results(n), left(n), done(ex, asio::steady_timer::time_point::max()) {}
        // One slot per location, so the order does not depend on which fetch finishes first.
        std::vector<std::optional<Renderer>> results;
        size_t left;
        asio::steady_timer done;
    };
    auto gather = std::make_shared<Gather>(ex, locations.size());
    for (size_t i = 0; i < locations.size(); ++i) {
        asio::co_spawn(ex, fetch_one(runtime, std::move(locations[i])),
                       [gather, i](std::exception_ptr e, std::optional<Renderer> renderer) {
                           // An exception leaves the slot empty but is still counted below;
                           // otherwise the waiter would never wake.
                           if (!e) gather->results[i] = std::move(renderer);
                           if (--gather->left == 0) gather->done.cancel();
                       });
    }
    // With no locations there is no handler to cancel the timer, and the wait would not end. A
    // cancel made before the wait began would not wake it either.
    if (gather->left > 0) {
        boost::system::error_code ec;
        co_await gather->done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    std::vector<Renderer> out;
    for (auto& r : gather->results)
        if (r) out.push_back(std::move(*r));
    co_return out;
}

// The same convention as Found: an empty error means success.
struct Discovered {
    std::string error;
    std::vector<Renderer> renderers;
};

Task<Discovered> discover_on_strand(Runtime& runtime, SsdpSearch search) {
    Found found = co_await search_on_strand(std::move(search));
    if (!found.error.empty()) co_return Discovered{std::move(found.error), {}};
    std::vector<Renderer> renderers = co_await fetch_all(runtime, std::move(found.locations));
    // Stability keeps renderers with equal ids in the order their locations first came, and
    // std::unique, which compares neighbours, then keeps the earliest. Ids b, a(1), a(2) sort to
    // a(1), a(2), b and end as a(1), b.
    std::stable_sort(renderers.begin(), renderers.end(),
                     [](const Renderer& a, const Renderer& b) { return a.id < b.id; });
    renderers.erase(std::unique(renderers.begin(), renderers.end(),
                                [](const Renderer& a, const Renderer& b) { return a.id == b.id; }),
                    renderers.end());
    co_return Discovered{{}, std::move(renderers)};
}

}  // namespace

// The text is fixed: the group and port in SsdpSearch decide where the datagram goes, not what
// HOST says. MX asks devices to spread their answers over up to 2 seconds, which the default
// window of 3 seconds covers.
std::string ssdp_search_message() {
    return "M-SEARCH * HTTP/1.1\r\n"
           "HOST: 239.255.255.250:1900\r\n"
           "MAN: \"ssdp:discover\"\r\n"
           "MX: 2\r\n"
           "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
           "\r\n";
}

std::optional<std::string> ssdp_answer_location(std::string_view datagram) {
    constexpr std::string_view kName = "location:";
    // Each turn takes one line off the front; a last line without LF empties the view and ends the
    // loop.
    while (!datagram.empty()) {
        const size_t lf = datagram.find('\n');
        std::string_view line = datagram.substr(0, lf);
        datagram = lf == std::string_view::npos ? std::string_view() : datagram.substr(lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The first match decides, even with an empty value, which ssdp_location_from_sender then
        // refuses.
        if (ascii_starts_with_lower(line, kName)) return std::string(trimmed(line.substr(kName.size())));
    }
    return std::nullopt;
}

// The scheme is compared case-sensitively and the host as text, so a host name is refused even if
// it resolves to the sender.
bool ssdp_location_from_sender(std::string_view location, std::string_view sender) {
    if (!location.starts_with("http://")) return false;
    const auto origin = url_origin(location);
    return origin && origin->host == sender;
}

// The search gets a strand of its own because the caller's executor may run handlers on several
// threads; the result is awaited back on the caller's executor.
Task<Result<std::vector<std::string>>> ssdp_search(SsdpSearch search) {
    auto ex = co_await asio::this_coro::executor;
    Found found =
        co_await asio::co_spawn(asio::make_strand(ex), search_on_strand(std::move(search)), asio::use_awaitable);
    if (!found.error.empty()) co_return make_error(std::move(found.error));
    co_return std::move(found.locations);
}

// `runtime` is used by reference until the last fetch has finished, so it must outlive this task.
Task<Result<std::vector<Renderer>>> dlna_discover(Runtime& runtime, SsdpSearch search) {
    auto ex = co_await asio::this_coro::executor;
    Discovered out = co_await asio::co_spawn(asio::make_strand(ex), discover_on_strand(runtime, std::move(search)),
                                             asio::use_awaitable);
    if (!out.error.empty()) co_return make_error(std::move(out.error));
    co_return std::move(out.renderers);
}

}  // namespace zx
