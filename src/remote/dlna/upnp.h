#pragma once
// The UPnP side of casting to a television: reading a device description into a `Renderer`,
// and the two AVTransport actions (SetAVTransportURI, then Play) sent as SOAP requests.
//
// Renderers are outside devices on the network. What this file trusts of them is narrow: a
// description is read up to `kDescriptionLimit` bytes and never through a redirect, with the
// pull tokenizer (no DTD is read, an entity a DOCTYPE defines is never expanded), and a device
// whose control address is not on the host and port of its description is left out, so that a
// request carrying a cast address only ever goes to the device that was found.
//
// `upnp_fetch_renderer` and `upnp_soap_call` block: call them from the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zx {

// One usable media renderer.
struct Renderer {
    std::string id;           // the device's UDN, or "ren_" and a hash of its base address
    std::string name;         // its friendlyName, or "Téléviseur"
    std::string base_url;     // scheme and authority of the description's address
    std::string control_url;  // the absolute control address of its AVTransport:1 service

    bool operator==(const Renderer&) const = default;
};

inline constexpr std::string_view kAvTransport = "urn:schemas-upnp-org:service:AVTransport:1";
inline constexpr std::string_view kRendererDefaultName = "Téléviseur";
inline constexpr uint64_t kDescriptionLimit = 256 * 1024;

// "http://host:port" of "http://host:port/path" (the scheme and what follows up to the first "/"
// after it); an address that starts with neither "http://" nor "https://" unchanged.
std::string upnp_base_url(std::string_view address);

// The renderer a description read from `description_url` makes, or none: the description is
// not a well-formed document, has no AVTransport:1 service with a control address, or puts that
// address on another scheme, host or port than the description's own.
std::optional<Renderer> upnp_read_description(std::string_view description_url, std::string_view body);

// GETs the description (5 s in all, no redirect, at most `kDescriptionLimit` bytes) and reads it.
// None for a status outside 2xx or a description that makes no renderer; an error when the
// request or the body fails.
Result<std::optional<Renderer>> upnp_fetch_renderer(const std::string& description_url);

// The text with &, <, >, " and ' written as the five predefined entities.
std::string upnp_xml_escape(std::string_view text);

// The media type a renderer is told for a stream of this kind: "video/MP2T" for "live",
// "video/mp4" for "movie" and "series", "*/*" for any other.
std::string_view upnp_media_type(std::string_view kind);

// The SOAPAction header value of an AVTransport:1 action: the service type, "#" and the
// action, in double quotes.
std::string upnp_soap_action(std::string_view action);

// The body of SetAVTransportURI for `address`, announced with its title and media type in
// DIDL-Lite metadata (escaped once in the metadata, the metadata escaped again in the body).
std::string upnp_set_uri_body(std::string_view address, std::string_view title, std::string_view media_type);
// The body of Play at speed 1.
std::string upnp_play_body();

// POSTs one SOAP action (5 s in all, no redirect). A 2xx status is success; any other is the
// error "SOAP <action> : HTTP <code> <reason> — <the answer's text>", the text read up to 64 KiB.
Result<void> upnp_soap_call(const std::string& control_url, const std::string& soap_action, const std::string& body);

// "500 Internal Server Error"; "560 <unknown status code>" for a code without a standard phrase.
std::string upnp_status_text(long status);

}  // namespace zx
