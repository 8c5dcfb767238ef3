/*
 * Builds the server's answers and decodes its two kinds of input, with no socket involved. The
 * answers share one base and differ in status, headers and body. JSON is turned into text before
 * its answer is built, so a value that cannot be written still ends as a proper error. Both
 * readers are driven by the fields a route declares: other keys are dropped, declared ones are
 * checked, and the result is either a record or a refusal. The query reader refuses with an error
 * text, the body reader with a finished answer.
 */
#include "remote/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "core/command_args.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace zx {

namespace {

RemoteResponse base_response(http::status status) {
    // Beast writes the version as ten times the major number plus the minor, so 11 means HTTP/1.1.
    RemoteResponse res{status, 11};
    res.keep_alive(true);
    return res;
}

// Writes `value` compact with the members of every object in byte order of their keys, without
// building a sorted copy of the whole value (a list of thousands of provider entries).
void write_sorted(const json& value, std::string& out) {
    if (value.is_object()) {
        // Only pointers are sorted. They stay valid because `value` is not modified during the
        // call.
        std::vector<const json::object_t::value_type*> members;
        members.reserve(value.size());
        for (const auto& member : value.get_ref<const json::object_t&>()) members.push_back(&member);
        // std::string compares bytes as unsigned, so "Z" (0x5A) comes before "a" (0x61), and
        // accented letters in UTF-8 come after all of ASCII.
        std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
        out += '{';
        for (size_t i = 0; i < members.size(); ++i) {
            if (i > 0) out += ',';
            // The key goes through the JSON writer to get its quotes and escapes. Like the scalars
            // below, it throws on text that is not UTF-8, which the caller turns into a 500.
            out += json(members[i]->first).dump();
            out += ':';
            write_sorted(members[i]->second, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const json& element : value) {
            if (!first) out += ',';
            first = false;
            write_sorted(element, out);
        }
        out += ']';
    } else {
        out += value.dump();
    }
}

}  // namespace

RemoteResponse remote_json_response(const json& value) {
    std::string text;
    try {
        text = value.dump();
    } catch (const json::exception& e) {
        return remote_text_response(http::status::internal_server_error, e.what());
    }
    RemoteResponse res = base_response(http::status::ok);
    res.set(http::field::content_type, "application/json");
    res.body() = std::move(text);
    // Sets the Content-Length from the body, so it must come after the body is assigned.
    res.prepare_payload();
    return res;
}

RemoteResponse remote_json_sorted_response(const json& value) {
    std::string text;
    try {
        // The text may be partly written when this throws; that part is dropped and the 500
        // carries only the description.
        write_sorted(value, text);
    } catch (const json::exception& e) {
        return remote_text_response(http::status::internal_server_error, e.what());
    }
    RemoteResponse res = base_response(http::status::ok);
    res.set(http::field::content_type, "application/json");
    res.body() = std::move(text);
    res.prepare_payload();
    return res;
}

RemoteResponse remote_text_response(http::status status, std::string_view text) {
    RemoteResponse res = base_response(status);
    res.set(http::field::content_type, kTextPlain);
    res.body() = std::string(text);
    res.prepare_payload();
    return res;
}

RemoteResponse remote_no_content() {
    // HTTP forbids a Content-Length in a 204, so prepare_payload is left out here.
    RemoteResponse res = base_response(http::status::no_content);
    return res;
}

RemoteResponse remote_empty_response(http::status status) {
    RemoteResponse res = base_response(status);
    // Writes "Content-Length: 0", without which a client on a kept connection could not tell that
    // the answer ends with its head.
    res.prepare_payload();
    return res;
}

RemoteResponse remote_page_response(std::string_view text, std::string_view content_type) {
    RemoteResponse res = base_response(http::status::ok);
    res.set(http::field::content_type, content_type);
    res.set(http::field::cache_control, "no-store");
    res.body() = std::string(text);
    res.prepare_payload();
    return res;
}

// --- Query strings ---------------------------------------------------------------------------

std::optional<std::string> QueryRecord::text(std::string_view key) const {
    auto it = m_values.find(key);
    if (it == m_values.end()) return std::nullopt;
    // std::get throws when the stored type differs, so the accessor has to match the declared
    // type: this one for Text, `unsigned_value` for U64 and U8, `signed_value` for I64.
    return std::get<std::string>(it->second);
}

std::optional<uint64_t> QueryRecord::unsigned_value(std::string_view key) const {
    auto it = m_values.find(key);
    if (it == m_values.end()) return std::nullopt;
    return std::get<uint64_t>(it->second);
}

std::optional<int64_t> QueryRecord::signed_value(std::string_view key) const {
    auto it = m_values.find(key);
    if (it == m_values.end()) return std::nullopt;
    return std::get<int64_t>(it->second);
}

void QueryRecord::set(std::string key, std::variant<std::string, uint64_t, int64_t> value) {
    m_values[std::move(key)] = std::move(value);
}

bool QueryRecord::has(std::string_view key) const { return m_values.find(key) != m_values.end(); }

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding: "+" is a space, then "%XX" sequences; a "%" not followed by two hex digits stays
// as it is. Bytes that do not form UTF-8 become U+FFFD.
std::string form_decode(std::string_view part) {
    std::string out;
    out.reserve(part.size());
    // One pass, in which a decoded byte is never looked at again: "%2B" gives "+" and not a space,
    // and "%2525" gives "%25". A sequence cut short by the end, as in "a%4", is kept as written.
    for (size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < part.size() && hex_digit(part[i + 1]) >= 0 && hex_digit(part[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(part[i + 1]) * 16 + hex_digit(part[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    // The repair waits for the whole text because one character can span several sequences:
    // "%C3%A9" is two bytes that only together form "é".
    return utf8_lossy(out);
}

// Decimal integers as the standard parser reads them: an optional "+" (and "-" when signed),
// then one digit at least, nothing else.
Result<std::variant<std::string, uint64_t, int64_t>> parse_integer(std::string_view text, QueryType type) {
    if (text.empty()) return make_error("cannot parse integer from empty string");
    bool negative = false;
    std::string_view digits = text;
    // A "-" is removed only for the signed type. For the others it stays and fails the digit test,
    // so "-5" is an invalid digit rather than a number too small.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
    } else if (digits.front() == '-' && type == QueryType::I64) {
        negative = true;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return make_error("invalid digit found in string");
    // All characters are checked before the range is, so "999x" read as U8 is reported as an
    // invalid digit, not as too large.
    for (char c : digits)
        if (c < '0' || c > '9') return make_error("invalid digit found in string");
    // A negative number may have a magnitude one greater than a positive one: 9223372036854775808
    // is accepted after "-" and refused without it.
    const unsigned __int128 max = type == QueryType::U8    ? 255
                                  : type == QueryType::U64 ? std::numeric_limits<uint64_t>::max()
                                  : negative ? static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + 1
                                             : std::numeric_limits<int64_t>::max();
    unsigned __int128 value = 0;
    for (char c : digits) {
        // Since the value is held to `max` after each digit, ten times it plus nine fits easily in
        // 128 bits, however long the input. For U8, "256" goes 2, 25, 256 and is refused at the
        // last step.
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > max)
            return make_error(negative ? "number too small to fit in target type"
                                       : "number too large to fit in target type");
    }
    if (type == QueryType::I64) {
        // The sign is applied in 128 bits because the magnitude of the smallest int64_t does not
        // fit in an int64_t.
        const int64_t v = negative ? static_cast<int64_t>(-static_cast<__int128>(value)) : static_cast<int64_t>(value);
        return std::variant<std::string, uint64_t, int64_t>(v);
    }
    return std::variant<std::string, uint64_t, int64_t>(static_cast<uint64_t>(value));
}

Error query_refusal(std::string_view reason) {
    return make_error(fmt::format("Failed to deserialize query string: {}", reason));
}

}  // namespace

Result<QueryRecord> remote_read_query(std::string_view target, std::span<const QueryField> fields) {
    QueryRecord record;
    const size_t mark = target.find('?');
    std::string_view query = mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        // The pair is split at its first "=" before decoding, so an encoded separator stays in the
        // value: "q=a%3Db=c" gives the key "q" and the value "a=b=c". A pair without "=" is a key
        // with an empty value, which an integer field refuses.
        const std::string key = form_decode(pair.substr(0, eq));
        const std::string value = form_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
        const QueryField* field = nullptr;
        for (const QueryField& f : fields)
            if (f.key == key) field = &f;
        if (!field) continue;
        // Undeclared keys were skipped just above and may repeat freely. A declared key given
        // twice is refused even when both values are equal.
        if (record.has(key)) return query_refusal(fmt::format("duplicate field `{}`", key));
        if (field->type == QueryType::Text) {
            record.set(key, value);
        } else {
            auto number = parse_integer(value, field->type);
            if (!number) return query_refusal(number.error());
            record.set(key, std::move(*number));
        }
    }
    // Checked once the whole query is read, so the order of the keys does not matter. A duplicate
    // or a bad number is therefore reported before a missing field.
    for (const QueryField& f : fields)
        if (f.required && !record.has(f.key)) return query_refusal(fmt::format("missing field `{}`", f.key));
    return record;
}

// --- JSON bodies ------------------------------------------------------------------------------

bool remote_is_json_content_type(std::string_view content_type) {
    // Cuts the parameters off: "Application/JSON ; charset=utf-8" becomes "application/json" after
    // the trimming and lowering below.
    std::string_view essence = content_type.substr(0, content_type.find(';'));
    while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
    while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t')) essence.remove_prefix(1);
    const std::string lower = ascii_lower(essence);
    const size_t slash = lower.find('/');
    if (slash == std::string::npos) return false;
    const std::string_view type = std::string_view(lower).substr(0, slash);
    const std::string_view subtype = std::string_view(lower).substr(slash + 1);
    if (type != "application" || subtype.empty()) return false;
    // The length test refuses a bare "+json", which has no name before the suffix; "problem+json"
    // passes and "jsonp" does not.
    return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

namespace {

// These names go into the refusal text a phone receives, so changing one changes that text.
const char* expected_name(BodyType type) {
    switch (type) {
    case BodyType::Number:
        return "f64";
    case BodyType::Integer:
        return "i64";
    case BodyType::Text:
        return "a string";
    case BodyType::Boolean:
        return "a boolean";
    case BodyType::Any:
        return "any value";
    }
    return "a value";
}

bool has_type(const json& v, BodyType type) {
    switch (type) {
    case BodyType::Number:
        return v.is_number();
    case BodyType::Integer:
        // The library counts signed and unsigned values both as integers, hence the upper bound:
        // 9223372036854775807 passes and 9223372036854775808 does not. A number written as 1.0 is
        // a floating-point value and is refused.
        return v.is_number_integer() &&
               (!v.is_number_unsigned() ||
                v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    case BodyType::Text:
        return v.is_string();
    case BodyType::Boolean:
        return v.is_boolean();
    case BodyType::Any:
        return true;
    }
    return false;
}

// How the JSON reader names a number past the range of a double.
constexpr std::string_view kNumberOverflow = "[json.exception.out_of_range.406]";

RemoteResponse shape_refusal(std::string_view description) {
    return remote_text_response(http::status::unprocessable_entity,
                                fmt::format("{}{}", kBodyShapeRefused, description));
}

}  // namespace

std::variant<json, RemoteResponse> remote_read_json_body(std::string_view body, std::span<const BodyField> fields) {
    auto parsed = parse_json_strict(body);
    if (!parsed) {
        // A number too large for any numeric type is well-formed JSON all the same: like any
        // value of the wrong type, it is refused as the wrong shape.
        if (parsed.error().starts_with(kNumberOverflow)) return shape_refusal(parsed.error());
        return remote_text_response(http::status::bad_request, fmt::format("{}{}", kBodyParseFailed, parsed.error()));
    }
    const json& value = parsed->value;
    if (!value.is_object()) return shape_refusal(expected_type_error(value, "a map"));
    // Starts as an explicit object because a default json is null: a body of {} then gives {} when
    // no field is required.
    json record = json::object();
    for (const BodyField& f : fields) {
        const std::string key(f.key);
        if (parsed->duplicated_under.contains(key)) return shape_refusal(fmt::format("duplicate field `{}`", key));
        auto it = value.find(key);
        // Null counts as absent only for an optional field that allows it and is not Any. A null
        // in a required field goes on to the type check and is refused as the wrong type, not as
        // missing.
        if (it == value.end() || (it->is_null() && !f.required && f.null_as_absent && f.type != BodyType::Any)) {
            if (f.required) return shape_refusal(fmt::format("missing field `{}`", key));
            continue;
        }
        // Fields are checked in the order they are declared, so with several faults in a body the
        // first declared field at fault decides the refusal.
        if (!has_type(*it, f.type)) return shape_refusal(expected_type_error(*it, expected_name(f.type)));
        record[key] = *it;
    }
    return record;
}

}  // namespace zx
