// The XML pull reader under the guide and the picture sanitiser, fed in pieces of every size.
// Promises: no crash; reading ends (End or Error) once the input is finished; the text it gives
// is UTF-8; a nesting check refuses what it must.

#include <string>

#include "fuzz_support.h"
#include "util/utf8.h"
#include "util/xml_pull.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zx;
    using fuzz::expect;
    const fuzz::Pieces in = fuzz::split_input(data, size);
    xml::PullReader reader;
    // The option bits come from the piece size byte, so each mode is searched.
    const uint8_t mode = size ? data[0] : 0;
    reader.set_check_nesting(mode & 0x20);
    reader.set_repair_utf8(mode & 0x40);
    if (mode & 0x80) reader.set_max_depth(8);
    bool over = false;
    auto drain = [&] {
        for (;;) {
            const xml::Event e = reader.next();
            if (e == xml::Event::NeedMore) return;
            if (e == xml::Event::Error) {
                over = true;
                expect(!reader.error().empty(), "an error says what");
                return;
            }
            if (e == xml::Event::End) return;
            if (e == xml::Event::Text || e == xml::Event::CData)
                expect(!utf8_first_invalid(reader.text()), "text given is UTF-8");
            if (e == xml::Event::StartTag)
                for (const auto& a : reader.attributes())
                    expect(!utf8_first_invalid(a.value), "values given are UTF-8");
        }
    };
    fuzz::feed_in_pieces(in, [&](std::string_view piece) {
        if (over) return;
        reader.feed(piece);
        drain();
    });
    if (over) return 0;
    reader.finish();
    for (int guard = 0;; ++guard) {
        const xml::Event e = reader.next();
        expect(e != xml::Event::NeedMore, "a finished input never asks for more");
        if (e == xml::Event::End || e == xml::Event::Error) break;
        expect(guard < 1 << 22, "reading a finished input ends");
    }
    return 0;
}
