// The guide download's reading: gzip or plain bytes in pieces, through the XMLTV reader with caps
// on what it holds. Promises: no crash; the decompressed size stays under its cap; what is kept
// is UTF-8 and within the caps on programmes.

#include <string>

#include "fuzz_support.h"
#include "guide/gzip_stream.h"
#include "guide/xmltv_parse.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zx;
    using fuzz::expect;
    const fuzz::Pieces in = fuzz::split_input(data, size);
    XmltvParseLimits limits;
    limits.max_programmes = 64;
    limits.channel_hold = 8;
    limits.clean = [](std::vector<GuideProgram>& programmes) {
        if (programmes.size() > 4) programmes.resize(4);
    };
    XmltvParser parser(std::move(limits));
    constexpr uint64_t kMaxOutput = 1 << 20;
    uint64_t out = 0;
    GzipStream gzip(
        [&](std::string_view bytes) -> Result<void> {
            out += bytes.size();
            parser.feed(bytes);
            return {};
        },
        kMaxOutput);
    bool stopped = false;
    fuzz::feed_in_pieces(in, [&](std::string_view piece) {
        if (!stopped && !gzip.feed(piece)) stopped = true;
    });
    if (!stopped) (void)gzip.finish();
    expect(out <= kMaxOutput, "decompression stops at its cap");
    parser.finish();
    size_t held = 0;
    for (const auto& channel : parser.take_guide()) {
        for (const auto& p : channel.programmes) {
            ++held;
            expect(!utf8_first_invalid(p.channel) && !utf8_first_invalid(p.title) && !utf8_first_invalid(p.desc),
                   "programme texts are UTF-8");
        }
    }
    expect(held <= 64, "no more programmes are held than the cap");
    for (const auto& c : parser.take_channels()) {
        expect(!utf8_first_invalid(c.id), "channel ids are UTF-8");
        for (const auto& n : c.display_names) expect(!utf8_first_invalid(n), "channel names are UTF-8");
    }
    return 0;
}
