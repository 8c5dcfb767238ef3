#pragma once
// Reading an XMLTV guide: the programme elements with their times, channel, titles and
// descriptions. The reader is fed the document as it downloads, so a guide of hundreds of
// megabytes never sits in memory as text; only the programmes it yields do.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "guide/guide_store.h"
#include "util/xml_pull.h"

namespace zx {

// An XMLTV time ("YYYYMMDDhhmmss" and an optional "+hhmm" zone) as Unix seconds; 0 when invalid.
int64_t xmltv_parse_time(std::string_view text);
// True when the title, after leading white space, starts with "LIVE:" or "LIVE :" (any case).
bool xmltv_has_live_prefix(std::string_view title);
// The title compared by the duplicate rule: without a live prefix, words joined by one space.
std::string xmltv_normalize_title(std::string_view title);

// A guide needs a handful of levels (tv, programme, title); a document nesting deeper is refused.
inline constexpr size_t kXmltvMaxDepth = 64;
// The longest title, description or channel name kept; the rest of a longer one is left out.
inline constexpr size_t kXmltvMaxText = 64 * 1024;
// The display names kept for one channel; further ones are left out.
inline constexpr size_t kXmltvMaxNames = 32;

// What the reading keeps, so that the memory of a load follows the programmes it keeps rather than
// what a download holds. The defaults keep every programme read.
struct XmltvParseLimits {
    int64_t offset = 0;  // seconds added to every start and stop
    // Programmes starting earlier than this (offset added) are not kept.
    int64_t keep_from = std::numeric_limits<int64_t>::min();
    // A channel that comes to hold this many programmes is passed to `clean`, which shortens it.
    size_t channel_hold = std::numeric_limits<size_t>::max();
    std::function<void(std::vector<GuideProgram>&)> clean;
    // The reading stops, as on malformed input, rather than hold more programmes, or remember
    // more channels, than this.
    size_t max_programmes = std::numeric_limits<size_t>::max();
};

class XmltvParser {
public:
    explicit XmltvParser(XmltvParseLimits limits = {});
    // Takes the next bytes of the (decompressed) document. Once the reader has stopped on an
    // error, further bytes are ignored.
    void feed(std::string_view bytes);
    // The document is complete: reads what is left.
    void finish();

    // True once the reader stopped on malformed input or at the programme limit; the programmes
    // read before stay.
    bool failed() const { return m_failed; }
    // True when the reader stopped at one of its own limits (a token longer than it holds,
    // elements nested too deep) rather than on malformed input or at the programme limit.
    bool over_limit() const { return m_failed && m_reader.over_limit(); }
    // True when the reading ended before the document did: an error, or the end of the data
    // with elements still open (a truncated download).
    bool stopped_early() const { return m_failed || m_truncated; }
    const std::string& error() const { return m_error; }
    // Programmes read and kept by the time limit (some may have been cleaned away since).
    size_t programme_count() const { return m_count; }
    // Programmes held now; never more than the limit.
    size_t held_count() const { return m_held; }

    // The programmes grouped by channel, in order of each channel's first programme; each
    // channel's programmes in file order unless the channel was cleaned. The programmes' own
    // `channel` field is left empty. A channel all of whose programmes started too early is
    // there without programmes.
    Guide take_guide();
    // The earliest start (offset added) of every programme read for each channel of the guide,
    // kept or not, in the guide's order. Call before take_guide.
    std::vector<int64_t> take_earliest_starts() { return std::move(m_earliest); }
    // The guide's channel list (`channel` elements with an id), in document order.
    std::vector<GuideChannel> take_channels();

private:
    void drain();
    void on_start_tag();
    void on_end_tag(std::string_view name);
    void on_text(std::string_view text);
    void fail(std::string message);

    enum class Target { None, Title, Desc, Name };

    void keep(int64_t start, int64_t stop);

    XmltvParseLimits m_limits;
    xml::PullReader m_reader;
    bool m_failed = false;
    bool m_truncated = false;
    bool m_finished = false;
    std::string m_error;
    size_t m_depth = 0;     // elements open
    size_t m_skip_end = 0;  // end events of self-closing tags still to pass over

    bool m_inside = false;
    Target m_target = Target::None;
    std::string m_channel;
    std::string m_title;
    std::string m_desc;
    int64_t m_start = 0;
    int64_t m_stop = 0;

    bool m_in_channel = false;
    std::string m_channel_id;
    std::string m_name;
    std::vector<std::string> m_channel_names;
    std::optional<std::string> m_channel_icon;
    std::vector<GuideChannel> m_channels;
    std::unordered_set<std::string> m_channel_ids;

    Guide m_guide;
    std::vector<int64_t> m_earliest;  // by channel, as in m_guide
    std::unordered_map<std::string, size_t> m_channel_index;
    size_t m_count = 0;
    size_t m_held = 0;
};

// Parses a whole document held in memory.
Guide xmltv_parse_programmes(std::string_view text);

}  // namespace zx
