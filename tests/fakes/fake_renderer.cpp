/*
 * Imitates a UPnP media renderer with several threads around one Impl. The SSDP thread answers
 * searches with a LOCATION, the HTTP handlers serve the description found there and take the SOAP
 * actions, and an accepted Play starts a thread that downloads the URI stored by
 * SetAVTransportURI. These threads record what they saw under `lock`, and the accessors return
 * copies taken under the same lock. The HTTP server has to exist before the SSDP thread starts,
 * because an answer needs its port, and has to stop before the fetch threads are joined, because a
 * handler can add one.
 */
#include "fakes/fake_renderer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/test_server.h"
#include "util/ascii.h"
#include "util/http_client.h"
#include "util/xml_pull.h"

namespace zx::test {

namespace {

// Must match the controlURL that description() builds from the name "AVTransport1", or clients
// would post their actions to a path without a handler.
constexpr std::string_view kControlPath = "/upnp/control/AVTransport1";
constexpr std::string_view kRendererType = "urn:schemas-upnp-org:device:MediaRenderer:1";
constexpr std::string_view kAvTransportType = "urn:schemas-upnp-org:service:AVTransport:1";

// Escapes text for use between XML tags. Quotes stay as they are, so the result does not suit an
// attribute value.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// Strips spaces and tabs at both ends; text made of nothing else gives "". For "  ab " the first
// kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
std::string trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// The value of header `name` of an SSDP datagram, "" when absent.
std::string ssdp_header(std::string_view datagram, std::string_view name) {
    size_t start = 0;
    while (start < datagram.size()) {
        size_t end = datagram.find('\n', start);
        if (end == std::string_view::npos) end = datagram.size();
        std::string_view line = datagram.substr(start, end - start);
        // Accepts lines ended by "\r\n" as well as by a bare "\n".
        if (line.ends_with('\r')) line.remove_suffix(1);
        const size_t colon = line.find(':');
        // Header names compare without regard to case. The split is at the first colon, so a value
        // such as "ssdp:discover" keeps its own; the request line "M-SEARCH * HTTP/1.1" has no
        // colon and is passed over.
        if (colon != std::string_view::npos && ascii_lower(trimmed(line.substr(0, colon))) == ascii_lower(name))
            return trimmed(line.substr(colon + 1));
        // When the last line had no newline, `end` is the datagram's size, so this steps past it
        // and ends the loop.
        start = end + 1;
    }
    return {};
}

// The text of the first element whose local name is `name`, entities decoded.
std::string element_text(std::string_view xml_text, std::string_view name) {
    xml::PullReader reader;
    reader.feed(xml_text);
    reader.finish();
    bool inside = false;
    std::string out;
    for (;;) {
        const xml::Event e = reader.next();
        // Malformed or cut-off XML is not reported: the caller gets the text gathered so far, or
        // "" if the element never opened.
        if (e == xml::Event::End || e == xml::Event::Error || e == xml::Event::NeedMore) return out;
        std::string_view local = reader.name();
        if (e == xml::Event::StartTag || e == xml::Event::EndTag) {
            // Drops the namespace prefix, so "u:CurrentURI" and "CurrentURI" both match
            // "CurrentURI".
            if (const size_t colon = local.rfind(':'); colon != std::string_view::npos) local.remove_prefix(colon + 1);
        }
        if (e == xml::Event::StartTag && local == name)
            inside = true;
        else if (e == xml::Event::EndTag && inside)
            return out;
        else if ((e == xml::Event::Text || e == xml::Event::CData) && inside)
            out += reader.text();
    }
}

// The success envelope for an action without output arguments: an empty <u:ActionResponse>
// element. `action` goes in unescaped.
std::string soap_answer(std::string_view action) {
    return "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
           std::string(action) + "Response xmlns:u=\"" + std::string(kAvTransportType) + "\"/></s:Body></s:Envelope>";
}

// SOAP 1.1 over HTTP sends a fault with status 500; the UPnP error number travels in the <detail>
// part. `description` goes in unescaped, so it must be valid XML text already.
TestResponse soap_fault(int code, std::string_view description) {
    TestResponse r;
    r.status = 500;
    r.content_type = "text/xml; charset=\"utf-8\"";
    r.body =
        "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault>"
        "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
        "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
        std::to_string(code) + "</errorCode><errorDescription>" + std::string(description) +
        "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
    return r;
}

}  // namespace

struct FakeRenderer::Impl {
    // Filled in before the server and the threads start and only read afterwards, which is why it
    // needs no lock.
    FakeRendererOptions options;
    std::unique_ptr<TestServer> http;
    int ssdp_socket = -1;
    // Bound to options.address, so that answers leave from the renderer's own address while
    // ssdp_socket listens on all of them.
    int reply_socket = -1;
    // An eventfd polled next to ssdp_socket; writing to it wakes the SSDP thread out of its
    // endless wait.
    int stop_event = -1;
    std::thread ssdp_thread;

