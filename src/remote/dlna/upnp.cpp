/*
 * Turns a device's description into a `Renderer` and builds and sends the SOAP requests that
 * control it. `upnp_fetch_renderer` GETs the description and passes the body to
 * `upnp_read_description`, which walks the XML events, picks one control address and resolves it
 * against the description's own address. `upnp_soap_call` then takes that control address, a
 * header value from `upnp_soap_action` and a body from `upnp_set_uri_body` or `upnp_play_body`.
 * The functions share constants but no mutable state, so what links one step to the next is the
 * values the caller passes on.
 */
#include "remote/dlna/upnp.h"

#include <boost/beast/http/status.hpp>
#include <vector>

#include "remote/dlna/url.h"
#include "util/ascii.h"
#include "util/http_client.h"
#include "util/xml_pull.h"

namespace zx {

namespace {

constexpr std::chrono::milliseconds kUpnpTimeout{5'000};
// The answer's body matters only for the error message, so it is cut here instead of being read to
// its end.
constexpr uint64_t kSoapErrorBodyLimit = 65'536;

// Cuts at the last colon, so "av:UDN" and "UDN" compare alike; prefixes are dropped, not resolved
// to their namespaces.
std::string_view local_name(std::string_view name) {
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The result is a view into `text` and lives no longer than it does. Text of white space alone
// gives an empty view before any length is computed.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Takes the low four bits first and inserts each digit at the front: 0x1f yields "f", then "1f".
// The `do` loop runs at least once, so 0 gives "0"; there is no zero padding.
std::string hex(uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), kDigits[value & 0xf]);
        value >>= 4;
    } while (value);
    return out;
}

// djb2 over the bytes, wrapping at 2^64.
uint64_t djb2(std::string_view text) {
    // Hashing unsigned bytes gives the same result whether `char` is signed or not. "a" gives 5381
    // * 33 + 97 = 177670. The value ends up in renderer ids, so a change here renames each device
    // that has no UDN.
    uint64_t h = 5381;
    for (unsigned char c : text) h = h * 33 + c;
    return h;
}

// Leaves the envelope open: both body builders append this and must write the closing tag
// themselves.
constexpr std::string_view kEnvelopeStart =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";

}  // namespace

std::string upnp_base_url(std::string_view address) {
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (!address.starts_with(scheme)) continue;
        const size_t slash = address.find('/', scheme.size());
        return std::string(address.substr(0, slash));
    }
    return std::string(address);
}

std::optional<Renderer> upnp_read_description(std::string_view description_url, std::string_view body) {
    xml::PullReader reader;
    // An end event below pops `open` without comparing names, so the stack is right only if the
    // reader itself refuses mismatched tags.
    reader.set_check_nesting(true);
    // The device's own bytes that are not UTF-8 read as U+FFFD rather than spoil the document.
    reader.set_repair_utf8(true);
    reader.feed(body);
    // The whole body is fed before the first `next`, so NeedMore in the loop means a document cut
    // short, and no renderer comes of it.
    reader.finish();

    // Local names of the elements now open, outermost first; text belongs to the last one.
    std::vector<std::string> open;
    // The first value of each is kept. A first UDN or friendlyName that could not be decoded is
    // held as an empty string, and the fallbacks at the end replace it.
    std::optional<std::string> udn, friendly_name, chosen;
    std::string control, service_type;
    bool skip_end = false;  // the end event of a self-closing tag, ignored with its start
    for (;;) {
        const xml::Event event = reader.next();
        if (event == xml::Event::End) break;
        if (event == xml::Event::Error || event == xml::Event::NeedMore) return std::nullopt;
        if (event == xml::Event::StartTag) {
            // A self-closing tag is never pushed. `<controlURL/>` therefore leaves `control` at
            // the empty string set when its service opened, and that service is passed over.
            if (reader.self_closing()) {
                skip_end = true;
                continue;
            }
            open.emplace_back(local_name(reader.name()));
            // Each service starts blank; otherwise one without a controlURL would inherit the
            // address of the service before it.
            if (open.back() == "service") control.clear(), service_type.clear();
        } else if (event == xml::Event::EndTag) {
            if (skip_end) {
                skip_end = false;
                continue;
            }
            if (open.empty()) return std::nullopt;
            // Judged when the service closes, because serviceType and controlURL may come in
            // either order. The first match is kept.
            if (open.back() == "service" && service_type == kAvTransport && !control.empty() && !chosen)
                chosen = control;
            open.pop_back();
        } else if (event == xml::Event::Text || event == xml::Event::CData) {
            const std::string_view raw = trimmed(reader.text());
            // Indentation between tags also arrives as text and must not overwrite a value; text
            // outside the root has no element to belong to, and `back()` needs a non-empty stack.
            if (raw.empty() || open.empty()) continue;
            // Text with a reference that could not be decoded (an entity of a DOCTYPE, say)
            // counts as empty: nothing a document declares is ever expanded.
            const std::string text = reader.text_fault().empty() ? std::string(raw) : std::string();
            const std::string& element = open.back();
            if (element == "UDN" && !udn)
                udn = text;
            else if (element == "controlURL")
                control = text;
            else if (element == "serviceType")
                service_type = text;
            else if (element == "friendlyName" && !friendly_name)
                friendly_name = text;
        }
    }
    if (!chosen) return std::nullopt;

    Renderer renderer;
    renderer.base_url = upnp_base_url(description_url);
    if (chosen->starts_with("http://") || chosen->starts_with("https://"))
        renderer.control_url = *chosen;
    else if (chosen->starts_with("/"))
        renderer.control_url = renderer.base_url + *chosen;
    else
        renderer.control_url = renderer.base_url + "/" + *chosen;
    // The SOAP requests carry the cast address: they go to the device that was found or nowhere.
    const auto description_origin = url_origin(description_url);
    const auto control_origin = url_origin(renderer.control_url);
    if (!description_origin || !control_origin || !(*description_origin == *control_origin)) return std::nullopt;

    // The fallback id depends on the base address alone, so it stays the same between searches
    // while the device keeps its host and port.
    renderer.id = udn && !udn->empty() ? *udn : "ren_" + hex(djb2(renderer.base_url));
    renderer.name = friendly_name && !friendly_name->empty() ? *friendly_name : std::string(kRendererDefaultName);
    return renderer;
}

