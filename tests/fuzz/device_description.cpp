// The reader of a television's device description, a document any device on the network
// writes. Promises: no crash; a renderer it makes has an id and a name in UTF-8, the
// description's base address, and a control address on the description's own scheme, host and
// port.

#include <string>

#include "fuzz_support.h"
#include "remote/dlna/upnp.h"
#include "remote/dlna/url.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zx;
    using fuzz::expect;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::string url = "http://10.0.0.5:49152/desc/device.xml";
    const auto renderer = upnp_read_description(url, body);
    if (!renderer) return 0;
    expect(!renderer->id.empty() && !renderer->name.empty(), "a renderer has an id and a name");
    expect(!utf8_first_invalid(renderer->id) && !utf8_first_invalid(renderer->name), "id and name are UTF-8");
    expect(renderer->base_url == "http://10.0.0.5:49152", "the base address is the description's");
    const auto control = url_origin(renderer->control_url);
    expect(control.has_value() && *control == *url_origin(url), "the control address is on the description's device");
    expect(renderer->control_url.starts_with("http://10.0.0.5:49152"), "the control address starts with the base");
    return 0;
}
