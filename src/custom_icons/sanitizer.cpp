/*
 * Rebuilds an SVG from parser events instead of editing the given text: names and punctuation in
 * the result are those of the tables and literals here, and the user's own bytes pass only as
 * checked attribute values or as escaped title and desc text. svg_sanitize drives the reader,
 * remembers which written elements are still open and how deep it is inside a dropped one, and
 * calls svg_write_attributes while the reader still holds the start tag's attributes. Names go
 * through reduce_name before a lookup, as the tables are in lower case. An error discards the
 * output built so far.
 */
#include "custom_icons/sanitizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

#include "util/ascii.h"
#include "util/utf8.h"

namespace zx {
namespace {

constexpr std::string_view kParseError = "[i18n]custom_icons.error.parse";
// This text and the default view box begin with a space because they are appended directly after a
// tag name or an earlier attribute, without write_attribute.
constexpr std::string_view kNamespace = " xmlns=\"http://www.w3.org/2000/svg\"";
constexpr std::string_view kDefaultViewBox = " viewBox=\"0 0 24 24\"";

// Names are matched and written in their reduced form, so an entry must be in lower case; an SVG
// element name with capitals would need its own spelling on output, as viewBox has below. A start
// tag absent from this list is dropped with all its content.
constexpr std::array<std::string_view, 11> kKeptElements = {"svg",  "g",        "path",    "circle", "rect", "ellipse",
                                                            "line", "polyline", "polygon", "title",  "desc"};

// The value of these is copied if svg_value_is_safe accepts it, and otherwise the attribute is
// left out without an error. A name added here gets that character check and no other.
constexpr std::array<std::string_view, 22> kPlainAttributes = {"d",
                                                               "x",
                                                               "y",
                                                               "x1",
                                                               "x2",
                                                               "y1",
                                                               "y2",
                                                               "cx",
                                                               "cy",
                                                               "r",
                                                               "rx",
                                                               "ry",
                                                               "points",
                                                               "width",
                                                               "height",
                                                               "transform",
                                                               "opacity",
                                                               "fill-opacity",
                                                               "stroke-opacity",
                                                               "stroke-width",
                                                               "stroke-dasharray",
                                                               "stroke-miterlimit"};

// An attribute whose value must equal one of `words`, apart from ASCII case and surrounding white
// space.
struct KeywordAttribute {
    std::string_view name;
    std::vector<std::string_view> words;
};

const std::array<KeywordAttribute, 4>& keyword_attributes() {
    static const std::array<KeywordAttribute, 4> table = {{
        {"stroke-linecap", {"butt", "round", "square"}},
        {"stroke-linejoin", {"miter", "round", "bevel", "miter-clip", "arcs"}},
        {"fill-rule", {"nonzero", "evenodd"}},
        {"clip-rule", {"nonzero", "evenodd"}},
    }};
    return table;
}

template <size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// The part after the first colon, lower-cased; it must be valid UTF-8.
Result<std::string> reduce_name(std::string_view name) {
    // Cuts at the first colon only: "svg:PATH" gives "path", while "a:b:c" gives "b:c", which no
    // table holds.
    const size_t colon = name.find(':');
    if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
    if (utf8_first_invalid(name)) return make_error(std::string(kParseError));
    return ascii_lower(name);
}

// The detail follows the message key after a bar, as in "[i18n]custom_icons.error.parse|unclosed".
Error parse_error(std::string_view detail) { return make_error(fmt::format("{}|{}", kParseError, detail)); }

// The XML escapes of `text`; a double quote is escaped only inside an attribute value.
void append_xml_escaped(std::string& out, std::string_view text, bool in_attribute) {
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += in_attribute ? "&quot;" : "\"";
            break;
        default:
            out += c;
        }
    }
}

// Writes `value` as it is, so the caller must have escaped it or matched it against fixed words.
void write_attribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

}  // namespace

// The set has no quote, ampersand, angle bracket, hash or colon, so a value can't end its
// attribute, start an entity or spell a scheme such as "https:". "translate(2,3)" passes and
// "url(#a)" fails on the hash. An empty value passes; one of 8193 bytes doesn't.
bool svg_value_is_safe(std::string_view value) {
    if (value.size() > kSvgValueLimit) return false;
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\t' || c == '\n' ||
               c == '\r' || c == ' ' || c == '%' || c == '(' || c == ')' || c == '+' || c == ',' || c == '-' ||
               c == '.' || c == '_';
    });
}

std::string xml_escape_attr(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    append_xml_escaped(out, value, true);
    return out;
}

