#pragma once
// Turns an SVG text given by the user into a small SVG that the pages can insert into their
// markup as it is: only a fixed set of drawing elements and attributes is kept, colours become
// the current text colour, the root gets the SVG namespace and a default view box, and
// everything else (scripts, styles, links, event handlers, foreign content, comments) is
// dropped. The result is written in one compact form. No state is kept between calls.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/xml_pull.h"

namespace zx {

inline constexpr size_t kSvgOutputLimit = 98304;
inline constexpr size_t kSvgValueLimit = 8192;

// The sanitised text, or an "[i18n]" error text of the custom icons (parse, empty, too large, no SVG).
Result<std::string> svg_sanitize(std::string_view text);

// Writes the kept attributes of the current start tag of `reader` for an element written
// under `element` (already reduced).
Result<void> svg_write_attributes(std::string_view element, const xml::PullReader& reader, std::string& out);

// True when a value may be copied into the output: at most 8192 bytes of letters, digits,
// white space and the characters % ( ) + , - . _
bool svg_value_is_safe(std::string_view value);

// Escapes the double quote, ampersand, less-than and greater-than signs.
std::string xml_escape_attr(std::string_view value);

}  // namespace zx
