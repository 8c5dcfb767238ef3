#include "util/json.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/utf8.h"

namespace zx {

namespace {

// What each byte needs when it is written inside a JSON string: 0 copied as it is, 1 escaped,
// 2 the first byte of a multi-byte sequence (or an invalid byte).
constexpr std::array<unsigned char, 256> kStringByteClass = [] {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 0x20; ++c) classes[c] = 1;
    classes['"'] = 1;
    classes['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) classes[c] = 2;
    return classes;
}();

// Whether any of the eight bytes of `w` is not class 0 above (a control character, a quote, a
// backslash or a byte of a multi-byte sequence). It may answer true for a word without one,
// never false for a word with one.
inline bool word_needs_a_look(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    auto has_zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
    return ((w & kHighs) | below_space | has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\'))) != 0;
}

}  // namespace

void json_append_string(std::string& out, std::string_view text) {
    const size_t mark = out.size();
    out.push_back('"');
    const char* data = text.data();
    const size_t size = text.size();
    size_t copied = 0;  // bytes of `text` already in `out`
    size_t i = 0;
    while (i < size) {
        // Most of a text is plain ASCII: skip it eight bytes at a time.
        uint64_t word;
        while (i + 8 <= size && (std::memcpy(&word, data + i, 8), !word_needs_a_look(word))) i += 8;
        if (i == size) break;
        const unsigned char c = static_cast<unsigned char>(data[i]);
        const unsigned char kind = kStringByteClass[c];
        if (kind == 0) {
            ++i;
            continue;
        }
        if (kind == 2) {
            const size_t n = utf8_sequence_length(text, i);
            if (n == 0) {
                // Text that is not valid UTF-8 is rare; the library's own replacement rules
                // then write it, so that both writers always agree byte for byte.
                out.resize(mark);
                out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
                return;
            }
            i += n;
            continue;
        }
        out.append(data + copied, i - copied);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out.append(escaped, sizeof escaped);
        }
        }
        copied = ++i;
    }
    out.append(data + copied, size - copied);
    out.push_back('"');
}

namespace {

std::string too_deep_message() { return fmt::format("JSON nested deeper than {} levels", kJsonMaxDepth); }

// Builds a value from the reader's events, stopped at `kJsonMaxDepth` levels; when asked, it
// also notes which keys an object repeats (see `StrictJson`). The library's own builder finds
// each new member of an object by scanning the members before it (the program's objects keep
// their order), which makes an object of n members cost n² comparisons: a state file with
// 10,000 entries under one key took half a second. Here a large object gets an index of its
// members' hashes, so that reading stays linear. A repeated key keeps the last value at the
// place of its first occurrence, as the library's builder does.
class LimitedReader {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    LimitedReader(json& out, StrictJson* repeats, size_t located_depth = 0)
        : m_root(out), m_repeats(repeats), m_located_depth(located_depth) {}

