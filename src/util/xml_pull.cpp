#include "util/xml_pull.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "util/utf8.h"

namespace zx::xml {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Front bytes already read are dropped from the buffer once they are at least this many, or
// half of it, so that a long guide fed in chunks never keeps more than about one chunk.
constexpr size_t kCompactAt = 64 * 1024;
// Attribute names are checked for repeats one against another while there are few of them;
// beyond this a set keeps a tag with thousands of attributes from costing quadratic time.
constexpr size_t kLinearDuplicateCheck = 24;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that end a name: white space and the markup characters around it.
bool ends_name(char c) { return is_space(c) || c == '/' || c == '>' || c == '=' || c == '"' || c == '\'' || c == '<'; }

bool is_reference_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '_' ||
           c == '-' || c == '.' || c == ':';
}

// The characters XML allows in a document; a reference to any other is not decoded.
bool is_xml_char(unsigned long c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

void append_utf8(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes the reference between `&` and `;`; false when it is neither one of the five
// predefined entities nor a numeric reference to an XML character.
bool decode_one(std::string_view ref, std::string& out) {
    if (ref == "lt") return out += '<', true;
    if (ref == "gt") return out += '>', true;
    if (ref == "amp") return out += '&', true;
    if (ref == "quot") return out += '"', true;
    if (ref == "apos") return out += '\'', true;
    if (ref.size() < 2 || ref[0] != '#') return false;
    const bool hex = ref[1] == 'x';
    std::string_view digits = ref.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    unsigned long value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return false;
        }
        value = value * (hex ? 16 : 10) + d;
        if (value > 0x10FFFF) return false;
    }
    if (!is_xml_char(value)) return false;
    append_utf8(out, value);
    return true;
}

// Decodes the reference that starts with the ampersand at `raw[amp]` into `out` and returns the
// index after it. `bad` is set to the reference's text when it cannot be decoded (it is then
// dropped), or to "&" for an ampersand that starts no reference at all.
size_t decode_reference_at(std::string_view raw, size_t amp, std::string& out, std::string_view& bad) {
    size_t j = amp + 1;
    while (j < raw.size() && j - amp <= 32 && is_reference_char(raw[j])) ++j;
    if (j >= raw.size() || raw[j] != ';' || j == amp + 1) {
        // An ampersand that starts no reference at all ("Tom & Jerry" in a careless guide)
        // is kept as written; it still counts as a fault for the strict callers.
        out += '&';
        bad = raw.substr(amp, 1);
        return amp + 1;
    }
    if (!decode_one(raw.substr(amp + 1, j - amp - 1), out)) bad = raw.substr(amp, j + 1 - amp);
    return j + 1;
}

// U+FFFE and U+FFFF: valid UTF-8, yet not characters XML allows.
bool is_noncharacter(std::string_view raw, size_t i, size_t len) {
    return len == 3 && raw[i] == '\xEF' && raw[i + 1] == '\xBF' && (raw[i + 2] == '\xBE' || raw[i + 2] == '\xBF');
}

// Length of the leading run of printable ASCII (no control, no byte above 0x7F, and no '&' when
// `references`), eight bytes at a time: guides are mostly that, and they run to hundreds of MB.
size_t plain_ascii_prefix(std::string_view raw, bool references) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    // Whether some byte of the word is below n (n at most 0x80).
    auto has_less = [](uint64_t word, uint64_t n) { return ((word - kOnes * n) & ~word & kHigh) != 0; };
    size_t i = 0;
    while (i + 8 <= raw.size()) {
        uint64_t word;
        std::memcpy(&word, raw.data() + i, 8);
        if ((word & kHigh) != 0 || has_less(word, 0x20) || (references && has_less(word ^ (kOnes * '&'), 1))) break;
        i += 8;
    }
    while (i < raw.size()) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c < 0x20 || c >= 0x80 || (references && c == '&')) break;
        ++i;
    }
    return i;
}

// Length of the allowed character at `raw[i]`, or 0 when XML does not allow what is there.
size_t allowed_char_at(std::string_view raw, size_t i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c >= 0x20 && c < 0x80) return 1;
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    const size_t len = utf8_sequence_length(raw, i);
    return len == 0 || is_noncharacter(raw, i, len) ? 0 : len;
}

