/*
 * Cuts engine log text into single engine lines, keeps those whose level or wording can carry a
 * cause, and walks them from newest to oldest until one names a failure. That line and its
 * neighbours are then masked and shortened into the excerpt, in this order, so that shortening
 * never works on unmasked text. The check for a normal end uses the same splitter but reads
 * forward, because it follows a sequence of events. The functions keep no changing state between
 * calls: the tables are constant, and apart from the file reader the results depend on the
 * arguments alone.
 */
#include "player/log_parser.h"

#include <algorithm>
#include <charconv>

#include "util/ascii.h"
#include "util/input_file.h"
#include "util/utf8.h"

namespace zx {

namespace {

constexpr size_t kExcerptBytes = 1500;
// Applied first, when the lines are chosen; the byte limit then works on what is left.
constexpr size_t kExcerptLines = 20;

struct KindInfo {
    std::string_view value;
    std::string_view name;
    std::vector<std::string> actions;
};

// The enum value is the index into the table, so the rows must stand in the order in which
// PlaybackFailureKind declares its kinds. A kind added in one place only would shift the answers
// or read past the end. The table is static because callers receive references and views into it.
const KindInfo& kind_info(PlaybackFailureKind kind) {
    static const KindInfo table[] = {
        {"http_511", "Http511", {"disable_vpn_hint", "retry", "diagnose"}},
        {"http_4xx", "Http4xx", {"check_credentials", "refresh_catalog", "diagnose"}},
        {"http_5xx", "Http5xx", {"retry", "diagnose"}},
        {"connection_timeout", "ConnectionTimeout", {"check_network", "retry", "diagnose"}},
        {"connection_refused", "ConnectionRefused", {"retry", "diagnose"}},
        {"dns_failure", "DnsFailure", {"check_network", "diagnose"}},
        {"codec_error", "CodecError", {"change_user_agent", "diagnose"}},
        {"hwdec_failure", "HwdecFailure", {"disable_hwdec", "retry"}},
        {"no_data", "NoData", {"retry", "change_user_agent", "diagnose"}},
        {"unknown", "Unknown", {"retry", "diagnose"}},
    };
    return table[static_cast<size_t>(kind)];
}

std::string lower(std::string_view text) { return ascii_lower(text); }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

// One line of the engine: "[   0.071][w][ffmpeg] text". Lines of two threads may be written
// into each other, so a physical line can hold several of them.
struct EngineLine {
    double time = 0;
    // One of the letters accepted by prefix_at, or '?' for a piece without a prefix. The time of
    // such a piece stays 0 and says nothing about when it was written.
    char level = 0;
    std::string text;  // the whole line as written, prefix included
};

// The length of a prefix "[ddd.ddd][L][" at `i`, or 0.
size_t prefix_at(std::string_view s, size_t i, double* time, char* level) {
    if (i >= s.size() || s[i] != '[') return 0;
    size_t j = i + 1;
    while (j < s.size() && s[j] == ' ') ++j;
    const size_t digits = j;
    while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == '.')) ++j;
    // At least one digit is needed, and the bound j + 4 covers the four characters read after the
    // number. For "[   0.071][w][ffmpeg] text" the number ends at index 9, the level is at 11, and
    // the result is 14, just past the bracket that opens the module.
    if (j == digits || j + 4 >= s.size() || s[j] != ']' || s[j + 1] != '[' || s[j + 3] != ']' || s[j + 4] != '[')
        return 0;
    // Without the check of the letter, other bracketed text inside a message could pass for the
    // beginning of a new line.
    if (std::string_view("fewivdt").find(s[j + 2]) == std::string_view::npos) return 0;
    double t = 0;
    std::from_chars(s.data() + digits, s.data() + j, t);
    *time = t;
    *level = s[j + 2];
    return j + 5 - i;
}

std::vector<EngineLine> engine_lines(std::string_view text) {
    std::vector<EngineLine> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = end + 1;
        // Cut the physical line where another engine line begins.
        std::vector<std::pair<size_t, EngineLine>> starts;
        // The search goes on one character after each bracket, so brackets that begin no prefix,
        // such as the one around the module, are passed over and a prefix later in the line is
        // still found.
        for (size_t i = line.find('['); i != std::string_view::npos; i = line.find('[', i + 1)) {
            EngineLine l;
            if (prefix_at(line, i, &l.time, &l.level)) starts.emplace_back(i, std::move(l));
        }
        if (starts.empty()) {
            // A piece of a line broken by another thread's line: level unknown.
            out.push_back(EngineLine{0, '?', std::string(line)});
            continue;
        }
        for (size_t k = 0; k < starts.size(); ++k) {
            const size_t from = starts[k].first;
            // Each piece runs up to the next prefix, or to the end of the physical line for the
            // last one.
            const size_t to = k + 1 < starts.size() ? starts[k + 1].first : line.size();
            starts[k].second.text = std::string(line.substr(from, to - from));
            out.push_back(std::move(starts[k].second));
        }
    }
    return out;
}

