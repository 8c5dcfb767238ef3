#pragma once
// JSON reading with the strictness the program needs on top of nlohmann/json: a key repeated
// inside one object is reported instead of silently keeping the last value.

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zx {

// Answers keep their members in the order they were written (several answers have a fixed key
// order), so the program's JSON type is the insertion-ordered one.
using json = nlohmann::ordered_json;

// Where a value stands in a document: the member names and array positions (in decimal) that
// lead to it from the document itself, which is the empty path.
using JsonPath = std::vector<std::string>;

struct StrictJson {
    json value;
    // Top-level keys under which some object (that key's own or one nested in its value) held a
    // key twice. For a document that is not an object, "" stands for the whole document.
    std::set<std::string> duplicated_under;
    // The first repeated key seen, for the error text.
    std::string first_duplicate;
    // Each object that held a key twice, by its path cut to the `located_depth` first steps given
    // to `parse_json_strict` (a repeat deeper down is given by its enclosing value at that depth),
    // with the first key repeated there. A reader that takes the parts of a document one by one
    // can thus leave out only the part that holds a repeat.
    std::map<JsonPath, std::string> duplicated_at;
};

// The deepest nesting of arrays and objects the readers accept. Writing, copying or comparing a
// JSON value recurses once per level, so a value read from outside never holds more.
inline constexpr size_t kJsonMaxDepth = 512;

// Parses `text` like `json::parse`, returning the reader's description instead of throwing, and
// refuses nesting deeper than `kJsonMaxDepth`.
Result<json> parse_json(std::string_view text);

// Parses `text`; fails with the reader's description on invalid JSON, trailing text or nesting
// deeper than `kJsonMaxDepth`. Repeated keys are located down to `located_depth` steps (see
// `StrictJson::duplicated_at`).
Result<StrictJson> parse_json_strict(std::string_view text, size_t located_depth = 0);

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

// Runs `reader`, a reader of the library's event interface (`nlohmann::json_sax<BasicJson>`),
// over `text` with the depth limit of the readers above. Fails with the library's description of
// the fault, or "JSON nested deeper than 512 levels"; a reader that stops on its own keeps its
// own description and the error is then empty.
template <class BasicJson, class Reader>
Result<void> json_sax_read(std::string_view text, Reader& reader) {
    using Sax = nlohmann::json_sax<BasicJson>;
    struct Limited : Sax {
        explicit Limited(Reader& r) : inner(r) {}
        bool null() override { return inner.null(); }
        bool boolean(bool v) override { return inner.boolean(v); }
        bool number_integer(typename Sax::number_integer_t v) override { return inner.number_integer(v); }
        bool number_unsigned(typename Sax::number_unsigned_t v) override { return inner.number_unsigned(v); }
        bool number_float(typename Sax::number_float_t v, const typename Sax::string_t& s) override {
            return inner.number_float(v, s);
        }
        bool string(typename Sax::string_t& v) override { return inner.string(v); }
        bool binary(typename Sax::binary_t& v) override { return inner.binary(v); }
        bool start_object(std::size_t n) override { return enter() && inner.start_object(n); }
        bool end_object() override { return --depth, inner.end_object(); }
        bool start_array(std::size_t n) override { return enter() && inner.start_array(n); }
        bool end_array() override { return --depth, inner.end_array(); }
        bool key(typename Sax::string_t& k) override { return inner.key(k); }
        bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) override {
            error = e.what();
            inner.parse_error(at, token, e);
            return false;
        }
        bool enter() {
            if (++depth <= kJsonMaxDepth) return true;
            error = "JSON nested deeper than " + std::to_string(kJsonMaxDepth) + " levels";
            return false;
        }
        Reader& inner;
        size_t depth = 0;
        std::string error;
    } limited(reader);
    if (BasicJson::sax_parse(text.begin(), text.end(), &limited)) return {};
    return make_error(std::move(limited.error));
}

// Names a JSON value's type the way the argument errors do: `string "x"`, `integer `5``, ...
std::string json_type_description(const json& value);

}  // namespace zx
