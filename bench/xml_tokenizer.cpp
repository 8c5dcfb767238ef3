// Tokenizes a generated XMLTV-like guide of about 200 MB, fed in 64 KiB pieces as a download
// would feed it, and prints the throughput on one thread. Usage: xml_tokenizer [megabytes]
#include "util/xml_pull.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

// Appends whole elements until the target is reached, so the result runs past it by at most one
// programme and the closing tag. A target smaller than the header and the 500 channels still
// yields those.
std::string make_guide(size_t target_bytes) {
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
        "<tv generator-info-name=\"bench\">\n";
    for (int c = 0; c < 500; ++c) {
        doc += fmt::format(
            "  <channel id=\"chan{0}.fr\">\n    <display-name>Chaîne {0}</display-name>\n"
            "    <icon src=\"http://img.example/logos/{0}.png\"/>\n  </channel>\n",
            c);
    }
    for (long i = 0; doc.size() < target_bytes; ++i) {
        const long hour = i % 24;
        // For i = 1234 this gives 10:00 to 10:30 on channel 234, number 1234, episode field 34.
        // Escaped ampersands and apostrophes and accented letters put entities and multi-byte
        // characters in the text.
        doc += fmt::format(
            "  <programme start=\"20260114{0:02}0000 +0100\" stop=\"20260114{0:02}3000 +0100\" "
            "channel=\"chan{1}.fr\">\n"
            "    <title lang=\"fr\">Le journal de {0}h &amp; la météo n°{2}</title>\n"
            "    <sub-title lang=\"fr\">Épisode {2}</sub-title>\n"
            "    <desc lang=\"fr\">Un programme d&apos;information avec les titres du jour, "
            "un reportage et un entretien. Présenté par l&apos;équipe de la rédaction.</desc>\n"
            "    <category lang=\"fr\">Information</category>\n"
            "    <episode-num system=\"xmltv_ns\">0.{3}.</episode-num>\n"
            "  </programme>\n",
            hour, i % 500, i, i % 50);
    }
    doc += "</tv>\n";
    return doc;
}

}  // namespace

int main(int argc, char** argv) {
    // An argument that is not a number reads as 0 and leaves a guide of channels only.
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const std::string doc = make_guide(megabytes * 1000 * 1000);
    constexpr size_t kPiece = 64 * 1024;

    // The guide is complete in memory by now, so building it is not timed.
    const auto start = std::chrono::steady_clock::now();
    zx::xml::PullReader reader;
    size_t fed = 0, events = 0, text_bytes = 0;
    // The reader is asked first and fed only when it wants more, so one piece may yield many
    // events before the next is handed over.
    for (;;) {
        const zx::xml::Event e = reader.next();
        if (e == zx::xml::Event::NeedMore) {
            if (fed < doc.size()) {
                // Pieces are cut by byte count alone, so a cut may fall inside a tag or a
                // character; the last piece is whatever remains.
                const size_t n = std::min(kPiece, doc.size() - fed);
                reader.feed(std::string_view(doc).substr(fed, n));
                fed += n;
            } else {
                // Tells the reader that no input follows, so that it can end with End or Error
                // instead of asking again.
                reader.finish();
            }
            continue;
        }
        if (e == zx::xml::Event::End) break;
        if (e == zx::xml::Event::Error) {
            fmt::print(stderr, "[bench] xml_tokenizer : {}\n", reader.error());
            return 1;
        }
        // Reached only by real events: NeedMore, End and Error have left the loop body above.
        ++events;
        if (e == zx::xml::Event::Text) text_bytes += reader.text().size();
        if (e == zx::xml::Event::StartTag) {
            for (const auto& a : reader.attributes()) text_bytes += a.value.size();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fmt::print("document_mb={:.1f} events={} text_bytes={} seconds={:.3f} mb_per_s={:.0f}\n", doc.size() / 1e6, events,
               text_bytes, seconds, doc.size() / 1e6 / seconds);
    return 0;
}
