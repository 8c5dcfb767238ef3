// The sanitiser of the pictures a user adds as custom icons, whose output the pages insert into
// their markup as it is. Promises: no crash; what it gives is within its size limit, reads as XML,
// holds no script, style, link or foreign element, no event handler or reference attribute, and
// only values of the safe alphabet (the namespace declaration aside); sanitised again, it is kept
// as it is.

#include <algorithm>
#include <cctype>
#include <string>

#include "custom_icons/sanitizer.h"
#include "fuzz_support.h"
#include "util/xml_pull.h"

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

void check_markup(const std::string& svg) {
    using zx::fuzz::expect;
    zx::xml::PullReader reader;
    reader.set_check_nesting(true);
    reader.feed(svg);
    reader.finish();
    for (;;) {
        const zx::xml::Event e = reader.next();
        expect(e != zx::xml::Event::Error, "the output reads as XML");
        if (e == zx::xml::Event::End) return;
        if (e != zx::xml::Event::StartTag) continue;
        const std::string name = lower(reader.name());
        for (const char* banned : {"script", "style", "foreignobject", "a", "use", "image", "iframe", "animate", "set"})
            expect(name != banned, "no script, style, link or foreign element is kept");
        for (const auto& a : reader.attributes()) {
            const std::string attr = lower(a.name);
            expect(!attr.starts_with("on"), "no event handler is kept");
            expect(attr.find("href") == std::string::npos, "no reference attribute is kept");
            if (attr == "xmlns") continue;
            expect(zx::svg_value_is_safe(a.value), "values are of the safe alphabet");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zx::fuzz::expect;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto clean = zx::svg_sanitize(text);
    if (!clean.ok()) return 0;
    expect(clean->size() <= zx::kSvgOutputLimit, "the output is within its limit");
    check_markup(*clean);
    auto again = zx::svg_sanitize(*clean);
    expect(again.ok() && *again == *clean, "a sanitised picture is kept as it is");
    return 0;
}
