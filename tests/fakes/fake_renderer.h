#pragma once
// A fake DLNA media renderer (a television), for the casting tests and for trying casting by
// hand (`fake-renderer`, docs/e2e.md).
//
// It behaves as a television on the network does:
//   - it joins the SSDP group (239.255.255.250:1900) and answers an M-SEARCH whose MAN is
//     "ssdp:discover" and whose ST is the MediaRenderer:1 type, ssdp:all or upnp:rootdevice,
//     by unicast from its own address, with its LOCATION (also several times: many devices send
//     their answer more than once);
//   - it serves its device description at /description.xml, with an AVTransport:1 and a
//     RenderingControl:1 service;
//   - its AVTransport control endpoint takes SetAVTransportURI and Play as SOAP requests: it
//     refuses a request without the SOAP content type or without a SOAPAction (400) and Play
//     before any SetAVTransportURI (500 with UPnP error 701, as televisions answer), and answers
//     a fault (500, UPnP error 714) when told to refuse the media;
//   - after Play it fetches the address it was given, as a television would, and records what
//     it received (status, content type, number of bytes), reading at most `fetch_limit` bytes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zx::test {

struct FakeRendererOptions {
    // The address its description server listens on and its answers come from.
    std::string address = "127.0.0.1";
    unsigned short http_port = 0;
    std::string udn = "uuid:5c0d1a7e-0000-4000-8000-000000000001";
    std::string friendly_name = "Téléviseur du salon";
    // The LOCATION of its answers; empty: its own description address.
    std::string location;
    // How many times it sends its answer to one search.
    int answers_per_search = 1;
    // Replaces the description it serves (for the tests of odd devices).
    std::string description;
    // The SSDP group port it listens on.
    uint16_t ssdp_port = 1900;
    // SetAVTransportURI answers 500 with a SOAP fault.
    bool refuse_media = false;
    uint64_t fetch_limit = 1 << 20;
    // Told the source port of each search it receives, before it answers (the searcher's socket
    // is open then).
    std::function<void(uint16_t)> on_search;
};

struct RendererAction {
    std::string name;  // "SetAVTransportURI", "Play", or the action named by a refused request
    std::string soap_action;
    std::string content_type;
    std::string body;
    std::string current_uri;  // SetAVTransportURI: the decoded CurrentURI
    std::string metadata;     // SetAVTransportURI: the decoded CurrentURIMetaData
};

struct RendererFetch {
    std::string url;
    long status = 0;
    std::string content_type;
    uint64_t bytes = 0;
    std::string error;
    std::string body;  // the bytes it read
};

class FakeRenderer {
public:
    explicit FakeRenderer(FakeRendererOptions options = {});
    ~FakeRenderer();
    FakeRenderer(const FakeRenderer&) = delete;
    FakeRenderer& operator=(const FakeRenderer&) = delete;

    // "http://ADDRESS:PORT/description.xml"
    std::string description_url() const;
    std::string control_url() const;
    std::vector<RendererAction> actions() const;
    // Searches it received, answered or not.
    size_t searches() const;
    // Description requests it served.
    size_t description_requests() const;
    std::vector<RendererFetch> fetches() const;
    // Waits until a fetch has ended; false after `timeout`.
    bool wait_for_fetch(std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zx::test
