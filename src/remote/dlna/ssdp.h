#pragma once
// Finding the media renderers of the local network: one SSDP search (M-SEARCH to the multicast
// group, time-to-live 2, the system's default multicast route) and the answers' LOCATION
// headers gathered during a listening window, then every location's description fetched at
// the same time (remote/dlna/upnp.h).
//
// The answers come from anyone on the network. A location is kept only when it is an http
// address whose host is the address the answer came from, so that an answer cannot send the
// program to fetch from a third machine, and at most `max_locations` distinct ones are kept.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/dlna/upnp.h"
#include "util/result.h"
#include "util/runtime.h"

namespace zx {

// The search datagram: five header lines and an empty line, each ended by CR LF.
std::string ssdp_search_message();

// The value of the first line of `datagram` that starts with "LOCATION:" (the name in any
// letter case, at the very start of the line), trimmed; none when no line does.
std::optional<std::string> ssdp_answer_location(std::string_view datagram);

// Whether an answer from `sender` (an IPv4 address as text) may name `location`: an http
// address whose host is that address.
bool ssdp_location_from_sender(std::string_view location, std::string_view sender);

struct SsdpSearch {
    std::string group = "239.255.255.250";
    uint16_t port = 1900;
    std::chrono::milliseconds window{3'000};
    size_t max_locations = 32;
};

// Sends the search and gathers the usable locations, in the order they first came. Fails with
// "Bind UDP : ..." or "Send M-SEARCH : ..." when the socket cannot be made or the search sent.
Task<Result<std::vector<std::string>>> ssdp_search(SsdpSearch search);

// The last discovery's renderers, shared by the routes of one server run.
struct RendererCache {
    std::mutex lock;
    std::vector<Renderer> renderers;
    std::optional<std::chrono::steady_clock::time_point> discovered_at;
};

// One discovery: the search, then the descriptions of every location fetched at the same time
// on the blocking pool. Devices that make no renderer or fail are left out silently. The result
// is sorted by id, one renderer per id (the first of each run).
Task<Result<std::vector<Renderer>>> dlna_discover(Runtime& runtime, SsdpSearch search);

}  // namespace zx
