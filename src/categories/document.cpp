/*
 * Turns JSON text into category records and the records back into text. To read, json_sax_read
 * feeds DocumentReader, which builds a tree and stops at a repeated record member; read_document
 * then walks the tree with small readers that move the strings out, so a tree is good for one
 * reading. Command arguments skip the first stage: from_argument copies the value and gives the
 * copy to the same record readers. Errors return as Result values and gather member names on the
 * way up. To write, write_document drives a Writer that appends to one string, and serialize
 * checks the Writer's error before releasing it.
 */
#include "categories/document.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

namespace zx {

namespace {

// The document is read into nlohmann's sorted JSON type: its objects insert in logarithmic time
// (a map of 10,000 overrides stays cheap to read) and "extra" keeps its members in byte order.
using SortedJson = nlohmann::json;

// ---- Reading the file ------------------------------------------------------------------------

// Where a JSON container sits in the document. Records reject a member written twice; maps and
// everything else keep the later value, as a plain JSON object would.
enum class Node {
    Document,
    OverrideMap,
    Override,
    Clean,
    RuleMap,
    RuleList,
    Rule,
    LiveLists,
    LiveList,
    Items,
    Item,
    // Children of Other are Other too, so a key repeated inside "extra", "order" or the stream
    // maps keeps its later value.
    Other
};

// The members of each record, where a repetition fails the document.
bool is_record_member(Node node, std::string_view key) {
    // These tables, the record readers and write_document spell the same member names, so a new
    // member has to be added to all three. One left out here is still read, but its repetition
    // passes and the later value wins.
    static constexpr std::array kDocument = {
        "version",         "live",  "movie",     "series",        "clean",
        "liveRenameRules", "order", "liveLists", "hiddenStreams", "liveStreamOrder"};
    static constexpr std::array kOverride = {"hidden", "customName"};
    static constexpr std::array kClean = {"autoMovies", "autoSeries", "autoEpisodes", "extraParen", "extraBare"};
    static constexpr std::array kRule = {"affix", "type"};
    static constexpr std::array kList = {"id", "name", "icon", "items", "protected"};
    static constexpr std::array kItem = {"streamId",           "name",         "streamIcon",
                                         "containerExtension", "epgChannelId", "extra"};
    // The tables hold C strings; comparing them with a string_view compares the text, not the
    // addresses.
    auto in = [key](const auto& names) { return std::find(names.begin(), names.end(), key) != names.end(); };
    switch (node) {
    case Node::Document:
        return in(kDocument);
    case Node::Override:
        return in(kOverride);
    case Node::Clean:
        return in(kClean);
    case Node::Rule:
        return in(kRule);
    case Node::LiveList:
        return in(kList);
    case Node::Item:
        return in(kItem);
    default:
        return false;
    }
}

// Gives the place of the value under `key` from the place of its parent. In {"live": {"12":
// {"hidden": true}}} the steps are Document, OverrideMap for "live", then Override for "12", where
// "hidden" counts as a record member. The value's type plays no part: a wrong one is refused
// later, by the record readers.
Node member_node(Node parent, std::string_view key) {
    switch (parent) {
    case Node::Document:
        if (key == kKindLive || key == kKindMovie || key == kKindSeries) return Node::OverrideMap;
        if (key == "clean") return Node::Clean;
        if (key == "liveRenameRules") return Node::RuleMap;
        if (key == "liveLists") return Node::LiveLists;
        return Node::Other;
    case Node::OverrideMap:
        return Node::Override;
    case Node::RuleMap:
        return Node::RuleList;
    case Node::LiveList:
        return key == "items" ? Node::Items : Node::Other;
    default:
        return Node::Other;
    }
}

// The counterpart for array elements, which have no key. The live lists use both functions in
// turn: an element of LiveLists is a LiveList, its "items" member is Items, and an element of that
// is an Item.
Node element_node(Node parent) {
    switch (parent) {
    case Node::RuleList:
        return Node::Rule;
    case Node::LiveLists:
        return Node::LiveList;
    case Node::Items:
        return Node::Item;
    default:
        return Node::Other;
    }
}

// Builds the value like nlohmann's own DOM reader, and knows where each object sits so that a
// record member written twice stops the reading.
class DocumentReader : public nlohmann::json_sax<SortedJson> {
public:
    bool null() override { return put(SortedJson(nullptr)); }
    bool boolean(bool v) override { return put(SortedJson(v)); }
    bool number_integer(number_integer_t v) override { return put(SortedJson(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(SortedJson(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(SortedJson(v)); }
    bool string(string_t& v) override { return put(SortedJson(std::move(v))); }
    // JSON text has no binary values. This stops the reading without setting a message.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(SortedJson::object()); }
    bool start_array(std::size_t) override { return open(SortedJson::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        Open& top = m_stack.back();
        // A repetition is caught at the key, before its value is read. With {"hidden": true,
        // "hidden": false} as an override, the second key is found in `seen` and fails with
        // "duplicate field `hidden`". `seen` takes known members alone, ten at most, so a linear
        // search is enough.
        if (is_record_member(top.node, name)) {
            if (std::find(top.seen.begin(), top.seen.end(), name) != top.seen.end()) {
                error = fmt::format("duplicate field `{}`", name);
                return false;
            }
            top.seen.push_back(name);
        }
        m_next = member_node(top.node, name);
        // operator[] creates the member as null, or finds the earlier one when a map key comes
        // again; the value that follows overwrites it whole, without merging. The pointer holds
        // until then, as nothing else is inserted into this object in between.
        m_slot = &(*top.value)[name];
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error = e.what();
        return false;
    }

    // Complete once the reading has succeeded; after a stop it holds the part built so far.
    SortedJson root;
    std::string error;

private:
    struct Open {
        // Points to `root` or a value inside it. Appending to an array may move its elements, but
        // the containers opened inside it have been popped by then, so no pointer still on the
        // stack is lost.
        SortedJson* value;
        Node node;
        std::vector<std::string> seen;  // record members met so far
    };

    // Stores a value where the reading stands (the root, the next array element or the slot set by
    // key()) and returns its address there, so that open() can fill a container in place.
    SortedJson* place(SortedJson&& v) {
        if (m_stack.empty()) {
            root = std::move(v);
            return &root;
        }
        SortedJson* parent = m_stack.back().value;
        if (parent->is_array()) {
            parent->push_back(std::move(v));
            return &parent->back();
        }
        *m_slot = std::move(v);
        return m_slot;
    }
    bool put(SortedJson&& v) {
        place(std::move(v));
        return true;
    }
    bool open(SortedJson&& v) {
        Node node = Node::Document;
        // Worked out before the push, while the top of the stack is still the parent. In an
        // object, m_next belongs to this value because key() has just set it; the root has no
        // parent and counts as Document.
        if (!m_stack.empty()) node = m_stack.back().value->is_array() ? element_node(m_stack.back().node) : m_next;
        SortedJson* at = place(std::move(v));
        m_stack.push_back(Open{at, node, {}});
        return true;
    }
    bool close() {
        m_stack.pop_back();
        return true;
    }

    std::vector<Open> m_stack;
    SortedJson* m_slot = nullptr;
    Node m_next = Node::Other;
};

// ---- Reading records ---------------------------------------------------------------------------

std::string describe(const SortedJson& v) {
    // Containers are answered first, so that the conversion below copies a scalar and not a whole
    // subtree.
    if (v.is_array()) return "sequence";
    if (v.is_object()) return "map";
    return json_type_description(json(v));
}

// `key` names the member; elements of a list are named by the list alone (key empty).
Error mismatch(std::string_view key, const SortedJson& v, std::string_view expected) {
    const std::string detail = fmt::format("invalid type: {}, expected {}", describe(v), expected);
    return make_error(key.empty() ? detail : fmt::format("`{}`: {}", key, detail));
}

// Puts one more name in front of the message, so the path grows as the error returns. With
// "hiddenStreams": {"5": [1, []]}, unsigned_value gives "invalid type: sequence, expected u64",
// read_list adds `5` and read_map adds `hiddenStreams`: "`hiddenStreams`: `5`: invalid type:
// sequence, expected u64".
Error within(std::string_view key, const Error& inner) {
    return make_error(fmt::format("`{}`: {}", key, inner.message));
}

Result<void> expect_object(const SortedJson& v) {
    if (!v.is_object()) return make_error(fmt::format("invalid type: {}, expected a map", describe(v)));
    return {};
}

// A null pointer means that the member is absent; a member written as JSON null gives a pointer to
// that null. read_bool takes its fallback for the first and fails for the second.
SortedJson* member(SortedJson& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Result<bool> read_bool(SortedJson& object, std::string_view key, bool fallback) {
    SortedJson* v = member(object, key);
    if (!v) return fallback;
    if (!v->is_boolean()) return mismatch(key, *v, "a boolean");
    return v->get<bool>();
}

Result<std::string> string_value(SortedJson& v, std::string_view key) {
    if (!v.is_string()) return mismatch(key, v, "a string");
    // Moves the text out and leaves the tree's string unspecified, so a second reading of the same
    // member would not give the text again.
    return std::move(v.get_ref<std::string&>());
}

Result<std::string> read_string(SortedJson& object, std::string_view key, bool required) {
    SortedJson* v = member(object, key);
    if (!v) {
        if (required) return make_error(fmt::format("missing field `{}`", key));
        return std::string();
    }
    return string_value(*v, key);
}

Result<std::optional<std::string>> read_optional_string(SortedJson& object, std::string_view key) {
    SortedJson* v = member(object, key);
    // Null counts as absent here, unlike in read_string, because Writer::optional_text writes an
    // absent text as null.
    if (!v || v->is_null()) return std::optional<std::string>();
    return std::optional<std::string>(ZX_TRY(string_value(*v, key)));
}

// Unsigned integers of the given width; a float, even a whole one, is not one.
template <typename T>
Result<T> unsigned_value(const SortedJson& v, std::string_view key) {
    const std::string expected = sizeof(T) == 8 ? "u64" : "u32";
    auto invalid = [&](auto n) {
        const std::string detail = fmt::format("invalid value: integer `{}`, expected {}", n, expected);
        return make_error(key.empty() ? detail : fmt::format("`{}`: {}", key, detail));
    };
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        // Matters for the 32-bit width, since no uint64_t exceeds its own maximum. A "version" of
        // 4294967296 is one too large and gives "`version`: invalid value: integer `4294967296`,
        // expected u32".
        if (u > std::numeric_limits<T>::max()) return invalid(u);
        return static_cast<T>(u);
    }
    // is_number_integer is true for unsigned numbers too, so this test has to come second. What
    // remains is held as signed, such as -1, and is reported as a bad value; a float falls through
    // and is reported as a bad type.
    if (v.is_number_integer()) return invalid(v.get<int64_t>());
    return mismatch(key, v, expected);
}

Result<uint64_t> read_u64(SortedJson& object, std::string_view key) {
    SortedJson* v = member(object, key);
    if (!v) return make_error(fmt::format("missing field `{}`", key));
    return unsigned_value<uint64_t>(*v, key);
}

// Reads the elements in order and gives up at the first failure, dropping those already read. A
// missing list is an empty one, but a null is refused because it is not a sequence.
template <typename T, typename Fn>
Result<std::vector<T>> read_list(SortedJson* v, std::string_view key, Fn element) {
    std::vector<T> out;
    if (!v) return out;
    if (!v->is_array()) return mismatch(key, *v, "a sequence");
    out.reserve(v->size());
    for (auto& item : *v) {
        auto r = element(item);
        if (!r) return within(key, r.take_error());
        out.push_back(std::move(r.value()));
    }
    return out;
}

// A map from text keys to values read by `element`; a missing member is an empty map.
template <typename T, typename Fn>
Result<TextMap<T>> read_map(SortedJson* v, std::string_view key, Fn element) {
    TextMap<T> out;
    if (!v) return out;
    if (!v->is_object()) return mismatch(key, *v, "a map");
    out.reserve(v->size());
    for (auto& [k, item] : v->items()) {
        // The key goes along so that a list stored under it can name itself in its errors.
        auto r = element(item, k);
        if (!r) return within(key, r.take_error());
        // Keys are unique within a JSON object, so emplace does not meet an existing entry.
        out.emplace(k, std::move(r.value()));
    }
    return out;
}

// Takes a reference because its callers hold a map value that exists; read_texts takes a pointer
// to allow for a missing member. Both give their elements an empty key, since read_list adds the
// name and it would otherwise appear twice.
Result<std::vector<uint64_t>> read_ids(SortedJson& v, std::string_view key) {
    return read_list<uint64_t>(&v, key, [](SortedJson& id) { return unsigned_value<uint64_t>(id, ""); });
}

Result<std::vector<std::string>> read_texts(SortedJson* v, std::string_view key) {
    return read_list<std::string>(v, key, [](SortedJson& s) { return string_value(s, ""); });
}

// An empty object is accepted and gives `hidden` false with an empty name.
Result<CategoryOverride> read_override(SortedJson& v) {
    ZX_TRY_VOID(expect_object(v));
    CategoryOverride o;
    o.hidden = ZX_TRY(read_bool(v, "hidden", false));
    o.custom_name = ZX_TRY(read_string(v, "customName", false));
    return o;
}

Result<CleanSettings> read_clean(SortedJson& v) {
    ZX_TRY_VOID(expect_object(v));
    CleanSettings c;
    c.auto_movies = ZX_TRY(read_bool(v, "autoMovies", false));
    c.auto_series = ZX_TRY(read_bool(v, "autoSeries", false));
    c.auto_episodes = ZX_TRY(read_bool(v, "autoEpisodes", false));
    c.extra_paren = ZX_TRY(read_texts(member(v, "extraParen"), "extraParen"));
    c.extra_bare = ZX_TRY(read_texts(member(v, "extraBare"), "extraBare"));
    return c;
}

// Both members are required, but any text passes as `type` here; check_rename_rules is what
// compares it with "prefix" and "suffix".
Result<RenameRule> read_rule(SortedJson& v) {
    ZX_TRY_VOID(expect_object(v));
    RenameRule r;
    r.affix = ZX_TRY(read_string(v, "affix", true));
    r.type = ZX_TRY(read_string(v, "type", true));
    return r;
}

Result<LiveListItem> read_item(SortedJson& v) {
    ZX_TRY_VOID(expect_object(v));
    LiveListItem item;
    item.stream_id = ZX_TRY(read_u64(v, "streamId"));
    item.name = ZX_TRY(read_string(v, "name", false));
    item.stream_icon = ZX_TRY(read_optional_string(v, "streamIcon"));
    item.container_extension = ZX_TRY(read_optional_string(v, "containerExtension"));
    item.epg_channel_id = ZX_TRY(read_optional_string(v, "epgChannelId"));
    // Kept as it stands, whatever its JSON type, and moved so that a large value is not copied.
    // When it is missing, the item keeps its default.
    if (SortedJson* extra = member(v, "extra")) item.extra = std::move(*extra);
    return item;
}

// `id` and `name` are required, the rest may be missing. An item without its id makes the whole
// document fail with "`liveLists`: `items`: missing field `streamId`".
Result<LiveList> read_list_record(SortedJson& v) {
    ZX_TRY_VOID(expect_object(v));
    LiveList list;
    list.id = ZX_TRY(read_u64(v, "id"));
    list.name = ZX_TRY(read_string(v, "name", true));
    list.icon = ZX_TRY(read_optional_string(v, "icon"));
    list.items = ZX_TRY(read_list<LiveListItem>(member(v, "items"), "items", read_item));
    list.is_protected = ZX_TRY(read_bool(v, "protected", false));
    return list;
}

// Members are read in a fixed order, so of several errors the first in this order is reported, not
// the first in the text. The version's value and the sizes are not judged here;
// categories_check_document does that.
Result<CategoriesData> read_document(SortedJson& v) {
    ZX_TRY_VOID(expect_object(v));
    CategoriesData d;
    if (SortedJson* version = member(v, "version")) d.version = ZX_TRY(unsigned_value<uint32_t>(*version, "version"));
    auto overrides = [](SortedJson* m, std::string_view kind) {
        return read_map<CategoryOverride>(m, kind, [](SortedJson& o, const std::string&) { return read_override(o); });
    };
    d.live = ZX_TRY(overrides(member(v, kKindLive), kKindLive));
    d.movie = ZX_TRY(overrides(member(v, kKindMovie), kKindMovie));
    d.series = ZX_TRY(overrides(member(v, kKindSeries), kKindSeries));
    // read_clean also serves command arguments, where there is no enclosing member, so the name
    // "clean" is added here instead of inside it.
    if (SortedJson* clean = member(v, "clean")) {
        auto c = read_clean(*clean);
        if (!c) return within("clean", c.take_error());
        d.clean = std::move(c.value());
    }
    // The category id `k` serves as the list's name: a rule without an affix in category 12 gives
    // "`liveRenameRules`: `12`: missing field `affix`".
    d.live_rename_rules = ZX_TRY(read_map<std::vector<RenameRule>>(
        member(v, "liveRenameRules"), "liveRenameRules",
        [](SortedJson& rules, const std::string& k) { return read_list<RenameRule>(&rules, k, read_rule); }));
    d.order = ZX_TRY(read_map<std::vector<std::string>>(
        member(v, "order"), "order", [](SortedJson& ids, const std::string& k) { return read_texts(&ids, k); }));
    d.live_lists = ZX_TRY(read_list<LiveList>(member(v, "liveLists"), "liveLists", read_list_record));
    auto id_map = [&v](std::string_view key) {
        return read_map<std::vector<uint64_t>>(member(v, key), key,
                                               [](SortedJson& ids, const std::string& k) { return read_ids(ids, k); });
    };
    d.hidden_streams = ZX_TRY(id_map("hiddenStreams"));
    d.live_stream_order = ZX_TRY(id_map("liveStreamOrder"));
    return d;
}

// ---- Writing -----------------------------------------------------------------------------------

// The levels of arrays and objects that `v` opens (0 for a scalar). The values come from the
// JSON readers, which stop at `kJsonMaxDepth` levels, so the recursion is bounded.
size_t json_depth(const SortedJson& v) {
    // An empty array gives 1 and {"a": [1]} gives 2.
    if (!v.is_structured()) return 0;
    size_t inner = 0;
    for (const auto& element : v) inner = std::max(inner, json_depth(element));
    return inner + 1;
}

// Writes members and elements with the separators and indentation of the file form (or none, for
// the compact form), so that the large document never exists as a JSON value.
class Writer {
public:
    Writer(std::string& out, bool pretty) : m_out(out), m_pretty(pretty) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // Writes the separator as well, so the member's value must follow directly. In an array
    // element() has that part: without a call before each item, the comma would be missing.
    void key(std::string_view name) {
        next();
        json_append_string(m_out, name);
        m_out += m_pretty ? ": " : ":";
    }
    void element() { next(); }
    void text(std::string_view s) { json_append_string(m_out, s); }
    void optional_text(const std::optional<std::string>& s) { s ? text(*s) : null(); }
    void boolean(bool b) { m_out += b ? "true" : "false"; }
    void number(uint64_t n) { m_out += fmt::format_int(n).c_str(); }
    void null() { m_out += "null"; }
    // A free JSON value (a live-list item's "extra"), written without white space in both forms:
    // indenting each of its lines to the document's depth could make the file many times larger
    // than what the pages handed over (a value of nested empty arrays grows about sixty-fold),
    // past the size the reader takes. One that would nest the file deeper than the reader's
    // limit is refused, since the file could not be read back.
    void value(const SortedJson& v) {
        // m_first.size() is the number of open containers. An "extra" is written with five open
        // (the document, "liveLists", the list, "items" and the item), so it may itself open up to
        // kJsonMaxDepth - 5 levels.
        if (m_first.size() + json_depth(v) > kJsonMaxDepth) {
            if (m_error.empty())
                m_error = fmt::format("{} dépasserait {} niveaux d'imbrication : modification refusée",
                                      kCategoriesFileName, kJsonMaxDepth);
            // The null keeps the text well formed while the writing goes on; the first refusal's
            // message stays in m_error.
            m_out += "null";
            return;
        }
        // -1 asks for no line breaks, false leaves non-ASCII characters unescaped, and strict
        // throws on bytes that are not UTF-8, which serialize catches.
        m_out += v.dump(-1, ' ', false, SortedJson::error_handler_t::strict);
    }
    // Set when a value was refused; the text written is then not to be used.
    const std::string& error() const { return m_error; }

private:
    void open(char c) {
        m_out.push_back(c);
        m_first.push_back(true);
    }
    void close(char c) {
        const bool empty = m_first.back();
        // Popped before the line break, so that the closing sign is indented like the line that
        // opened the container. An empty container gets no line break and stays {} or [].
        m_first.pop_back();
        if (!empty && m_pretty) newline();
        m_out.push_back(c);
    }
    void next() {
        // The comma goes before an item rather than after it, so the last one has none. In the
        // file form the document's first key is a line break, two spaces and "version"; the second
        // key starts with the comma.
        if (!m_first.back()) m_out.push_back(',');
        m_first.back() = false;
        if (m_pretty) newline();
    }
    void newline() {
        m_out.push_back('\n');
        m_out.append(m_first.size() * 2, ' ');
    }

    std::string& m_out;
    bool m_pretty;
    std::vector<bool> m_first;  // per open container: nothing written in it yet
    std::string m_error;
};

// Collects pointers instead of copying entries; they hold as long as the map is not changed. Keys
// compare as text, so "10" comes before "9".
template <typename V>
std::vector<const typename TextMap<V>::value_type*> sorted_entries(const TextMap<V>& map) {
    std::vector<const typename TextMap<V>::value_type*> out;
    out.reserve(map.size());
    for (const auto& entry : map) out.push_back(&entry);
    std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    return out;
}

// `write_value` has to write exactly one value, since key() has already put the separator in front
// of it.
template <typename V, typename Fn>
void write_map(Writer& w, const TextMap<V>& map, Fn write_value) {
    w.begin_object();
    for (const auto* entry : sorted_entries(map)) {
        w.key(entry->first);
        write_value(entry->second);
    }
    w.end_object();
}

template <typename T, typename Fn>
void write_array(Writer& w, const std::vector<T>& items, Fn write_item) {
    w.begin_array();
    for (const auto& item : items) {
        w.element();
        write_item(item);
    }
    w.end_array();
}

// Members are written even when empty or at their default. Their order here is the order in the
// file, so moving a block changes the bytes of a saved document though not its meaning.
void write_document(Writer& w, const CategoriesData& d) {
    auto write_texts = [&w](const std::vector<std::string>& texts) {
        write_array(w, texts, [&w](const std::string& s) { w.text(s); });
    };
    auto write_ids = [&w](const std::vector<uint64_t>& ids) {
        write_array(w, ids, [&w](uint64_t id) { w.number(id); });
    };
    auto write_overrides = [&w](const OverrideMap& map) {
        write_map(w, map, [&w](const CategoryOverride& o) {
            w.begin_object();
            w.key("hidden");
            w.boolean(o.hidden);
            w.key("customName");
            w.text(o.custom_name);
            w.end_object();
        });
    };

    w.begin_object();
    w.key("version");
    w.number(d.version);
    w.key(kKindLive);
    write_overrides(d.live);
    w.key(kKindMovie);
    write_overrides(d.movie);
    w.key(kKindSeries);
    write_overrides(d.series);

    w.key("clean");
    w.begin_object();
    w.key("autoMovies");
    w.boolean(d.clean.auto_movies);
    w.key("autoSeries");
    w.boolean(d.clean.auto_series);
    w.key("autoEpisodes");
    w.boolean(d.clean.auto_episodes);
    w.key("extraParen");
    write_texts(d.clean.extra_paren);
    w.key("extraBare");
    write_texts(d.clean.extra_bare);
    w.end_object();

    w.key("liveRenameRules");
    write_map(w, d.live_rename_rules, [&w](const std::vector<RenameRule>& rules) {
        write_array(w, rules, [&w](const RenameRule& r) {
            w.begin_object();
            w.key("affix");
            w.text(r.affix);
            w.key("type");
            w.text(r.type);
            w.end_object();
        });
    });
    w.key("order");
    write_map(w, d.order, write_texts);

    w.key("liveLists");
    write_array(w, d.live_lists, [&](const LiveList& list) {
        w.begin_object();
        w.key("id");
        w.number(list.id);
        w.key("name");
        w.text(list.name);
        w.key("icon");
        w.optional_text(list.icon);
        w.key("items");
        write_array(w, list.items, [&w](const LiveListItem& item) {
            w.begin_object();
            w.key("streamId");
            w.number(item.stream_id);
            w.key("name");
            w.text(item.name);
            w.key("streamIcon");
            w.optional_text(item.stream_icon);
            w.key("containerExtension");
            w.optional_text(item.container_extension);
            w.key("epgChannelId");
            w.optional_text(item.epg_channel_id);
            w.key("extra");
            w.value(item.extra);
            w.end_object();
        });
        w.key("protected");
        w.boolean(list.is_protected);
        w.end_object();
    });

    w.key("hiddenStreams");
    write_map(w, d.hidden_streams, write_ids);
    w.key("liveStreamOrder");
    write_map(w, d.live_stream_order, write_ids);
    w.end_object();
}

Result<std::string> serialize(const CategoriesData& data, bool pretty) {
    std::string out;
    Writer w(out, pretty);
    // Turns the exception that dump() throws into an error Result, so that callers have one way to
    // learn of a failure.
    try {
        write_document(w, data);
    } catch (const SortedJson::exception& e) {
        return make_error(fmt::format("Sérialisation : {}", e.what()));
    }
    // Looked at after the writing, because a refused value does not interrupt it. The finished
    // text is then dropped.
    if (!w.error().empty()) return make_error(w.error());
    return out;
}

// Records given as command arguments arrive in the program's ordered JSON type; reading them
// through the sorted one keeps one reader for both.
template <typename T>
Result<T> from_argument(const json& value, Result<T> (*read)(SortedJson&)) {
    // The readers move strings out of what they are given, so they get a copy and the caller's
    // argument stays whole. The parentheses matter: with braces, nlohmann's initializer-list
    // constructor could wrap the value in a one-element array.
    SortedJson copy(value);
    return read(copy);
}

}  // namespace

Result<CategoriesData> categories_parse(std::string_view text) {
    DocumentReader reader;
    auto parsed = json_sax_read<SortedJson>(text, reader);
    if (!parsed) {
        // A text from json_sax_read itself comes first, then the reader's own (a syntax error or a
        // repeated member). "invalid JSON" is left for a stop where both are empty.
        if (!reader.error.empty() && parsed.error().empty()) return make_error(reader.error);
        return make_error(parsed.error().empty() ? std::string("invalid JSON") : parsed.error());
    }
    return read_document(reader.root);
}

// Arguments arrive already parsed, so a member written twice can no longer be seen on this path;
// types and required members are checked as for the file.
Result<CategoriesData> categories_from_json(const json& value) { return from_argument(value, read_document); }
Result<CategoryOverride> category_override_from_json(const json& value) { return from_argument(value, read_override); }
Result<CleanSettings> clean_settings_from_json(const json& value) { return from_argument(value, read_clean); }
Result<RenameRule> rename_rule_from_json(const json& value) { return from_argument(value, read_rule); }
Result<LiveListItem> live_list_item_from_json(const json& value) { return from_argument(value, read_item); }

Result<std::string> categories_serialize_pretty(const CategoriesData& data) { return serialize(data, true); }

Result<JsonText> categories_serialize_compact(const CategoriesData& data) {
    return JsonText{ZX_TRY(serialize(data, false))};
}

}  // namespace zx