// The end of the run of allowed characters (without '&' when `references`) that starts at `i`.
size_t allowed_run_end(std::string_view raw, size_t i, bool references) {
    for (;;) {
        i += plain_ascii_prefix(raw.substr(i), references);
        if (i >= raw.size() || (references && raw[i] == '&')) return i;
        const size_t len = allowed_char_at(raw, i);
        if (len == 0) return i;
        i += len;
    }
}

}  // namespace

bool decode_references(std::string_view raw, std::string& out) {
    bool ok = true;
    size_t i = 0;
    while (i < raw.size()) {
        const size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(i));
            break;
        }
        out.append(raw.substr(i, amp - i));
        std::string_view bad;
        i = decode_reference_at(raw, amp, out, bad);
        if (!bad.empty()) ok = false;
    }
    return ok;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t len = allowed_char_at(text, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string PullReader::read_chars(std::string_view raw, size_t at, bool references, std::string& storage,
                                   std::string_view& result) const {
    // Most character data is plain: it is handed on as it stands, without a copy.
    size_t i = allowed_run_end(raw, 0, references);
    if (i == raw.size()) {
        result = raw;
        return {};
    }
    storage.assign(raw.substr(0, i));
    std::string fault;
    while (i < raw.size()) {
        const size_t where = m_consumed_before + at + i;
        if (references && raw[i] == '&') {
            std::string_view bad;
            i = decode_reference_at(raw, i, storage, bad);
            if (!bad.empty() && fault.empty()) {
                fault = bad == "&" ? fmt::format("'&' starts no reference (byte {})", where)
                                   : fmt::format("reference '{}' cannot be decoded (byte {})", bad, where);
            }
            continue;
        }
        if (const size_t end = allowed_run_end(raw, i, references); end > i) {
            storage.append(raw.substr(i, end - i));
            i = end;
            continue;
        }
        const auto c = static_cast<unsigned char>(raw[i]);
        const size_t utf8_len = c >= 0x80 ? utf8_sequence_length(raw, i) : 1;
        if (utf8_len == 0 && m_repair_utf8) {
            storage += "\xEF\xBF\xBD";
        } else if (fault.empty()) {
            if (utf8_len == 0)
                fault = fmt::format("byte 0x{:02X} is not UTF-8 (byte {})", c, where);
            else if (c < 0x20)
                fault = fmt::format("character U+{:04X} is not allowed (byte {})", c, where);
            else
                fault = fmt::format("character U+{} is not allowed (byte {})", raw[i + 2] == '\xBE' ? "FFFE" : "FFFF",
                                    where);
        }
        i += utf8_len == 0 ? 1 : utf8_len;
    }
    result = storage;
    return fault;
}

PullReader::PullReader() { m_attribute_pool.resize(8); }

void PullReader::feed(std::string_view data) {
    compact();
    m_buffer.append(data);
}

void PullReader::finish() { m_finished = true; }

void PullReader::compact() {
    if (m_pos == 0 || (m_pos < kCompactAt && m_pos * 2 < m_buffer.size())) return;
    m_buffer.erase(0, m_pos);
    m_consumed_before += m_pos;
    m_resume = m_resume > m_pos ? m_resume - m_pos : 0;
    m_pos = 0;
}

Event PullReader::fail(std::string message) {
    m_failed = true;
    m_error = fmt::format("{} (byte {})", message, offset());
    return Event::Error;
}

Event PullReader::need_more(std::string_view what) {
    if (m_buffer.size() - m_pos <= kMaxTokenBytes) return Event::NeedMore;
    m_over_limit = true;
    return fail(fmt::format("{} longer than {} MiB", what, kMaxTokenBytes >> 20));
}

void PullReader::token_done() {
    m_resume = 0;
    m_scan_quote = 0;
    m_scan_comment = false;
    m_scan_brackets = 0;
}

Event PullReader::next() {
    if (m_failed) return Event::Error;
    m_self_closing = false;
    m_text_fault.clear();
    if (m_pending_end) {
        m_pending_end = false;
        m_name = m_name_copy;
        return Event::EndTag;
    }
    if (!m_started) {
        const std::string_view head(m_buffer.data(), std::min(m_buffer.size(), size_t{3}));
        if (head.size() < 3 && !m_finished && kByteOrderMark.starts_with(head)) {
            return Event::NeedMore;
        }
        if (head == kByteOrderMark) m_pos = 3;
        m_started = true;
    }
    for (;;) {
        const size_t size = m_buffer.size();
        if (m_pos >= size) return m_finished ? Event::End : Event::NeedMore;
        const char* data = m_buffer.data();
        if (data[m_pos] != '<') {
            const size_t from = std::max(m_pos, m_resume);
            const void* lt = std::memchr(data + from, '<', size - from);
            size_t end = lt ? static_cast<const char*>(lt) - data : size;
            if (m_drop_text) {
                // Read past as it comes: the buffer never holds more of it than one feed.
                m_pos = end;
                token_done();
                continue;
            }
            if (!lt && !m_finished) {
                m_resume = size;
                return need_more("text");
            }
            if (end - m_pos > kMaxTokenBytes) return need_more("text");
            const std::string_view raw(data + m_pos, end - m_pos);
            m_text_fault = read_chars(raw, m_pos, true, m_text_storage, m_text);
            m_pos = end;
            token_done();
            return Event::Text;
        }
        Event event = Event::End;
        const size_t before = m_pos;
        switch (read_markup(event)) {
        case Scan::Failed:
            return Event::Error;
        case Scan::More:
            if (m_finished) {
                m_pos = before;
                return fail("unexpected end of input inside markup");
            }
            return need_more("markup");
        case Scan::Done:
            if (m_pos - before > kMaxTokenBytes) {
                m_pos = before;
                m_over_limit = true;
                return fail(fmt::format("markup longer than {} MiB", kMaxTokenBytes >> 20));
            }
            token_done();
            // A skipped declaration, comment or instruction gives no event: read on.
            if (event != Event::End) return event;
        }
    }
}

PullReader::Scan PullReader::read_markup(Event& event) {
    const std::string_view rest = std::string_view(m_buffer).substr(m_pos);
    if (rest.size() < 2) return Scan::More;
    size_t end = 0;
    switch (rest[1]) {
    case '?': {
        const Scan s = skip_until("?>", m_pos + 2, end);
        if (s == Scan::Done) m_pos = end;
        return s;
    }
    case '/':
        return read_end_tag(event);
    case '!':
        break;
    default: {
        // Find the closing '>' outside quoted values before reading anything, so that a
        // tag split across feeds is read whole once it is complete; each feed's scan goes on
        // where the previous one stopped.
        const char* data = m_buffer.data();
        const size_t size = m_buffer.size();
        size_t i = std::max(m_pos + 1, m_resume);
        if (m_scan_quote) {
            const void* q = std::memchr(data + i, m_scan_quote, size - i);
            if (!q) {
                m_resume = size;
                return Scan::More;
            }
            i = static_cast<const char*>(q) - data + 1;
            m_scan_quote = 0;
        }
        while (i < size) {
            const char c = data[i];
            if (c == '>') break;
            if (c == '"' || c == '\'') {
                const void* q = std::memchr(data + i + 1, c, size - i - 1);
                if (!q) {
                    m_scan_quote = c;
                    m_resume = size;
                    return Scan::More;
                }
                i = static_cast<const char*>(q) - data + 1;
                continue;
            }
            if (c == '<') {
                m_pos = i;
                fail("'<' inside a tag");
                return Scan::Failed;
            }
            ++i;
        }
        if (i >= size) {
            m_resume = size;
            return Scan::More;
        }
        return read_start_tag(i, event);
    }
    }
    static constexpr std::string_view kComment = "<!--";
    static constexpr std::string_view kCData = "<![CDATA[";
    static constexpr std::string_view kDoctype = "<!DOCTYPE";
    if (rest.starts_with(kComment)) {
        const Scan s = skip_until("-->", m_pos + kComment.size(), end);
        if (s == Scan::Done) m_pos = end;
        return s;
    }
    if (rest.starts_with(kCData)) {
        const Scan s = skip_until("]]>", m_pos + kCData.size(), end);
        if (s != Scan::Done) return s;
        const size_t from = m_pos + kCData.size();
        m_text_fault =
            read_chars(std::string_view(m_buffer).substr(from, end - 3 - from), from, false, m_text_storage, m_text);
        m_pos = end;
        event = Event::CData;
        return s;
    }
    if (rest.starts_with(kDoctype)) return skip_doctype();
    for (std::string_view known : {kComment, kCData, kDoctype}) {
        if (rest.size() < known.size() && known.starts_with(rest)) return Scan::More;
    }
    fail("unknown markup declaration");
    return Scan::Failed;
}

PullReader::Scan PullReader::skip_until(std::string_view terminator, size_t from, size_t& end) {
    const size_t found = m_buffer.find(terminator, std::max(from, m_resume));
    if (found == std::string::npos) {
        // Resume just before the end next time: the terminator may straddle two feeds.
        const size_t keep = terminator.size() - 1;
        m_resume = std::max(from, m_buffer.size() > keep ? m_buffer.size() - keep : 0);
        return Scan::More;
    }
    end = found + terminator.size();
    return Scan::Done;
}

// A document type declaration is stepped over, internal subset included, and nothing in it is
// ever used: entities it declares stay unknown references.
PullReader::Scan PullReader::skip_doctype() {
    const std::string_view data(m_buffer);
    const size_t size = data.size();
    size_t i = std::max(m_pos + 9, m_resume);
    // Where the scan stopped for want of bytes: the next feed's scan starts there.
    auto more = [&](size_t at) {
        m_resume = at;
        return Scan::More;
    };
    if (m_scan_quote) {
        const size_t q = data.find(m_scan_quote, i);
        if (q == std::string_view::npos) return more(size);
        i = q + 1;
        m_scan_quote = 0;
    }
    if (m_scan_comment) {
        const size_t e = data.find("-->", i);
        if (e == std::string_view::npos) return more(std::max(i, size - 2));
        i = e + 3;
        m_scan_comment = false;
    }
    while (i < size) {
        const char c = data[i];
        if (c == '"' || c == '\'') {
            const size_t q = data.find(c, i + 1);
            if (q == std::string_view::npos) {
                m_scan_quote = c;
                return more(size);
            }
            i = q + 1;
            continue;
        }
        if (c == '<' && m_scan_brackets > 0) {
            const std::string_view rest = data.substr(i);
            if (rest.starts_with("<!--")) {
                const size_t e = data.find("-->", i + 4);
                if (e == std::string_view::npos) {
                    m_scan_comment = true;
                    return more(std::max(i + 4, size - 2));
                }
                i = e + 3;
                continue;
            }
            if (rest.size() < 4 && std::string_view("<!--").starts_with(rest)) return more(i);
        }
        if (c == '[') ++m_scan_brackets;
        if (c == ']' && m_scan_brackets > 0) --m_scan_brackets;
        if (c == '>' && m_scan_brackets == 0) {
            m_pos = i + 1;
            return Scan::Done;
        }
        ++i;
    }
    return more(size);
}

PullReader::Scan PullReader::read_start_tag(size_t end, Event& event) {
    const std::string_view data(m_buffer);
    size_t name_end = m_pos + 1;
    while (name_end < end && !ends_name(data[name_end])) ++name_end;
    if (name_end == m_pos + 1) {
        fail("missing element name after '<'");
        return Scan::Failed;
    }
    m_name = data.substr(m_pos + 1, name_end - m_pos - 1);
    m_self_closing = data[end - 1] == '/' && end - 1 >= name_end;
    parse_attributes(name_end, m_self_closing ? end - 1 : end);
    if (m_self_closing) {
        m_name_copy.assign(m_name);
        m_pending_end = true;
    } else if (m_check_nesting) {
        if (m_open_starts.size() >= m_max_depth) {
            m_over_limit = true;
            fail(fmt::format("elements nested deeper than {} levels", m_max_depth));
            return Scan::Failed;
        }
        m_open_starts.push_back(m_open_names.size());
        m_open_names.append(m_name);
    }
    m_pos = end + 1;
    event = Event::StartTag;
    return Scan::Done;
}

void PullReader::parse_attributes(size_t from, size_t end) {
    const std::string_view data(m_buffer);
    m_attribute_count = 0;
    m_attribute_error.clear();
    // Only the first fault is described; every faulty attribute is left out and the reading
    // goes on with the next one.
    auto fault = [this](std::string message) {
        if (m_attribute_error.empty()) m_attribute_error = std::move(message);
    };
    std::unordered_set<std::string_view> seen;
    size_t i = from;
    bool separated = false;  // set after a fault: the next attribute may then follow directly
    for (;;) {
        const size_t gap = i;
        while (i < end && is_space(data[i])) ++i;
        if (i >= end) return;
        if (i == gap && !separated) fault("attributes must be separated by white space");
        separated = false;
        const size_t name_start = i;
        while (i < end && !ends_name(data[i])) ++i;
        const std::string_view name = data.substr(name_start, i - name_start);
        if (name.empty()) {
            fault(fmt::format("unexpected '{}' among the attributes", data[i]));
            // A stray quoted run is stepped over whole, any other stray character alone.
            const size_t close = data[i] == '"' || data[i] == '\'' ? data.find(data[i], i + 1) : i;
            i = close == std::string_view::npos || close >= end ? end : close + 1;
            separated = true;
            continue;
        }
        while (i < end && is_space(data[i])) ++i;
        if (i >= end || data[i] != '=') {
            fault(fmt::format("attribute '{}' has no value", printable(name)));
            separated = true;
            continue;
        }
        ++i;
        while (i < end && is_space(data[i])) ++i;
        if (i >= end || (data[i] != '"' && data[i] != '\'')) {
            fault(fmt::format("value of attribute '{}' is not quoted", printable(name)));
            while (i < end && !is_space(data[i])) ++i;
            continue;
        }
        const size_t close = data.find(data[i], i + 1);
        if (close == std::string_view::npos || close >= end) {
            fault(fmt::format("value of attribute '{}' is not closed", printable(name)));
            return;
        }
        const size_t value_start = i + 1;
        i = close + 1;
        bool repeated = false;
        if (m_attribute_count < kLinearDuplicateCheck) {
            for (size_t k = 0; k < m_attribute_count; ++k) {
                repeated = repeated || m_attribute_pool[k].name == name;
            }
        } else {
            if (seen.empty()) {
                for (size_t k = 0; k < m_attribute_count; ++k) seen.insert(m_attribute_pool[k].name);
            }
            repeated = !seen.insert(name).second;
        }
        if (repeated) {
            fault(fmt::format("attribute '{}' is given twice", printable(name)));
            continue;
        }
        if (m_attribute_count == m_attribute_pool.size()) {
            m_attribute_pool.resize(m_attribute_pool.size() * 2);
        }
        Attribute& attribute = m_attribute_pool[m_attribute_count++];
        const std::string_view raw = data.substr(value_start, close - value_start);
        attribute.name = name;
        attribute.value.clear();
        std::string_view value;
        attribute.fault = read_chars(raw, value_start, true, attribute.value, value);
        if (value.data() == raw.data()) attribute.value.assign(raw);
    }
}

PullReader::Scan PullReader::read_end_tag(Event& event) {
    const std::string_view data(m_buffer);
    const size_t gt = data.find('>', std::max(m_pos + 2, m_resume));
    if (gt == std::string_view::npos) {
        m_resume = data.size();
        return Scan::More;
    }
    size_t name_end = m_pos + 2;
    while (name_end < gt && !ends_name(data[name_end])) ++name_end;
    const std::string_view name = data.substr(m_pos + 2, name_end - m_pos - 2);
    size_t i = name_end;
    while (i < gt && is_space(data[i])) ++i;
    if (name.empty() || i != gt) {
        fail("malformed end tag");
        return Scan::Failed;
    }
    if (m_check_nesting) {
        if (m_open_starts.empty()) {
            fail(fmt::format("end tag </{}> without a start tag", printable(name)));
            return Scan::Failed;
        }
        const std::string_view open = std::string_view(m_open_names).substr(m_open_starts.back());
        if (open != name) {
            fail(fmt::format("end tag </{}> does not close <{}>", printable(name), printable(open)));
            return Scan::Failed;
        }
        m_open_names.resize(m_open_starts.back());
        m_open_starts.pop_back();
    }
    m_name = name;
    m_pos = gt + 1;
    event = Event::EndTag;
    return Scan::Done;
}

std::string_view PullReader::name() const { return m_name; }

std::span<const Attribute> PullReader::attributes() const {
    return std::span<const Attribute>(m_attribute_pool.data(), m_attribute_count);
}

const std::string* PullReader::attribute(std::string_view name) const {
    for (const Attribute& a : attributes()) {
        if (a.name == name) return &a.value;
    }
    return nullptr;
}

bool PullReader::self_closing() const { return m_self_closing; }
std::string_view PullReader::text() const { return m_text; }
const std::string& PullReader::error() const { return m_error; }
size_t PullReader::offset() const { return m_consumed_before + m_pos; }

}  // namespace zx::xml
