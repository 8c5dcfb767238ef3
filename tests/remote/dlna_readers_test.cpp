// What the program reads from the network's devices: SSDP answers, device descriptions, and
// the AVTransport actions it sends, against small devices on 127.0.0.1 where a peer is needed.

#include <gtest/gtest.h>

#include "remote/dlna/ssdp.h"
#include "remote/dlna/upnp.h"
#include "remote/dlna/url.h"
#include "support/test_server.h"

namespace zx {
namespace {

TEST(SsdpAnswer, Location) {
    struct Case {
        std::string datagram;
        std::optional<std::string> location;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.5:49152/d.xml\r\nST: x\r\n\r\n", "http://10.0.0.5:49152/d.xml"},
        {"HTTP/1.1 200 OK\r\nlocation:http://10.0.0.5/d.xml\r\n\r\n", "http://10.0.0.5/d.xml"},
        {"HTTP/1.1 200 OK\nLoCaTiOn: \t http://10.0.0.5/d.xml \t\n", "http://10.0.0.5/d.xml"},
        // The first location line counts; a name not at the very start of its line does not.
        {"NOTIFY * HTTP/1.1\r\nLOCATION: http://a/1\r\nLOCATION: http://a/2\r\n", "http://a/1"},
        {"HTTP/1.1 200 OK\r\n LOCATION: http://10.0.0.5/d.xml\r\n\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nLOCATION : http://10.0.0.5/d.xml\r\n\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nX-LOCATION: http://10.0.0.5/d.xml\r\n\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ssdp_answer_location(c.datagram), c.location) << c.datagram;
}

TEST(SsdpAnswer, LocationMustBeHttpOnTheSender) {
    struct Case {
        std::string location, sender;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"http://10.0.0.5:49152/d.xml", "10.0.0.5", true},   {"http://10.0.0.5", "10.0.0.5", true},
        {"http://10.0.0.50:49152/d.xml", "10.0.0.5", false}, {"http://10.0.0.6:49152/d.xml", "10.0.0.5", false},
        {"https://10.0.0.5:49152/d.xml", "10.0.0.5", false}, {"HTTP://10.0.0.5/d.xml", "10.0.0.5", false},
        {"ftp://10.0.0.5/d.xml", "10.0.0.5", false},         {"http://10.0.0.5@127.0.0.1:7710/api", "10.0.0.5", false},
        {"http://10.0.0.5:99999/d.xml", "10.0.0.5", false},  {"/d.xml", "10.0.0.5", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ssdp_location_from_sender(c.location, c.sender), c.usable) << c.location << " from " << c.sender;
}

TEST(SsdpSearch, Message) {
    EXPECT_EQ(ssdp_search_message(),
              "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
              "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n");
}

// A renderer's description with the given pieces inside <root><device>…</device></root>.
std::string description(const std::string& device, const std::string& prolog = "") {
    return prolog + R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>)" + device +
           "</device></root>";
}

std::string service(const std::string& type, const std::string& control) {
    return "<serviceList><service><serviceType>" + type + "</serviceType><controlURL>" + control +
           "</controlURL></service></serviceList>";
}

const std::string kAv1 = "urn:schemas-upnp-org:service:AVTransport:1";
const std::string kUrl = "http://10.77.0.2:49152/desc/device.xml";

TEST(DeviceDescription, Renderer) {
    struct Case {
        std::string name, body;
        std::optional<Renderer> renderer;
    };
    const std::string base = "http://10.77.0.2:49152";
    const std::string bomb =
        R"(<!DOCTYPE root [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">)"
        R"(<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>)";
    const std::vector<Case> cases = {
        {"absolute path",
         description("<UDN>uuid:tv-1</UDN><friendlyName>Salon</friendlyName>" + service(kAv1, "/ctl/av")),
         Renderer{"uuid:tv-1", "Salon", base, base + "/ctl/av"}},
        {"relative path",
         description("<UDN>uuid:tv-1</UDN><friendlyName> Salon\n</friendlyName>" + service(kAv1, "ctl/av")),
         Renderer{"uuid:tv-1", "Salon", base, base + "/ctl/av"}},
        {"absolute address on the same host and port",
         description("<UDN>uuid:tv-1</UDN>" + service(kAv1, base + "/ctl")),
         Renderer{"uuid:tv-1", "Téléviseur", base, base + "/ctl"}},
        {"no UDN, no name", description(service(kAv1, "/ctl")),
         Renderer{"ren_63a8f13b090be117", "Téléviseur", base, base + "/ctl"}},
        {"empty UDN and name", description("<UDN></UDN><friendlyName> </friendlyName>" + service(kAv1, "/ctl")),
         Renderer{"ren_63a8f13b090be117", "Téléviseur", base, base + "/ctl"}},
        {"prefixed names, entities decoded",
         R"(<d:root xmlns:d="urn:schemas-upnp-org:device-1-0"><d:device><d:UDN>uuid:tv-2</d:UDN>)"
         R"(<d:friendlyName>Tom &amp; Jerry&#33;</d:friendlyName><d:serviceList><d:service>)"
         "<d:serviceType>" +
             kAv1 +
             "</d:serviceType><d:controlURL>/c</d:controlURL>"
             "</d:service></d:serviceList></d:device></d:root>",
         Renderer{"uuid:tv-2", "Tom & Jerry!", base, base + "/c"}},
        {"the first UDN, name and AVTransport:1 in document order, embedded devices included",
         description("<UDN>uuid:root</UDN><friendlyName>Root</friendlyName>" +
                     service("urn:schemas-upnp-org:service:RenderingControl:1", "/rc") +
                     "<deviceList><device><UDN>uuid:child</UDN><friendlyName>Child</friendlyName>" +
                     service(kAv1, "/first") + service(kAv1, "/second") + "</device></deviceList>"),
         Renderer{"uuid:root", "Root", base, base + "/first"}},
        {"a DOCTYPE's entity is never expanded",
         description("<UDN>uuid:tv-3</UDN><friendlyName>&d;</friendlyName>" + service(kAv1, "/ctl"), bomb),
         Renderer{"uuid:tv-3", "Téléviseur", base, base + "/ctl"}},
        {"AVTransport:2 only",
         description("<UDN>u</UDN>" + service("urn:schemas-upnp-org:service:AVTransport:2", "/c")), std::nullopt},
        {"empty controlURL", description("<UDN>u</UDN>" + service(kAv1, "")), std::nullopt},
        {"self-closing controlURL",
         description("<UDN>u</UDN><serviceList><service><serviceType>" + kAv1 +
                     "</serviceType><controlURL/></service></serviceList>"),
         std::nullopt},
        {"control on another host", description("<UDN>u</UDN>" + service(kAv1, "http://10.77.0.3:49152/c")),
         std::nullopt},
        {"control on another port", description("<UDN>u</UDN>" + service(kAv1, "http://10.77.0.2:8080/c")),
         std::nullopt},
        {"control over https", description("<UDN>u</UDN>" + service(kAv1, "https://10.77.0.2:49152/c")), std::nullopt},
        {"control naming a user before the host",
         description("<UDN>u</UDN>" + service(kAv1, "http://10.77.0.2:49152@10.77.0.3/c")), std::nullopt},
        {"mismatched end tag", description("<UDN>u</UDN>" + service(kAv1, "/c") + "</oops>"), std::nullopt},
        {"not XML", "{\"device\":1}", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(upnp_read_description(kUrl, c.body), c.renderer) << c.name;
}

TEST(DeviceDescription, BaseAddress) {
    EXPECT_EQ(upnp_base_url("http://10.0.0.5:49152/a/b.xml"), "http://10.0.0.5:49152");
    EXPECT_EQ(upnp_base_url("https://tv.local"), "https://tv.local");
    EXPECT_EQ(upnp_base_url("HTTP://tv/x"), "HTTP://tv/x");
}

TEST(DeviceDescription, FetchedWithinItsLimits) {
    test::TestServer device;
    const std::string good = description("<UDN>uuid:tv</UDN>" + service(kAv1, "/ctl"));
    device.route("/d.xml", test::TestResponse{.body = good, .content_type = "text/xml"});
    device.route("/missing.xml", test::TestResponse{.status = 404, .body = good});
    device.route("/moved.xml", test::TestResponse{.status = 302, .headers = {{"Location", "/d.xml"}}});
    std::string huge = description("<UDN>uuid:tv</UDN>" + service(kAv1, "/ctl") + "<x>" +
                                   std::string(kDescriptionLimit, 'x') + "</x>");
    device.route("/huge.xml", test::TestResponse{.body = huge, .content_type = "text/xml"});

    auto fetched = upnp_fetch_renderer(device.base_url() + "/d.xml");
    ASSERT_TRUE(fetched) << fetched.error();
    ASSERT_TRUE(*fetched);
    EXPECT_EQ((*fetched)->control_url, device.base_url() + "/ctl");
    // The device gets a plain GET: no header of the program's own.
    EXPECT_EQ(device.requests().back().header("User-Agent"), "");

    auto missing = upnp_fetch_renderer(device.base_url() + "/missing.xml");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    // A redirect is not followed: the device would choose where the program fetches from.
    auto moved = upnp_fetch_renderer(device.base_url() + "/moved.xml");
    ASSERT_TRUE(moved);
    EXPECT_FALSE(*moved);
    EXPECT_EQ(device.request_count(), 3u);
    EXPECT_FALSE(upnp_fetch_renderer(device.base_url() + "/huge.xml"));
}

TEST(SoapAction, Bodies) {
    EXPECT_EQ(upnp_xml_escape(R"(a&b<c>"d"'e'&amp;)"), "a&amp;b&lt;c&gt;&quot;d&quot;&apos;e&apos;&amp;amp;");
    EXPECT_EQ(upnp_soap_action("Play"), "\"urn:schemas-upnp-org:service:AVTransport:1#Play\"");
    for (const auto& [kind, type] : std::vector<std::pair<std::string, std::string>>{
             {"live", "video/MP2T"}, {"movie", "video/mp4"}, {"series", "video/mp4"}, {"radio", "*/*"}, {"", "*/*"}})
        EXPECT_EQ(upnp_media_type(kind), type) << kind;

    const std::string envelope =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
    // The title and address escaped once in CurrentURI and in the DIDL-Lite text, which is
    // escaped once more as the value of CurrentURIMetaData.
    EXPECT_EQ(upnp_set_uri_body("http://h/cast/t?a=1&b='2'", "Tom & \"Jerry\" <3>", "video/mp4"),
              "<?xml version=\"1.0\"?>\n" + envelope +
                  "\n<s:Body>\n<u:SetAVTransportURI xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\n"
                  "<InstanceID>0</InstanceID>\n"
                  "<CurrentURI>http://h/cast/t?a=1&amp;b=&apos;2&apos;</CurrentURI>\n"
                  "<CurrentURIMetaData>&lt;DIDL-Lite xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/&quot; "
                  "xmlns:dc=&quot;http://purl.org/dc/elements/1.1/&quot; "
                  "xmlns:upnp=&quot;urn:schemas-upnp-org:metadata-1-0/upnp/&quot;&gt;"
                  "&lt;item id=&quot;0&quot; parentID=&quot;0&quot; restricted=&quot;1&quot;&gt;"
                  "&lt;dc:title&gt;Tom &amp;amp; &amp;quot;Jerry&amp;quot; &amp;lt;3&amp;gt;&lt;/dc:title&gt;"
                  "&lt;upnp:class&gt;object.item.videoItem&lt;/upnp:class&gt;"
                  "&lt;res protocolInfo=&quot;http-get:*:video/mp4:*&quot;&gt;"
                  "http://h/cast/t?a=1&amp;amp;b=&amp;apos;2&amp;apos;&lt;/res&gt;"
                  "&lt;/item&gt;&lt;/DIDL-Lite&gt;</CurrentURIMetaData>\n"
                  "</u:SetAVTransportURI>\n</s:Body>\n</s:Envelope>");
    EXPECT_EQ(upnp_play_body(),
              "<?xml version=\"1.0\"?>\n" + envelope +
                  "\n<s:Body>\n<u:Play xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\n"
                  "<InstanceID>0</InstanceID>\n<Speed>1</Speed>\n</u:Play>\n</s:Body>\n</s:Envelope>");
}

TEST(SoapAction, Call) {
    test::TestServer device;
    const std::string fault =
        "<s:Envelope><s:Body><s:Fault><faultstring>UPnPError</faultstring></s:Fault></s:Body></s:Envelope>";
    device.route("/ok", test::TestResponse{.body = "<ok/>", .content_type = "text/xml"});
    device.route("/fault", test::TestResponse{.status = 500, .body = fault, .content_type = "text/xml"});
    device.route("/odd", test::TestResponse{.status = 560, .body = ""});
    device.route("/moved", test::TestResponse{.status = 307, .headers = {{"Location", "/ok"}}});
    const std::string action = upnp_soap_action("SetAVTransportURI");

    ASSERT_TRUE(upnp_soap_call(device.base_url() + "/ok", action, "<body/>"));
    const test::TestRequest sent = device.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(sent.header("SOAPAction"), action);
    EXPECT_EQ(sent.body, "<body/>");

    auto failed = upnp_soap_call(device.base_url() + "/fault", action, "<body/>");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              "SOAP \"urn:schemas-upnp-org:service:AVTransport:1#SetAVTransportURI\" : HTTP 500 "
              "Internal Server Error \xE2\x80\x94 " +
                  fault);
    auto odd = upnp_soap_call(device.base_url() + "/odd", action, "");
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), "SOAP " + action + " : HTTP 560 <unknown status code> \xE2\x80\x94 ");
    // The request carries the cast address: a redirect is not followed.
    device.clear_log();
    ASSERT_FALSE(upnp_soap_call(device.base_url() + "/moved", action, ""));
    EXPECT_EQ(device.request_count(), 1u);
    // Nothing listens: the client's own error follows the action.
    const std::string closed = "http://127.0.0.1:1/ctl";
    auto refused = upnp_soap_call(closed, action, "");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("SOAP " + action + " : ")) << refused.error();
}

}  // namespace
}  // namespace zx
