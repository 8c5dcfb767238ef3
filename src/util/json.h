#pragma once
// JSON reading with the strictness the program needs on top of nlohmann/json: a key repeated
// inside one object is reported instead of silently keeping the last value.

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "util/result.h"

namespace zx {

// Answers keep their members in the order they were written (several answers have a fixed key
// order), so the program's JSON type is the insertion-ordered one.
using json = nlohmann::ordered_json;

struct StrictJson {
    json value;
    // Top-level keys under which some object (that key's own or one nested in its value) held a
    // key twice. For a document that is not an object, "" stands for the whole document.
    std::set<std::string> duplicated_under;
    // The first repeated key seen, for the error text.
    std::string first_duplicate;
};

// The deepest nesting of arrays and objects the readers accept. Writing, copying or comparing a
// JSON value recurses once per level, so a value read from outside never holds more.
inline constexpr size_t kJsonMaxDepth = 512;

// Parses `text` like `json::parse`, returning the reader's description instead of throwing, and
// refuses nesting deeper than `kJsonMaxDepth`.
Result<json> parse_json(std::string_view text);

// Parses `text`; fails with the reader's description on invalid JSON, trailing text or nesting
// deeper than `kJsonMaxDepth`.
Result<StrictJson> parse_json_strict(std::string_view text);

// Feeds the events of `text` to `handler` like `json::sax_parse` in strict mode (the whole text is
// one value), for readers that build their own records instead of a JSON value. Nesting deeper
// than `kJsonMaxDepth` stops the reading with the same message as `parse_json`; invalid JSON
// stops it with the reader's description (`handler.parse_error` is not called). When `handler`
// itself stops the reading (one of its calls gives false), the error is empty: the handler
// keeps its own reason.
Result<void> json_read_events(std::string_view text, nlohmann::json_sax<json>& handler);

// Parses `text` and fails as well when any object repeats a key ("duplicate field `k`").
Result<json> parse_json_no_duplicates(std::string_view text);

// A JSON value already written as compact text, exactly as `json::dump()` writes it. Large
// answers travel in this form so that they never exist as a JSON value in memory: a value of
// nlohmann/json takes several times the size of its text.
struct JsonText {
    std::string text;
};

// Rewrites a JSON document in the compact form that parsing it and `dump()` would give (no
// white space, strings with only the escapes `dump()` uses, numbers in its notation, the last
// value of a repeated key at the place of its first occurrence), without building the value.
// Fails with the reader's own message, the same as `json::parse`, on invalid JSON or trailing
// text, and like `parse_json` on nesting deeper than `kJsonMaxDepth`.
Result<JsonText> json_compact_text(std::string_view text);

// Appends `text` as a JSON string, exactly as `json::dump` writes it in the answers to the pages
// (UTF-8 kept as it is, control characters escaped, an invalid sequence replaced by U+FFFD), for
// answers that are written out as text without a JSON value (see `JsonText`).
void json_append_string(std::string& out, std::string_view text);

// Names a JSON value's type the way the argument errors do: `string "x"`, `integer `5``, ...
std::string json_type_description(const json& value);

}  // namespace zx
