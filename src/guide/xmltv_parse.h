#pragma once
// Reading an XMLTV guide: the programme elements with their times, channel, titles and
// descriptions. The reader is fed the document as it downloads, so a guide of hundreds of
// megabytes never sits in memory as text; only the programmes it yields do.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/xml_pull.h"
#include "guide/guide_store.h"

namespace zx {

// An XMLTV time ("YYYYMMDDhhmmss" and an optional "+hhmm" zone) as Unix seconds; 0 when invalid.
int64_t xmltv_parse_time(std::string_view text);
// True when the title, after leading white space, starts with "LIVE:" or "LIVE :" (any case).
bool xmltv_has_live_prefix(std::string_view title);
// The title compared by the duplicate rule: without a live prefix, words joined by one space.
std::string xmltv_normalize_title(std::string_view title);

class XmltvParser {
public:
    XmltvParser();
    // Takes the next bytes of the (decompressed) document. Once the reader has stopped on an
    // error, further bytes are ignored.
    void feed(std::string_view bytes);
    // The document is complete: reads what is left.
    void finish();

    // True once the reader stopped on malformed input; the programmes read before stay.
    bool failed() const { return m_failed; }
    // True when the reading ended before the document did: an error, or the end of the data
    // with elements still open (a truncated download).
    bool stopped_early() const { return m_failed || m_truncated; }
    const std::string& error() const { return m_error; }
    size_t programme_count() const { return m_count; }

    // The programmes grouped by channel, in order of each channel's first programme; each
    // channel's programmes in file order. The programmes' own `channel` field is left empty.
    Guide take_guide();

private:
    void drain();
    void on_start_tag();
    void on_end_tag(std::string_view name);
    void on_text(std::string_view text);
    void fail(std::string message);

    enum class Target { None, Title, Desc };

    xml::PullReader m_reader;
    bool m_failed = false;
    bool m_truncated = false;
    bool m_finished = false;
    std::string m_error;
    size_t m_depth = 0;                // elements open
    size_t m_skip_end = 0;             // end events of self-closing tags still to pass over

    bool m_inside = false;
    Target m_target = Target::None;
    std::string m_channel;
    std::string m_title;
    std::string m_desc;
    int64_t m_start = 0;
    int64_t m_stop = 0;

    Guide m_guide;
    std::unordered_map<std::string, size_t> m_channel_index;
    size_t m_count = 0;
};

// Parses a whole document held in memory.
Guide xmltv_parse_programmes(std::string_view text);

}  // namespace zx
