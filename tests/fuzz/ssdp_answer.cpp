// The reader of the answers to an SSDP search, which anyone on the network may send.
// Promises: no crash; a location it gives is a trimmed piece of one line of the datagram (lines end at LF); a
// location it accepts from a sender is an http address on that very host, with a valid port
// and no user information.

#include <string>

#include "fuzz_support.h"
#include "remote/dlna/ssdp.h"
#include "remote/dlna/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zx;
    using fuzz::expect;
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const auto location = ssdp_answer_location(datagram);
    if (!location) return 0;
    expect(location->find('\n') == std::string::npos, "a location is one line");
    expect(location->empty() || (location->front() != ' ' && location->back() != ' '), "a location is trimmed");
    expect(datagram.find(*location) != std::string_view::npos, "a location is taken from the datagram");
    for (const std::string sender : {"10.0.0.5", "127.0.0.1"}) {
        if (!ssdp_location_from_sender(*location, sender)) continue;
        const auto origin = url_origin(*location);
        expect(origin.has_value(), "an accepted location has an origin");
        expect(location->starts_with("http://") && origin->scheme == "http", "an accepted location is http");
        expect(origin->host == sender, "an accepted location is on its sender");
        expect(origin->port >= 1, "an accepted location has a valid port");
        const std::string_view authority = std::string_view(*location).substr(7, location->find_first_of("/?#", 7) - 7);
        expect(authority.find('@') == std::string_view::npos, "no user information before the host");
    }
    return 0;
}