    bool null() { return place(nullptr); }
    bool boolean(bool v) { return place(v); }
    bool number_integer(number_integer_t v) { return place(v); }
    bool number_unsigned(number_unsigned_t v) { return place(v); }
    bool number_float(number_float_t v, const string_t&) { return place(v); }
    bool string(string_t& v) { return place(std::move(v)); }
    bool binary(binary_t& v) { return place(json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        Frame& frame = m_open.back();
        auto& members = *frame.value->get_ptr<json::object_t*>();
        // The object's own storage is a vector of members: appended to directly, since the
        // search for an existing member is done here.
        auto& storage = static_cast<json::object_t::Container&>(members);
        if (m_repeats && m_open.size() == 1) m_top_key = name;
        // The name is kept only where a value opened under it is within the located depth.
        if (m_repeats && m_open.size() <= m_located_depth) m_key = name;
        size_t at = frame.find(name, storage);
        if (at != kNone) {
            if (m_repeats) {
                m_repeats->duplicated_under.insert(m_open.size() == 1 ? name : m_top_key);
                if (m_repeats->first_duplicate.empty()) m_repeats->first_duplicate = name;
                JsonPath where;
                for (size_t i = 1; i < m_open.size() && i <= m_located_depth; ++i) where.push_back(m_open[i].step);
                m_repeats->duplicated_at.emplace(std::move(where), name);
            }
            m_member = &storage[at].second;
            return true;
        }
        storage.emplace_back(std::move(name), nullptr);
        frame.note(storage);
        m_member = &storage.back().second;
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        error = e.what();
        return false;
    }

    std::string error;

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    struct Frame {
        // Objects up to this size are scanned; a larger one is indexed by the hash of its keys.
        static constexpr size_t kFew = 16;

        json* value;
        std::unordered_multimap<size_t, size_t> index;  // key hash -> member position
        // The member name or array position under which this value stands in its parent, kept
        // only within the located depth of repeated keys.
        std::string step;

        static size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

        size_t find(const std::string& name, const json::object_t::Container& members) const {
            if (members.size() <= kFew) {
                for (size_t i = 0; i < members.size(); ++i)
                    if (members[i].first == name) return i;
                return kNone;
            }
            auto [first, last] = index.equal_range(hash(name));
            for (auto it = first; it != last; ++it)
                if (members[it->second].first == name) return it->second;
            return kNone;
        }

        // Called after a member was appended.
        void note(const json::object_t::Container& members) {
            if (members.size() <= kFew) return;
            if (index.empty()) {
                index.reserve(members.size() * 2);
                for (size_t i = 0; i < members.size(); ++i) index.emplace(hash(members[i].first), i);
            } else {
                index.emplace(hash(members.back().first), members.size() - 1);
            }
        }
    };

    // Puts a value where the reader stands: the document itself, the next element of the open
    // array, or the member whose key was just read. A value holding an open array or object is
    // never moved while it is open: nothing is added to its parent until it closes.
    template <class Value>
    json* put(Value&& v) {
        if (m_open.empty()) {
            m_root = json(std::forward<Value>(v));
            return &m_root;
        }
        json* parent = m_open.back().value;
        if (parent->is_array()) {
            auto& items = *parent->get_ptr<json::array_t*>();
            items.emplace_back(std::forward<Value>(v));
            return &items.back();
        }
        *m_member = json(std::forward<Value>(v));
        return m_member;
    }

    template <class Value>
    bool place(Value&& v) {
        put(std::forward<Value>(v));
        return true;
    }

    bool open(json::value_t type) {
        if (m_open.size() >= kJsonMaxDepth) {
            error = too_deep_message();
            return false;
        }
        std::string step;
        if (m_repeats && !m_open.empty() && m_open.size() <= m_located_depth) {
            const json* parent = m_open.back().value;
            step = parent->is_array() ? std::to_string(parent->size()) : m_key;
        }
        m_open.push_back(Frame{put(type), {}, std::move(step)});
        return true;
    }

    bool close() {
        m_open.pop_back();
        return true;
    }

    json& m_root;
    StrictJson* m_repeats;
    size_t m_located_depth;
    std::vector<Frame> m_open;
    json* m_member = nullptr;
    std::string m_top_key;
    std::string m_key;  // the last member name read within the located depth
};

Result<json> read_limited(std::string_view text, StrictJson* repeats, size_t located_depth = 0) {
    json value;
    LimitedReader reader(value, repeats, located_depth);
    if (!json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, true)) return make_error(reader.error);
    return value;
}

}  // namespace

Result<json> parse_json(std::string_view text) { return read_limited(text, nullptr); }

namespace {

// Passes every event on to another handler, counting the open arrays and objects on the way.
class DepthLimit final : public nlohmann::json_sax<json> {
public:
    explicit DepthLimit(nlohmann::json_sax<json>& inner) : m_inner(inner) {}

    bool null() override { return m_inner.null(); }
    bool boolean(bool v) override { return m_inner.boolean(v); }
    bool number_integer(number_integer_t v) override { return m_inner.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) override { return m_inner.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) override { return m_inner.number_float(v, s); }
    bool string(string_t& v) override { return m_inner.string(v); }
    bool binary(binary_t& v) override { return m_inner.binary(v); }
    bool start_object(std::size_t len) override { return enter() && m_inner.start_object(len); }
    bool key(string_t& k) override { return m_inner.key(k); }
    bool end_object() override {
        --m_depth;
        return m_inner.end_object();
    }
    bool start_array(std::size_t len) override { return enter() && m_inner.start_array(len); }
    bool end_array() override {
        --m_depth;
        return m_inner.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error = e.what();
        return false;
    }

    std::string error;

private:
    bool enter() {
        if (++m_depth <= kJsonMaxDepth) return true;
        error = too_deep_message();
        return false;
    }

    nlohmann::json_sax<json>& m_inner;
    size_t m_depth = 0;
};

}  // namespace

Result<void> json_read_events(std::string_view text, nlohmann::json_sax<json>& handler) {
    DepthLimit limit(handler);
    if (json::sax_parse(text, &limit, nlohmann::detail::input_format_t::json, true)) return {};
    return make_error(std::move(limit.error));
}

Result<StrictJson> parse_json_strict(std::string_view text, size_t located_depth) {
    StrictJson out;
    out.value = ZX_TRY(read_limited(text, &out, located_depth));
    return out;
}