bool classified_level(char level) { return level == 'f' || level == 'e' || level == 'w'; }

// The causes a line may name without a level (a piece of a broken line).
bool names_cause(const std::string& low) {
    // The words are in lower case, so the caller must pass a lowered line.
    return contains_any(low, {"http error ", "connection refused", "timed out", "resolve"});
}

// Reads the number right after the first occurrence of the marker: "HTTP error 403 Forbidden"
// gives 403, while "code: -5" gives none because no digit follows. At most five digits are
// accepted, which keeps the value within an unsigned, and anything outside 100 to 599 is not taken
// for a status.
std::optional<uint16_t> status_after(std::string_view line, std::string_view marker) {
    const size_t at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    size_t i = at + marker.size(), j = i;
    while (j < line.size() && line[j] >= '0' && line[j] <= '9') ++j;
    if (j == i || j - i > 5) return std::nullopt;
    unsigned value = 0;
    std::from_chars(line.data() + i, line.data() + j, value);
    if (value < 100 || value > 599) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Abandon ends the judging of one line, not the search: classify_engine_log acts on Kind alone and
// goes on to the older lines after either of the others.
enum class LineVerdict { Nothing, Abandon, Kind };

LineVerdict judge_line(const std::string& line, LogClassification* out) {
    // The markers are matched in their exact case on the original line, and the first one followed
    // by a valid status decides. The word rules further down are tried only when none of them
    // does.
    for (std::string_view marker : {"HTTP error ", "HTTP/1.1 ", "HTTP/1.0 ", "HTTP/2 ", "status ", "code: "}) {
        auto status = status_after(line, marker);
        if (!status) continue;
        // A status such as 200 or 302 is no failure, and the other words of that line are then not
        // read as one.
        if (*status < 400) return LineVerdict::Abandon;
        out->http_status = status;
        // 511 has its own kind and must be tested before the ranges, or it would end up among the
        // other 5xx statuses.
        out->kind = *status == 511  ? PlaybackFailureKind::Http511
                    : *status < 500 ? PlaybackFailureKind::Http4xx
                                    : PlaybackFailureKind::Http5xx;
        return LineVerdict::Kind;
    }
    const std::string low = lower(line);
    using K = PlaybackFailureKind;
    struct Rule {
        K kind;
        std::initializer_list<std::string_view> words;
    };
    static const Rule rules[] = {
        {K::ConnectionTimeout, {"connection timed out", "operation timed out"}},
        {K::ConnectionRefused, {"connection refused"}},
        {K::DnsFailure,
         {"cannot resolve hostname", "failed to resolve", "name or service not known", "no address associated",
          "temporary failure in name resolution"}},
    };
    // The order of the tests settles lines that fit several kinds. A line with both "hwdec" and
    // "failed to initialize a decoder" becomes HwdecFailure, because that test comes before the
    // codec words.
    for (const auto& rule : rules) {
        if (contains_any(low, rule.words)) {
            out->kind = rule.kind;
            return LineVerdict::Kind;
        }
    }
    // Both parts are needed, since a line may mention hwdec without reporting a failure.
    if (low.find("hwdec") != std::string::npos && contains_any(low, {"fail", "error", "unsupport"})) {
        out->kind = K::HwdecFailure;
        return LineVerdict::Kind;
    }
    if (contains_any(low, {"failed to initialize a decoder", "could not find codec parameters",
                           "unknown/unsupported codecid", "no video or audio streams selected",
                           "could not find a decoder", "no decoder for", "codec not supported"})) {
        out->kind = K::CodecError;
        return LineVerdict::Kind;
    }
    // The body was no media at all (empty, truncated, a web page, garbage).
    if (low.find("failed to recognize file format") != std::string::npos) {
        out->kind = K::NoData;
        return LineVerdict::Kind;
    }
    return LineVerdict::Nothing;
}

}  // namespace

std::string_view failure_kind_value(PlaybackFailureKind kind) { return kind_info(kind).value; }
std::string_view failure_kind_name(PlaybackFailureKind kind) { return kind_info(kind).name; }
std::vector<std::string> failure_kind_actions(PlaybackFailureKind kind) { return kind_info(kind).actions; }