// Fills the space between the tag name and the closing bracket, both written by svg_sanitize. A
// name that reaches the end of the loop unmatched, such as "style" or "href", is dropped. On an
// error `out` may hold half a tag, so the caller must abandon it.
Result<void> svg_write_attributes(std::string_view element, const xml::PullReader& reader, std::string& out) {
    bool namespace_written = false;
    bool view_box_written = false;
    // Prefixed names reduce to the same name ("d" and "svg:d"): the first one given decides, so
    // that no attribute is written twice.
    std::unordered_set<std::string> names;
    for (const xml::Attribute& attribute : reader.attributes()) {
        std::string name = ZX_TRY(reduce_name(attribute.name));
        // Tested before the filters below: a fault in an attribute that would be dropped anyway
        // still refuses the whole text.
        if (!attribute.fault.empty()) {
            return parse_error(fmt::format("attribute '{}': {}", xml::printable(attribute.name), attribute.fault));
        }
        // A name counts as taken even when its value is then refused: after an unsafe "viewBox", a
        // later "svg:viewBox" is ignored and the root gets the default.
        if (!names.insert(name).second) continue;
        const std::string& value = attribute.value;
        if (name.size() >= 2 && name.starts_with("on")) continue;
        // The given colour is never copied: "#f00" and "url(#a)" both become "currentColor".
        // Painting nothing has to survive, or an outline icon would turn into a filled shape.
        if (name == "fill" || name == "stroke" || name == "stop-color") {
            const std::string colour = ascii_lower(utf8_trim_white_space(value));
            const bool none = colour == "none" || colour == "transparent";
            write_attribute(out, name, none ? "none" : "currentColor");
            continue;
        }
        // The given value is ignored and the fixed namespace written in its place. "xmlns:xlink"
        // doesn't come here, since it reduces to "xlink" and is dropped.
        if (name == "xmlns") {
            if (element == "svg" && !namespace_written) {
                out += kNamespace;
                namespace_written = true;
            }
            continue;
        }
        // Compared in lower case after reduce_name, but written with its capital, because XML
        // attribute names are case-sensitive.
        if (name == "viewbox") {
            if (svg_value_is_safe(value)) {
                write_attribute(out, "viewBox", xml_escape_attr(value));
                view_box_written = true;
            }
            continue;
        }
        if (one_of(kPlainAttributes, name)) {
            if (svg_value_is_safe(value)) write_attribute(out, name, xml_escape_attr(value));
            continue;
        }
        for (const KeywordAttribute& keyword : keyword_attributes()) {
            if (keyword.name != name) continue;
            const std::string_view trimmed = utf8_trim_white_space(value);
            for (std::string_view word : keyword.words) {
                if (equals_ignoring_ascii_case(trimmed, word)) {
                    // The user's letter case stays: " Round " is written as "Round". A value
                    // outside the word list writes nothing.
                    write_attribute(out, name, trimmed);
                    break;
                }
            }
        }
    }
    if (!reader.attribute_error().empty()) return parse_error(reader.attribute_error());
    if (element == "svg") {
        if (!namespace_written) out += kNamespace;
        if (!view_box_written) out += kDefaultViewBox;
    }
    return {};
}

Result<std::string> svg_sanitize(std::string_view text) {
    xml::PullReader reader;
    reader.set_check_nesting(true);
    reader.feed(text);
    reader.finish();

    std::string out;
    // Names as written, innermost last. End tags are made from this stack and not from the
    // reader's name, so a nested svg opened as "g" is closed as "g" too.
    std::vector<std::string> open;
    // Zero outside dropped elements, else the number of open tags since the dropped one, itself
    // included. For a "b" inside a "style" it goes 1, 2, 1, 0, and output resumes after the last
    // end tag.
    size_t skip_depth = 0;
    bool svg_seen = false;
    for (;;) {
        const xml::Event event = reader.next();
        if (event == xml::Event::End) break;
        if (event == xml::Event::Error) return parse_error(reader.error());
        if (event == xml::Event::StartTag && reader.self_closing()) {
            // An empty-element tag: the reader follows it with an end tag, which is consumed
            // here so that it does not close an element of ours.
            const xml::Event end = reader.next();
            if (end != xml::Event::EndTag) return parse_error(reader.error());
            // The reader's views stay valid: the end tag came from the same buffer.
            if (skip_depth > 0) continue;
            std::string name = ZX_TRY(reduce_name(reader.name()));
            // With no content there is nothing to skip, so skip_depth stays at zero here, unlike
            // for a dropped start tag below.
            if (!one_of(kKeptElements, name)) continue;
            if (name == "svg") svg_seen = true;
            out += '<';
            out += name;
            ZX_TRY_VOID(svg_write_attributes(name, reader, out));
            out += "/>";
            continue;
        }
        switch (event) {
        case xml::Event::StartTag: {
            std::string name = ZX_TRY(reduce_name(reader.name()));
            if (skip_depth > 0) {
                ++skip_depth;
                break;
            }
            if (!one_of(kKeptElements, name)) {
                skip_depth = 1;
                break;
            }
            if (name == "svg") {
                // A nested svg would restart the coordinate system with its own
                // attributes; it is kept as a plain group instead.
                if (svg_seen) name = "g";
                svg_seen = true;
            }
            out += '<';
            out += name;
            ZX_TRY_VOID(svg_write_attributes(name, reader, out));
            out += '>';
            open.push_back(std::move(name));
            break;
        }
        case xml::Event::EndTag:
            if (skip_depth > 0) {
                --skip_depth;
            } else if (!open.empty()) {
                out += "</";
                out += open.back();
                out += '>';
                open.pop_back();
            }
            break;
        case xml::Event::Text:
            // Text is kept only directly inside a title or desc: that of an element dropped within
            // a title is still skipped. Escaping keeps it from opening an element in the output.
            if (skip_depth == 0 && !open.empty() && (open.back() == "title" || open.back() == "desc")) {
                if (!reader.text_fault().empty()) return parse_error(reader.text_fault());
                append_xml_escaped(out, reader.text(), false);
            }
            break;
        default:  // CDATA and anything else is dropped
            break;
        }
    }
    if (!svg_seen) return make_error("[i18n]custom_icons.error.no_svg");
    if (!open.empty()) return parse_error("unclosed");
    // Measured on the output because it can outgrow the input: a fill of "red" becomes the twelve
    // letters of "currentColor", and the root may gain two attributes.
    if (out.size() > kSvgOutputLimit) return make_error("[i18n]custom_icons.error.too_large");
    return out;
}

}  // namespace zx