Result<std::optional<Renderer>> upnp_fetch_renderer(const std::string& description_url) {
    HttpRequest request;
    request.url = description_url;
    request.connect_timeout = kUpnpTimeout;
    request.total_timeout = kUpnpTimeout;
    // A followed redirect would bring a body from elsewhere while the origin check still used
    // `description_url`. A 3xx answer falls under the status test below and gives none.
    request.follow_redirects = false;
    request.max_body_bytes = kDescriptionLimit;
    auto result = http_perform(request);
    if (!result.ok()) {
        if (result.error.kind == HttpFailure::Transport)
            return make_error("GET descripteur " + description_url + " : " + result.error.chain());
        return make_error("Read body : " + result.error.message);
    }
    // An answer with another status is a success holding no renderer, which callers must tell
    // apart from an error.
    if (result.value.status < 200 || result.value.status > 299) return std::optional<Renderer>();
    return upnp_read_description(description_url, result.value.body);
}

// Each input character is looked at once, so the ampersands it adds are not escaped again within
// one call. Bytes above 0x7F pass through unchanged, which keeps UTF-8 text whole.
std::string upnp_xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string_view upnp_media_type(std::string_view kind) {
    if (kind == "live") return "video/MP2T";
    if (kind == "movie" || kind == "series") return "video/mp4";
    return "*/*";
}

std::string upnp_soap_action(std::string_view action) {
    return "\"" + std::string(kAvTransport) + "#" + std::string(action) + "\"";
}

std::string upnp_set_uri_body(std::string_view address, std::string_view title, std::string_view media_type) {
    // The address appears at two depths: escaped once in CurrentURI, and twice in `res`, because
    // the metadata is escaped as a whole. An "&" becomes "&amp;" in the first and "&amp;amp;" in
    // the second, and each level of parsing undoes one layer.
    const std::string escaped_address = upnp_xml_escape(address);
    std::string metadata;
    metadata +=
        "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";
    metadata += "<item id=\"0\" parentID=\"0\" restricted=\"1\">";
    metadata += "<dc:title>" + upnp_xml_escape(title) + "</dc:title>";
    metadata += "<upnp:class>object.item.videoItem</upnp:class>";
    // `media_type` goes into the attribute unescaped, so it must hold no quote or XML special
    // character; the values of `upnp_media_type` hold none.
    metadata += "<res protocolInfo=\"http-get:*:" + std::string(media_type) + ":*\">" + escaped_address + "</res>";
    metadata += "</item></DIDL-Lite>";

    std::string body;
    body += "<?xml version=\"1.0\"?>\n";
    body += kEnvelopeStart;
    body += "\n<s:Body>\n";
    body += "<u:SetAVTransportURI xmlns:u=\"" + std::string(kAvTransport) + "\">\n";
    body += "<InstanceID>0</InstanceID>\n";
    body += "<CurrentURI>" + escaped_address + "</CurrentURI>\n";
    body += "<CurrentURIMetaData>" + upnp_xml_escape(metadata) + "</CurrentURIMetaData>\n";
    body += "</u:SetAVTransportURI>\n</s:Body>\n</s:Envelope>";
    return body;
}

std::string upnp_play_body() {
    std::string body;
    body += "<?xml version=\"1.0\"?>\n";
    body += kEnvelopeStart;
    body += "\n<s:Body>\n";
    body += "<u:Play xmlns:u=\"" + std::string(kAvTransport) + "\">\n";
    body += "<InstanceID>0</InstanceID>\n<Speed>1</Speed>\n</u:Play>\n</s:Body>\n</s:Envelope>";
    return body;
}

std::string upnp_status_text(long status) {
    namespace http = boost::beast::http;
    const auto known = http::int_to_status(static_cast<unsigned>(status));
    std::string out = std::to_string(status) + " ";
    // The number is written first in both cases, so a code without a phrase can still be read in
    // the message.
    if (status < 100 || status > 999 || known == http::status::unknown) return out + "<unknown status code>";
    return out + std::string(http::obsolete_reason(known));
}

Result<void> upnp_soap_call(const std::string& control_url, const std::string& soap_action, const std::string& body) {
    HttpRequest request;
    request.method = "POST";
    request.url = control_url;
    request.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""}, {"SOAPAction", soap_action}};
    request.body = body;
    request.connect_timeout = kUpnpTimeout;
    request.total_timeout = kUpnpTimeout;
    // The request carries the cast address: it goes to the renderer's own control address only.
    request.follow_redirects = false;
    // No HTTP answer has status 0, so a value still at 0 after the call marks a request that got
    // no answer.
    long status = 0;
    auto text = util_read_body_capped(std::move(request), kSoapErrorBodyLimit, &status);
    // The status is judged before `text`: a 2xx is a success even if its body could not be read,
    // and for other codes an unreadable body only leaves the end of the message empty.
    if (status >= 200 && status <= 299) return {};
    if (status == 0) return make_error("SOAP " + soap_action + " : " + text.error());
    return make_error("SOAP " + soap_action + " : HTTP " + upnp_status_text(status) + " — " +
                      (text ? *text : std::string()));
}

}  // namespace zx