    mutable std::mutex lock;  // guards what follows
    // Signalled after each recorded action and each finished fetch, so a waiter has to check which
    // of the two it got.
    mutable std::condition_variable changed;
    std::vector<RendererAction> actions;
    std::vector<RendererFetch> fetches;
    std::vector<std::thread> fetch_threads;
    std::string current_uri;
    size_t searches = 0;
    size_t description_requests = 0;
    // Atomic because the fetch threads read it between chunks without taking `lock`.
    std::atomic<bool> stopping{false};

    // Asks the server for its port instead of using options.http_port, which may be 0 to request a
    // free one.
    std::string base() const { return "http://" + options.address + ":" + std::to_string(http->port()); }

    std::string description() const {
        // A replacement is served as given, without escaping or checks.
        if (!options.description.empty()) return options.description;
        // Builds one <service> entry with URLs relative to the description's address. The
        // constructor registers a handler for the AVTransport control URL, and none for the SCPD,
        // event and RenderingControl ones.
        auto service = [](std::string_view type, std::string_view id, std::string_view name) {
            return "<service><serviceType>" + std::string(type) +
                   "</serviceType><serviceId>urn:upnp-org:serviceId:" + std::string(id) +
                   "</serviceId><SCPDURL>/upnp/" + std::string(name) + ".xml</SCPDURL><controlURL>/upnp/control/" +
                   std::string(name) + "</controlURL><eventSubURL>/upnp/event/" + std::string(name) +
                   "</eventSubURL></service>";
        };
        // RenderingControl comes before AVTransport, so a client has to choose the service by its
        // type: taking the first one gives the wrong control URL.
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">\n"
               "  <specVersion><major>1</major><minor>0</minor></specVersion>\n"
               "  <device>\n"
               "    <deviceType>" +
               std::string(kRendererType) + "</deviceType>\n    <friendlyName>" + escaped(options.friendly_name) +
               "</friendlyName>\n"
               "    <manufacturer>Banc d'essai</manufacturer>\n    <modelName>Fake Renderer</modelName>\n"
               "    <UDN>" +
               escaped(options.udn) +
               "</UDN>\n    <dlna:X_DLNADOC>DMR-1.50</dlna:X_DLNADOC>\n    <serviceList>\n      " +
               service("urn:schemas-upnp-org:service:RenderingControl:1", "RenderingControl", "RenderingControl1") +
               "\n      " + service(kAvTransportType, "AVTransport", "AVTransport1") +
               "\n    </serviceList>\n  </device>\n</root>\n";
    }

    // Runs one SOAP request and records it, refused or not. The refusals in front take the lock by
    // themselves; the rest holds it to the end, so that the stored URI, the list of actions and
    // the start of a fetch change together.
    TestResponse control(const TestRequest& req) {
        const std::string soap_action = req.header("SOAPAction");
        RendererAction action{{}, soap_action, req.header("Content-Type"), req.body, {}, {}};
        const size_t hash = soap_action.find('#');
        // The header looks like "SERVICE#Play" with its quotes included. Taking 2 off the length
        // leaves out the '#' and the closing quote: in "x#Play" with quotes the size is 8 and the
        // '#' is at 2, so 8 - 2 - 2 = 4 characters, "Play".
        if (hash != std::string::npos) action.name = soap_action.substr(hash + 1, soap_action.size() - hash - 2);
        if (req.method != "POST" || soap_action.empty() || !action.content_type.starts_with("text/xml")) {
            std::lock_guard guard(lock);
            actions.push_back(std::move(action));
            changed.notify_all();
            return TestResponse{.status = 400, .body = "Bad Request"};
        }
        // Prepared for success while action.name is still intact; the branches below replace it
        // with a fault where needed.
        TestResponse answer{.body = soap_answer(action.name), .content_type = "text/xml; charset=\"utf-8\""};
        std::lock_guard guard(lock);
        if (action.name == "SetAVTransportURI") {
            action.current_uri = element_text(req.body, "CurrentURI");
            action.metadata = element_text(req.body, "CurrentURIMetaData");
            // A refused URI is recorded in the action but does not become current_uri, so a later
            // Play still uses the last accepted one, or gets error 701 if there is none.
            if (options.refuse_media)
                answer = soap_fault(714, "Illegal MIME-type");
            else
                current_uri = action.current_uri;
        } else if (action.name == "Play") {
            if (current_uri.empty())
                answer = soap_fault(701, "Transition not available");
            else
                start_fetch(current_uri);
        } else {
            answer = soap_fault(401, "Invalid Action");
        }
        actions.push_back(std::move(action));
        changed.notify_all();
        return answer;
    }