// Works in two passes, the second on the result of the first, so a line holding both a stream path
// and query values has both masked. "/live/bob/pw/12.ts" becomes "/live/.../.../12.ts".
std::string player_log_redact_line(std::string_view line) {
    // Stream paths: /live/USER/PASS/name.
    std::string paths;
    std::string_view rest = line;
    for (;;) {
        size_t best = std::string_view::npos;
        std::string_view marker;
        for (std::string_view m : {"/live/", "/movie/", "/series/", "/timeshift/"}) {
            const size_t at = rest.find(m);
            // The earliest marker wins, whichever it is, so several paths in one line are handled
            // from left to right.
            if (at < best) best = at, marker = m;
        }
        if (best == std::string_view::npos) {
            paths += rest;
            break;
        }
        const size_t after = best + marker.size();
        paths += rest.substr(0, after);
        rest.remove_prefix(after);
        const size_t first = rest.find('/');
        const size_t second = first == std::string_view::npos ? first : rest.find('/', first + 1);
        if (second == std::string_view::npos) {
            paths += rest;
            break;
        }
        paths += ".../...";
        // The slash after the second segment stays in the rest, where it can begin the next
        // marker.
        rest.remove_prefix(second);
    }
    // Query forms: username=VALUE, password=VALUE.
    std::string out;
    size_t i = 0;
    // Positions found in the lowered copy are used on the original text, so lowering must keep
    // every byte in its place. The copy lets "Username=" match while the output keeps its
    // spelling.
    const std::string low = lower(paths);
    while (i < paths.size()) {
        size_t at = std::string::npos, len = 0;
        for (std::string_view key : {"username=", "password="}) {
            const size_t found = low.find(key, i);
            if (found < at) at = found, len = key.size();
        }
        if (at == std::string::npos) {
            out.append(paths, i, std::string::npos);
            break;
        }
        out.append(paths, i, at + len - i);
        size_t end = at + len;
        while (end < paths.size() && std::string_view("&# \t\"'").find(paths[end]) == std::string_view::npos) ++end;
        // An empty value gets no mask. "username=bob&password=pw" becomes
        // "username=***&password=***": the value ends at the ampersand, and the search resumes
        // there.
        if (end > at + len) out += "***";
        i = end;
    }
    return out;
}

std::string failure_excerpt(const std::vector<std::string>& lines, size_t keep) {
    size_t first = 0, last = lines.size();
    auto length = [&] {
        size_t n = last - first - 1;
        for (size_t k = first; k < last; ++k) n += lines[k].size();
        return n;
    };
    // This must come before the first use of length(), whose count of separators, last - first -
    // 1, would wrap around for an empty list.
    if (lines.empty()) return {};
    // Lines go oldest first, then newest first, never the one to keep.
    while (length() > kExcerptBytes && first < keep && first + 1 < last) ++first;
    while (length() > kExcerptBytes && last - 1 > keep && last > first + 1) --last;
    // With lines of 900, 500 and 300 bytes the joined length is 1702. If the last is kept, the
    // first is dropped and 801 remain; if the first is kept, the last is dropped and 1401 remain.
    // Without a line to keep, only the oldest are dropped, down to a single line.
    std::string body;
    for (size_t k = first; k < last; ++k) {
        if (k > first) body += '\n';
        body += lines[k];
    }
    // Decided before the body is shortened, because afterwards its size no longer tells that
    // something was cut. The marks are added outside the byte limit.
    const bool cut_end = last < lines.size() || body.size() > kExcerptBytes;
    if (body.size() > kExcerptBytes) {
        // If a two-byte character occupies bytes 1499 and 1500, the cut moves back to 1499 and the
        // character is left out whole.
        size_t cut = kExcerptBytes;
        // Back to the first byte of the character that holds the cut.
        while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
        body.resize(cut);
    }
    return (first > 0 ? "\u2026\n" : "") + body + (cut_end ? "\n\u2026" : "");
}

