#include "guide/xmltv_parse.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace zx {

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_xml_space(std::string_view s) {
    while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
    return s;
}

// Length of the Unicode white-space character at the start of `s` (0 when there is none):
// titles come from many generators, some of which pad with no-break or ideographic spaces.
size_t unicode_space_at(std::string_view s) {
    if (s.empty()) return 0;
    auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (s.size() >= 2 && c == 0xC2) {
        auto d = static_cast<unsigned char>(s[1]);
        return (d == 0x85 || d == 0xA0) ? 2 : 0;
    }
    if (s.size() >= 3) {
        auto d = static_cast<unsigned char>(s[1]);
        auto e = static_cast<unsigned char>(s[2]);
        if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;  // U+1680
        if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;
        if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;  // U+205F
        if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;  // U+3000
    }
    return 0;
}

std::string_view skip_leading_space(std::string_view s) {
    while (size_t n = unicode_space_at(s)) s.remove_prefix(n);
    return s;
}

bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (a != prefix[i]) return false;
    }
    return true;
}

// One fixed-width field: ASCII digits, optionally led by "+" (or "-" when allowed).
std::optional<int64_t> parse_field(std::string_view s, bool allow_minus) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || (allow_minus && s[0] == '-'))) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

// Days from 1970-01-01 to the first of the given month (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

int64_t xmltv_parse_time(std::string_view text) {
    text = trim_xml_space(text);
    if (text.size() < 14) return 0;
    auto year = parse_field(text.substr(0, 4), true);
    auto month = parse_field(text.substr(4, 2), false);
    auto day = parse_field(text.substr(6, 2), false);
    if (!year || !month || !day || *year == 0 || *month == 0 || *day == 0) return 0;
    int64_t hour = parse_field(text.substr(8, 2), false).value_or(0);
    int64_t minute = parse_field(text.substr(10, 2), false).value_or(0);
    int64_t second = parse_field(text.substr(12, 2), false).value_or(0);

    // Months past December carry into the next years; days past the month's end count on.
    int64_t y = *year + (*month - 1) / 12;
    int64_t m = (*month - 1) % 12 + 1;
    int64_t value = (days_from_civil(y, m, 1) + *day - 1) * 86400 + hour * 3600 + minute * 60 + second;

    auto zone = trim_xml_space(text.substr(14));
    if (zone.size() >= 5 && (zone[0] == '+' || zone[0] == '-')) {
        auto signed_field = [](std::string_view s) { return parse_field(s, true).value_or(0); };
        int64_t shift = signed_field(zone.substr(1, 2)) * 3600 + signed_field(zone.substr(3, 2)) * 60;
        value += zone[0] == '+' ? -shift : shift;
    }
    return value;
}

bool xmltv_has_live_prefix(std::string_view title) {
    auto rest = skip_leading_space(title);
    return starts_with_ascii_nocase(rest, "LIVE:") || starts_with_ascii_nocase(rest, "LIVE :");
}

std::string xmltv_normalize_title(std::string_view title) {
    auto rest = skip_leading_space(title);
    if (starts_with_ascii_nocase(rest, "LIVE:"))
        rest = skip_leading_space(rest.substr(5));
    else if (starts_with_ascii_nocase(rest, "LIVE :"))
        rest = skip_leading_space(rest.substr(6));
    std::string out;
    out.reserve(rest.size());
    while (!rest.empty()) {
        size_t n = unicode_space_at(rest);
        if (n) {
            rest = skip_leading_space(rest);
            if (!rest.empty()) out += ' ';
            continue;
        }
        out += rest.front();
        rest.remove_prefix(1);
    }
    return out;
}

XmltvParser::XmltvParser(XmltvParseLimits limits) : m_limits(std::move(limits)) {
    m_reader.set_check_nesting(true);
    // Guides sent in another encoding than UTF-8 keep their readable part: each byte that is
    // not UTF-8 reads as U+FFFD, whatever the XML declaration says.
    m_reader.set_repair_utf8(true);
    m_reader.set_max_depth(kXmltvMaxDepth);
    m_reader.set_drop_text(true);
}

void XmltvParser::feed(std::string_view bytes) {
    if (m_failed || m_finished) return;
    m_reader.feed(bytes);
    drain();
}

void XmltvParser::finish() {
    if (m_finished) return;
    m_finished = true;
    if (m_failed) return;
    m_reader.finish();
    drain();
    if (!m_failed && m_depth > 0) m_truncated = true;
}

void XmltvParser::fail(std::string message) {
    m_failed = true;
    m_error = std::move(message);
}

void XmltvParser::drain() {
    while (!m_failed) {
        // Text the guide does not keep (the white space between elements, the elements it does
        // not read) is read past without being held.
        m_reader.set_drop_text(m_target == Target::None);
        switch (m_reader.next()) {
        case xml::Event::StartTag:
            on_start_tag();
            break;
        case xml::Event::EndTag:
            on_end_tag(m_reader.name());
            break;
        case xml::Event::Text:
        case xml::Event::CData:
            // Some generators wrap every title in CDATA: read as text, not skipped, or those
            // guides would store empty titles. A text with a reference that cannot be decoded
            // or a character XML forbids adds nothing.
            if (m_target != Target::None && m_reader.text_fault().empty()) on_text(m_reader.text());
            break;
        case xml::Event::NeedMore:
        case xml::Event::End:
            return;
        case xml::Event::Error:
            fail(m_reader.error());
            return;
        }
    }
}