    // Called with `lock` held.
    void start_fetch(std::string url) {
        // Runs on its own thread so that Play is answered at once. The thread needs `lock` to
        // record its result, which it gets after control() has returned; the destructor joins it.
        fetch_threads.emplace_back([this, url = std::move(url)] {
            RendererFetch fetch{url, 0, {}, 0, {}};
            HttpRequest request;
            request.url = url;
            request.user_agent = "FakeRenderer/1.0 UPnP/1.0 DLNADOC/1.50";
            // Also bounds how long the destructor can wait for a server that sends nothing, since
            // `stopping` is looked at only when a chunk arrives.
            request.total_timeout = std::chrono::seconds(30);
            request.on_chunk = [&](std::string_view chunk) -> Result<void> {
                fetch.bytes += chunk.size();
                fetch.body.append(chunk);
                // Returning an error is how the read is ended early. The check comes after the
                // append, so the chunk that reaches the limit is kept whole: with a limit of 1000
                // and chunks of 600, 1200 bytes are recorded.
                if (fetch.bytes >= options.fetch_limit || stopping) return make_error("assez lu");
                return {};
            };
            auto result = http_perform(request);
            fetch.status = result.value.status;
            fetch.content_type = result.value.header("Content-Type");
            // A failure of kind Consumer is left out, so that ending the read on purpose in
            // on_chunk does not show up as a failed fetch.
            if (!result.ok() && result.error.kind != HttpFailure::Consumer) fetch.error = result.error.chain();
            std::lock_guard guard(lock);
            // Recorded once the transfer has ended, so `fetches` is in order of completion and a
            // running fetch is not visible in it.
            fetches.push_back(std::move(fetch));
            changed.notify_all();
        });
    }