namespace {

// Writes each event of the reader straight to text in the form of `json::dump()`. Numbers other
// than integers go through nlohmann's own serialiser, so that their notation is its own; strings
// are written by `json_append_string` with the same rules (the reader has already checked their
// UTF-8).
class CompactWriter : public nlohmann::json_sax<json> {
public:
    explicit CompactWriter(std::string& out)
        : m_out(out), m_numbers(nlohmann::detail::output_adapter<char>(out), ' ') {}

    bool null() override { return literal("null"); }
    bool boolean(bool value) override { return literal(value ? "true" : "false"); }
    bool number_integer(number_integer_t value) override { return literal(fmt::format_int(value).c_str()); }
    bool number_unsigned(number_unsigned_t value) override { return literal(fmt::format_int(value).c_str()); }
    bool number_float(number_float_t value, const string_t&) override {
        separate();
        m_numbers.dump(json(value), false, false, 0);
        return true;
    }
    bool string(string_t& value) override {
        separate();
        write_string(value);
        return true;
    }
    bool binary(binary_t&) override { return false; }  // never produced by the text reader
    bool start_object(std::size_t) override {
        if (!enter()) return false;
        separate();
        m_out.push_back('{');
        if (m_open_objects == m_keys.size()) m_keys.emplace_back();
        ++m_open_objects;
        return true;
    }
    bool key(string_t& name) override {
        if (!m_keys[m_open_objects - 1].insert(name)) {
            // A repeated key replaces the first one's value in place: the caller writes such a
            // document through a JSON value instead.
            repeated_key = true;
            return false;
        }
        separate();
        write_string(name);
        m_out.push_back(':');
        return true;
    }
    bool end_object() override {
        --m_depth;
        m_keys[--m_open_objects].clear();
        m_out.push_back('}');
        return true;
    }
    bool start_array(std::size_t) override {
        if (!enter()) return false;
        separate();
        m_out.push_back('[');
        return true;
    }
    bool end_array() override {
        --m_depth;
        m_out.push_back(']');
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error = e.what();
        return false;
    }

    bool repeated_key = false;
    std::string error;

private:
    // The keys of one open object. Objects are usually small, where a scan beats hashing; a
    // large one moves to a hash set so that reading stays linear.
    class KeySet {
    public:
        bool insert(const std::string& name) {
            if (m_many.empty()) {
                for (const auto& k : m_few)
                    if (k == name) return false;
                if (m_few.size() < kFew) {
                    m_few.push_back(name);
                    return true;
                }
                m_many.insert(m_few.begin(), m_few.end());
            }
            return m_many.insert(name).second;
        }
        void clear() {
            m_few.clear();
            m_many.clear();
        }

    private:
        static constexpr size_t kFew = 16;
        std::vector<std::string> m_few;
        std::unordered_set<std::string> m_many;
    };

    bool enter() {
        if (++m_depth <= kJsonMaxDepth) return true;
        error = too_deep_message();
        return false;
    }

    bool literal(const char* text) {
        separate();
        m_out.append(text);
        return true;
    }

    // A value or key that follows another one in its array or object gets a comma.
    void separate() {
        if (m_out.empty()) return;
        char last = m_out.back();
        if (last != '{' && last != '[' && last != ':') m_out.push_back(',');
    }

    void write_string(const std::string& s) { json_append_string(m_out, s); }

    std::string& m_out;
    nlohmann::detail::serializer<json> m_numbers;
    std::vector<KeySet> m_keys;  // one per open object, kept for reuse
    size_t m_open_objects = 0;
    size_t m_depth = 0;
};

}  // namespace

Result<JsonText> json_compact_text(std::string_view text) {
    JsonText out;
    // The compact form is rarely longer than the text it comes from.
    out.text.reserve(text.size());
    CompactWriter writer(out.text);
    if (json::sax_parse(text, &writer, nlohmann::detail::input_format_t::json, true)) return out;
    if (!writer.repeated_key) return make_error(std::move(writer.error));
    out.text.clear();
    out.text.shrink_to_fit();
    out.text = ZX_TRY(parse_json(text)).dump();
    return out;
}

Result<json> parse_json_no_duplicates(std::string_view text) {
    auto parsed = ZX_TRY(parse_json_strict(text));
    if (!parsed.first_duplicate.empty()) return make_error(fmt::format("duplicate field `{}`", parsed.first_duplicate));
    return std::move(parsed.value);
}

std::string json_type_description(const json& v) {
    switch (v.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::string:
        return fmt::format("string {}", v.dump());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", v.dump());
    case json::value_t::number_float:
        return fmt::format("floating point `{}`", v.dump());
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

}  // namespace zx