void XmltvParser::on_start_tag() {
    // Self-closing elements carry nothing the guide reads (a self-closing programme has no
    // title); the tokenizer follows them with an end event, which is passed over too.
    if (m_reader.self_closing()) {
        if (m_in_channel && m_reader.name() == "icon") {
            for (const auto& attr : m_reader.attributes())
                if (attr.name == "src" && attr.fault.empty()) m_channel_icon = attr.value;
        }
        ++m_skip_end;
        return;
    }
    auto name = m_reader.name();
    ++m_depth;
    if (!m_inside && name == "channel") {
        m_in_channel = true;
        m_target = Target::None;
        m_channel_id.clear();
        m_channel_names.clear();
        m_channel_icon.reset();
        for (const auto& attr : m_reader.attributes())
            if (attr.name == "id" && attr.fault.empty()) m_channel_id = attr.value;
    } else if (m_in_channel && name == "display-name") {
        // Past the names a channel keeps, the further ones are not read at all.
        m_target = m_channel_names.size() < kXmltvMaxNames ? Target::Name : Target::None;
        m_name.clear();
    } else if (name == "programme") {
        m_inside = true;
        m_target = Target::None;
        m_title.clear();
        m_desc.clear();
        m_channel.clear();
        m_start = 0;
        m_stop = 0;
        // The reader leaves out a malformed or repeated attribute and gives the others. A value
        // with a reference that cannot be decoded or a forbidden character counts as absent.
        for (const auto& attr : m_reader.attributes()) {
            if (attr.name == "start")
                m_start = attr.fault.empty() ? xmltv_parse_time(attr.value) : 0;
            else if (attr.name == "stop")
                m_stop = attr.fault.empty() ? xmltv_parse_time(attr.value) : 0;
            else if (attr.name == "channel")
                m_channel = attr.fault.empty() ? attr.value : std::string();
        }
    } else if (m_inside && name == "title") {
        m_target = Target::Title;
    } else if (m_inside && name == "desc") {
        m_target = Target::Desc;
    }
}

void XmltvParser::on_end_tag(std::string_view name) {
    if (m_skip_end > 0) {
        --m_skip_end;
        return;
    }
    // The reader itself stops at an end tag that does not close the innermost element.
    --m_depth;
    if (name == "title" || name == "desc") {
        m_target = Target::None;
    } else if (m_in_channel && name == "display-name") {
        m_target = Target::None;
        if (!m_name.empty()) m_channel_names.push_back(std::move(m_name));
        m_name.clear();
    } else if (m_in_channel && name == "channel") {
        m_in_channel = false;
        // A channel listed twice keeps its first entry.
        if (m_channel_id.empty() || m_channel_ids.contains(m_channel_id)) {
            m_channel_names.clear();
            return;
        }
        // The channel list is held in memory like the programmes: it counts against the same
        // limit, and past it the reading ends as for the programmes' channels.
        if (m_channels.size() >= m_limits.max_programmes) {
            fail(fmt::format("plus de {} chaînes", m_limits.max_programmes));
            return;
        }
        m_channel_ids.insert(m_channel_id);
        m_channels.push_back(
            GuideChannel{std::move(m_channel_id), std::move(m_channel_names), std::move(m_channel_icon)});
        m_channel_names.clear();
    } else if (name == "programme") {
        m_inside = false;
        if (m_channel.empty() || m_start < 1 || m_start >= m_stop) return;
        keep(m_start + m_limits.offset, m_stop + m_limits.offset);
    }
}

void XmltvParser::keep(int64_t start, int64_t stop) {
    // At the limit the reading ends as if the document ended before this programme.
    if (m_held >= m_limits.max_programmes) {
        fail(fmt::format("plus de {} programmes", m_limits.max_programmes));
        return;
    }
    // Channels count too: each one read is remembered, even when none of its programmes is kept.
    if (m_guide.size() >= m_limits.max_programmes && !m_channel_index.contains(m_channel)) {
        fail(fmt::format("plus de {} chaînes", m_limits.max_programmes));
        return;
    }
    auto [it, added] = m_channel_index.try_emplace(m_channel, m_guide.size());
    if (added) {
        m_guide.push_back(GuideChannelPrograms{m_channel, {}});
        m_earliest.push_back(start);
    }
    const size_t index = it->second;
    m_earliest[index] = std::min(m_earliest[index], start);
    if (start < m_limits.keep_from) return;
    auto& list = m_guide[index].programmes;
    list.push_back(GuideProgram{std::string(), start, stop, std::move(m_title), std::move(m_desc)});
    m_title.clear();
    m_desc.clear();
    ++m_count;
    ++m_held;
    if (list.size() >= m_limits.channel_hold && m_limits.clean) {
        m_held -= list.size();
        m_limits.clean(list);
        m_held += list.size();
    }
}

void XmltvParser::on_text(std::string_view text) {
    text = trim_xml_space(text);
    if (text.empty()) return;
    std::string& out = m_target == Target::Title ? m_title : m_target == Target::Name ? m_name : m_desc;
    if (out.size() + text.size() > kXmltvMaxText) {
        // Cut on a character boundary.
        size_t room = kXmltvMaxText - std::min(out.size(), kXmltvMaxText);
        while (room > 0 && room < text.size() && (static_cast<unsigned char>(text[room]) & 0xC0) == 0x80) --room;
        text = text.substr(0, room);
    }
    out.append(text);
}

std::vector<GuideChannel> XmltvParser::take_channels() {
    m_channel_ids.clear();
    return std::move(m_channels);
}

Guide XmltvParser::take_guide() {
    m_channel_index.clear();
    return std::move(m_guide);
}

Guide xmltv_parse_programmes(std::string_view text) {
    XmltvParser parser;
    parser.feed(text);
    parser.finish();
    return parser.take_guide();
}

}  // namespace zx