    // Opens the sockets and starts the SSDP thread, or throws. The thread comes last, so after a
    // throw ssdp_thread holds no running thread, whose destruction would call std::terminate.
    void open_ssdp() {
        stop_event = ::eventfd(0, EFD_CLOEXEC);
        ssdp_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        reply_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (stop_event < 0 || ssdp_socket < 0 || reply_socket < 0) throw std::runtime_error("fake renderer: socket");
        const int on = 1;
        // Several renderers of one test share the group's port; each gets every search.
        ::setsockopt(ssdp_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(ssdp_socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(options.ssdp_port);
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(ssdp_socket, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
            throw std::runtime_error("fake renderer: bind SSDP port");
        ip_mreq group{};
        ::inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
        // Leaves the choice of interface to the system's routing, whatever options.address is.
        group.imr_interface.s_addr = htonl(INADDR_ANY);
        if (::setsockopt(ssdp_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
            throw std::runtime_error("fake renderer: join the SSDP group (no multicast route?)");
        // The port stays 0, so the system picks a free one to send the answers from.
        sockaddr_in own{};
        own.sin_family = AF_INET;
        ::inet_pton(AF_INET, options.address.c_str(), &own.sin_addr);
        if (::bind(reply_socket, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0)
            throw std::runtime_error("fake renderer: bind its address");
        ssdp_thread = std::thread([this] { serve_ssdp(); });
    }

    void serve_ssdp() {
        char buffer[8192];
        for (;;) {
            pollfd fds[2] = {{ssdp_socket, POLLIN, 0}, {stop_event, POLLIN, 0}};
            // A failed poll, for instance one interrupted by a signal, is simply tried again.
            if (::poll(fds, 2, -1) < 0) continue;
            // Looked at before the datagram, so a stop request wins even while searches keep
            // arriving.
            if (fds[1].revents) return;
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            const ssize_t n =
                ::recvfrom(ssdp_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
            if (n <= 0) continue;
            const std::string_view datagram(buffer, static_cast<size_t>(n));
            // The group also carries other messages, such as NOTIFY announcements; those are not
            // counted as searches.
            if (!datagram.starts_with("M-SEARCH * HTTP/1.1\r\n")) continue;
            {
                std::lock_guard guard(lock);
                ++searches;
            }
            // Called on the SSDP thread without `lock`, so the callback may use the accessors, and
            // searches() already includes this search. Searches dropped by the filters below are
            // reported too.
            if (options.on_search) options.on_search(ntohs(from.sin_port));
            const std::string st = ssdp_header(datagram, "ST");
            if (ssdp_header(datagram, "MAN") != "\"ssdp:discover\"") continue;
            if (st != kRendererType && st != "ssdp:all" && st != "upnp:rootdevice") continue;
            const std::string location = options.location.empty() ? base() + "/description.xml" : options.location;
            // The ST that was asked for is sent back unchanged and also ends the USN, so a search
            // for upnp:rootdevice gets "UDN::upnp:rootdevice".
            const std::string answer =
                "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: " + location +
                "\r\nSERVER: Linux/6.1 UPnP/1.0 FakeRenderer/1.0\r\nST: " + st + "\r\nUSN: " + options.udn + "::" + st +
                "\r\n\r\n";
            // With answers_per_search at 0 the search is counted but stays unanswered.
            for (int i = 0; i < options.answers_per_search; ++i)
                ::sendto(reply_socket, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
        }
    }
};

// Sets up the HTTP server and its routes before SSDP, so an address given in an answer can be
// fetched right away. The handlers keep a reference to Impl, which the destructor keeps alive
// until the server has stopped.
FakeRenderer::FakeRenderer(FakeRendererOptions options) : m_impl(std::make_unique<Impl>()) {
    Impl& d = *m_impl;
    d.options = std::move(options);
    d.http = std::make_unique<TestServer>(d.options.http_port, d.options.address);
    d.http->route("/description.xml", [&d](const TestRequest&) {
        {
            std::lock_guard guard(d.lock);
            ++d.description_requests;
        }
        return TestResponse{.body = d.description(), .content_type = "text/xml; charset=\"utf-8\""};
    });
    d.http->route(std::string(kControlPath), [&d](const TestRequest& req) { return d.control(req); });
    d.open_ssdp();
}

// Stops in dependency order: the SSDP thread first, then the HTTP server, after which no Play can
// add a fetch thread, then the fetches, and last the descriptors, which no thread polls any more.
FakeRenderer::~FakeRenderer() {
    Impl& d = *m_impl;
    d.stopping = true;
    if (d.stop_event >= 0) {
        const uint64_t one = 1;
        (void)!::write(d.stop_event, &one, sizeof one);
    }
    if (d.ssdp_thread.joinable()) d.ssdp_thread.join();
    d.http->stop();
    std::vector<std::thread> fetching;
    {
        std::lock_guard guard(d.lock);
        // Takes the threads out under the lock but joins them without it: each one needs `lock` to
        // record its fetch, so joining while holding it would deadlock.
        fetching.swap(d.fetch_threads);
    }
    for (auto& t : fetching) t.join();
    for (int fd : {d.ssdp_socket, d.reply_socket, d.stop_event})
        if (fd >= 0) ::close(fd);
}

std::string FakeRenderer::description_url() const { return m_impl->base() + "/description.xml"; }
std::string FakeRenderer::control_url() const { return m_impl->base() + std::string(kControlPath); }

std::vector<RendererAction> FakeRenderer::actions() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->actions;
}

size_t FakeRenderer::searches() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->searches;
}

size_t FakeRenderer::description_requests() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->description_requests;
}

std::vector<RendererFetch> FakeRenderer::fetches() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->fetches;
}

// True at once if a fetch has ended before the call, so it cannot be used to wait for a second
// one. The predicate filters out wake-ups caused by recorded actions.
bool FakeRenderer::wait_for_fetch(std::chrono::milliseconds timeout) const {
    std::unique_lock guard(m_impl->lock);
    return m_impl->changed.wait_for(guard, timeout, [this] { return !m_impl->fetches.empty(); });
}

}  // namespace zx::test