LogClassification classify_engine_log(const LogWindow& window) {
    const std::vector<EngineLine> lines = engine_lines(utf8_lossy(window.text));
    double start_time = -1;
    // Points into `lines`, which must stay unchanged for as long as these pointers are used.
    std::vector<const EngineLine*> kept;
    for (const auto& line : lines) {
        // The first line with a prefix sets the start, whatever its level, because engine times
        // count from the beginning of the instance and not of this start. It stays -1 when there
        // is none.
        if (line.level != '?' && start_time < 0) start_time = line.time;
        if (classified_level(line.level) || (line.level == '?' && names_cause(lower(line.text)))) kept.push_back(&line);
    }

    LogClassification result;
    // The value kept.size() means that no line has decided; the code below relies on it.
    size_t deciding = kept.size();
    // The newest cause wins: a refused connection followed by a 403 is reported as Http4xx. Each
    // line fills a fresh result, so a rejected line leaves nothing behind.
    for (size_t k = kept.size(); k-- > 0;) {
        LogClassification found;
        const LineVerdict verdict = judge_line(kept[k]->text, &found);
        if (verdict == LineVerdict::Kind) {
            result = found;
            deciding = k;
            break;
        }
    }
    if (result.kind == PlaybackFailureKind::CodecError) {
        // A stream the server cut after its first packets leaves the decoders without their
        // parameters: the data that stopped is the cause, not the codec.
        for (size_t k = deciding; k-- > 0;) {
            if (lower(kept[k]->text).find("stream ends prematurely") != std::string::npos) {
                result = LogClassification{};
                result.kind = PlaybackFailureKind::NoData;
                deciding = k;
                break;
            }
        }
    }
    if (deciding == kept.size()) {
        // Nothing worth keeping in the log counts as no data; lines that name no known cause count
        // as unknown.
        result.kind = kept.empty() ? PlaybackFailureKind::NoData : PlaybackFailureKind::Unknown;
        // An opening that failed after the whole network timeout, without another cause, is the
        // timeout the user waited for (the engine names none when a server never answers).
        for (size_t k = kept.size(); k-- > 0;) {
            if (window.network_timeout_secs <= 0 || start_time < 0) break;
            // The half second allows for an engine that gives up slightly early. With a timeout of
            // 10, a first line at 0.071 and a failed opening at 9.8, the 9.729 seconds passed
            // reach the required 9.5.
            if (lower(kept[k]->text).find("failed to open") != std::string::npos &&
                kept[k]->time - start_time >= window.network_timeout_secs - 0.5) {
                result.kind = PlaybackFailureKind::ConnectionTimeout;
                deciding = k;
                break;
            }
        }
    }

    // The excerpt: the newest lines, holding the line that decided.
    size_t last = kept.size();
    // With 50 kept lines and the deciding one at 10, the window becomes 10 to 29 and begins with
    // it. With the deciding one at 45 the window is simply the last twenty, 30 to 49.
    if (deciding < kept.size() && kept.size() - deciding > kExcerptLines) last = deciding + kExcerptLines;
    const size_t first = last > kExcerptLines ? last - kExcerptLines : 0;
    std::vector<std::string> shown;
    for (size_t k = first; k < last; ++k) shown.push_back(player_log_redact_line(kept[k]->text));
    // The index is shifted to count from the first shown line; the largest size_t stands for no
    // line to keep.
    result.excerpt = failure_excerpt(shown, deciding < kept.size() ? deciding - first : static_cast<size_t>(-1));
    return result;
}

bool engine_log_shows_normal_end(std::string_view text) {
    // A start that replaces a stream that plays is logged before the engine ends that stream
    // ("finished playback, success (reason 2)"): only lines after this start's own opening count.
    bool opened = false, played = false, cut = false;
    // Each opening clears what was seen before it, and the first end after real playback gives the
    // answer. Opening, restart with "video=playing" and "video EOF reached" give true; the same
    // with "Stream ends prematurely" in between gives false.
    for (const auto& line : engine_lines(text)) {
        const std::string& t = line.text;
        auto has = [&](std::string_view what) { return t.find(what) != std::string::npos; };
        if (has("[cplayer] Opening done: ")) {
            opened = true;
            played = cut = false;
        } else if (!opened) {
            continue;
        } else if (has("Stream ends prematurely")) {
            // The connection closed before the length the server announced: the engine plays what
            // came, then ends as if the film had.
            cut = true;
        } else if (has("[cplayer] playback restart complete") && (has("video=playing") || has("audio=playing"))) {
            // A stream cut after its first packets restarts straight at its end ("audio=eof,
            // video=eof"): it never played.
            played = true;
        } else if (played && (has("[cplayer] finished playback, success (reason 0)") ||
                              has("[cplayer] video EOF reached") || has("[cplayer] audio EOF reached"))) {
            return !cut;
        }
    }
    // No opening, no playback or no end in the text: none of these is a normal end.
    return false;
}

std::optional<std::string> read_log_since(const std::filesystem::path& path, uint64_t from, uint64_t max_bytes) {
    InputFile opened(path);
    std::istream& in = opened.stream();
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<uint64_t>(in.tellg());
    // tellg gives -1 on failure, which the conversion turns into a huge size, so the stream is
    // checked before the size is used.
    if (!in) return std::nullopt;
    if (from > size) from = 0;
    // The limit keeps the beginning of the range, not its end: with a size of 5000, `from` 4000
    // and a limit of 512, bytes 4000 to 4511 are read.
    const uint64_t length = std::min(size - from, max_bytes);
    std::string text(length, '\0');
    in.seekg(static_cast<std::streamoff>(from));
    if (length) in.read(text.data(), static_cast<std::streamsize>(length));
    // A read that comes up short, as when the file shrank after it was measured, gives no text at
    // all. A range of zero bytes is no failure and gives an empty string.
    if (!in) return std::nullopt;
    return text;
}

}  // namespace zx
