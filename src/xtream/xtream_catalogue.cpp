/*
 * Builds the provider's catalogue requests and reads their answers. Category lists take a strict
 * path: the action is added to the login URL, the request is sent, and the body is streamed
 * through an event reader that yields typed records or refuses the list. Every other request is
 * first described as an XtreamCall, a query with its two error contexts, and then sent by one of
 * two generic functions that return a JSON value or JsonText. A caller can therefore build a call
 * separately and choose how its answer is delivered.
 */
#include "xtream/xtream_catalogue.h"

#include <fmt/format.h>

#include <set>

namespace zx {

namespace {

// Reads a category list straight from the parser's events into records, without building the
// document first: a provider's category answer is read once and never needed as a whole.
class CategoryListReader final : public nlohmann::json_sax<json> {
public:
    // After a failure this may hold the records finished before it, so it is taken only when the
    // whole reading succeeded.
    std::vector<Category> categories;
    // Stays empty unless this reader refused something, which lets the caller tell a wrong shape
    // from a failure reported by the JSON reader.
    std::string error;

    // Scalars are wrapped in a json value so that one path can place them or name their type in an
    // error.
    bool null() override { return scalar(json(nullptr)); }
    bool boolean(bool v) override { return scalar(json(v)); }
    bool number_integer(number_integer_t v) override { return scalar(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
    bool string(string_t& v) override { return scalar(json(std::move(v))); }
    bool binary(binary_t&) override { return fail("invalid type: bytes, expected a string"); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (m_skip > 0) return true;
        if (!m_capture.empty()) {
            // The name waits here until its value is complete; for a nested value that is only at
            // its closing bracket.
            m_capture_keys.back() = k;
            return true;
        }
        // Unknown names count too: two `x` keys in one record refuse the whole list. Keys inside
        // an ignored or captured value return earlier and are not checked.
        if (!m_seen.insert(k).second) return fail(fmt::format("duplicate field `{}`", k));
        if (k == "category_id")
            m_field = Field::Id;
        else if (k == "category_name")
            m_field = Field::Name;
        else if (k == "parent_id")
            m_field = Field::Parent;
        else
            m_field = Field::Ignored;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;  // never called: the depth-limited reading reports invalid JSON itself
    }

private:
    // Top waits for the outer array, List for the next record, and Object or Tuple is inside one.
    // Reading [{...}] goes Top, List, Object, List, Done.
    enum class Mode { Top, List, Object, Tuple, Done };
    enum class Field { Id, Name, Parent, Ignored };

    // Keeps the first message; the false it returns tells the parser to stop.
    bool fail(std::string message) {
        if (error.empty()) error = std::move(message);
        return false;
    }

    static std::string describe_compound(bool object) { return object ? "map" : "sequence"; }

    // Skipping is tested before capturing, and capturing before the mode, because m_mode still
    // describes the enclosing record while a nested value is being read.
    bool scalar(json v) {
        if (m_skip > 0) return true;
        if (!m_capture.empty()) return captured(std::move(v));
        switch (m_mode) {
        case Mode::Top:
            return fail(fmt::format("invalid type: {}, expected a sequence", json_type_description(v)));
        case Mode::List:
            return fail(fmt::format("invalid type: {}, expected struct Category", json_type_description(v)));
        case Mode::Object:
            return assign(m_field, std::move(v));
        case Mode::Tuple:
            return assign_position(std::move(v));
        case Mode::Done:
            return true;
        }
        return true;
    }

    bool open(bool object) {
        if (m_skip > 0) {
            // Only depth matters here: for an ignored {"y":[1]} the count goes 1, 2, 1, 0, and
            // reading resumes after the last bracket.
            ++m_skip;
            return true;
        }
        if (!m_capture.empty()) {
            // A nested container is built apart and attached to its parent when it closes. The two
            // vectors grow and shrink together; an array's key entry is unused.
            m_capture.push_back(object ? json::object() : json::array());
            m_capture_keys.emplace_back();
            return true;
        }
        switch (m_mode) {
        case Mode::Top:
            if (object) return fail("invalid type: map, expected a sequence");
            m_mode = Mode::List;
            return true;
        case Mode::List:
            // The previous record was moved out and its flags are still set, so all per-record
            // state starts afresh here. Without it, a missing id could pass on the last record's
            // flag.
            m_current = Category{};
            m_has_id = m_has_name = false;
            m_seen.clear();
            m_position = 0;
            m_mode = object ? Mode::Object : Mode::Tuple;
            return true;
        case Mode::Object:
            return open_value(m_field, object);
        case Mode::Tuple: {
            // The field is taken before the position advances, since position_field() describes
            // the element now arriving.
            Field f = position_field();
            ++m_position;
            if (m_position > 3) return fail("invalid length 4, expected 2 or 3 elements");
            return open_value(f, object);
        }
        case Mode::Done:
            return true;
        }
        return true;
    }

    // Handles an object or array found where a field's value belongs: text fields refuse it,
    // parent_id starts a capture, and an unknown field starts a skip.
    bool open_value(Field field, bool object) {
        switch (field) {
        case Field::Id:
        case Field::Name:
            return fail(fmt::format("invalid type: {}, expected a string", describe_compound(object)));
        case Field::Parent:
            m_capture.push_back(object ? json::object() : json::array());
            m_capture_keys.emplace_back();
            return true;
        case Field::Ignored:
            m_skip = 1;
            return true;
        }
        return true;
    }

    // One function serves both bracket kinds, because the parser has already matched them and the
    // state tells what is ending.
    bool close() {
        if (m_skip > 0) {
            --m_skip;
            return true;
        }
        if (!m_capture.empty()) {
            // For a parent_id of {"a":[1,2]}, the first close takes the array off and stores it
            // under "a"; the second empties the stack and assigns the finished object to the
            // record.
            json done = std::move(m_capture.back());
            m_capture.pop_back();
            m_capture_keys.pop_back();
            if (m_capture.empty()) return assign(Field::Parent, std::move(done));
            return captured(std::move(done));
        }
        switch (m_mode) {
        case Mode::Object:
        case Mode::Tuple:
            // Only id and name are required; a record without parent_id keeps that field's
            // default. The tuple ["5"] fails here on the missing `category_name`.
            if (!m_has_id) return fail("missing field `category_id`");
            if (!m_has_name) return fail("missing field `category_name`");
            categories.push_back(std::move(m_current));
            m_mode = Mode::List;
            return true;
        case Mode::List:
            m_mode = Mode::Done;
            return true;
        default:
            return true;
        }
    }

    bool captured(json v) {
        json& top = m_capture.back();
        if (top.is_array())
            top.push_back(std::move(v));
        else
            top[m_capture_keys.back()] = std::move(v);
        return true;
    }

    // Tuple order is id, name, parent: ["5","News"] is a full record. Positions past the third
    // also map to Parent, so callers must check the length before using the result.
    Field position_field() const { return m_position == 0 ? Field::Id : m_position == 1 ? Field::Name : Field::Parent; }

    bool assign_position(json v) {
        Field f = position_field();
        ++m_position;
        if (m_position > 3) return fail("invalid length 4, expected 2 or 3 elements");
        return assign(f, std::move(v));
    }

    bool assign(Field field, json v) {
        switch (field) {
        case Field::Id:
        case Field::Name:
            // Nothing is converted: a category_id of "5" passes, while the number 5 refuses the
            // whole list.
            if (!v.is_string())
                return fail(fmt::format("invalid type: {}, expected a string", json_type_description(v)));
            if (field == Field::Id) {
                m_current.category_id = v.get<std::string>();
                m_has_id = true;
            } else {
                m_current.category_name = v.get<std::string>();
                m_has_name = true;
            }
            return true;
        case Field::Parent:
            // Any JSON type is accepted and kept as it came, be it a number, text, null or a
            // captured container.
            m_current.parent_id = std::move(v);
            return true;
        case Field::Ignored:
            return true;
        }
        return true;
    }

    Mode m_mode = Mode::Top;
    Field m_field = Field::Ignored;
    Category m_current;
    bool m_has_id = false;
    bool m_has_name = false;
    int m_position = 0;
    std::set<std::string> m_seen;
    int m_skip = 0;                           // depth inside an ignored value
    std::vector<json> m_capture;              // a parent_id value being built
    std::vector<std::string> m_capture_keys;  // pending key of each open object in m_capture
};

// The action is appended with `&`, so the login URL must already carry a query. It is not encoded
// here; the callers pass fixed names.
Result<std::vector<Category>> call_categories(const XtreamCredentials& creds, std::string_view action,
                                              std::string_view parse_context, const XtreamCallOptions& options) {
    auto url = fmt::format("{}&action={}", xtream_player_api_url(creds), action);
    auto response = ZX_TRY(xtream_send(url, "Erreur réseau", options));
    return xtream_read_categories(std::move(response), parse_context);
}

// Without a category the filter is left out altogether; a present but empty one still adds
// `&category_id=`. With "12", live streams give `&action=get_live_streams&category_id=12`.
std::string category_filter(std::string_view action, const std::optional<std::string>& category_id) {
    std::string query = fmt::format("&action={}", action);
    // The id is text from outside, so it is encoded to keep a character such as `&` from starting
    // another parameter.
    if (category_id) query += "&category_id=" + xtream_percent_encode(*category_id);
    return query;
}

}  // namespace

Result<std::vector<Category>> xtream_parse_categories(std::string_view text) {
    CategoryListReader reader;
    auto read = json_read_events(text, reader);
    if (read.ok()) return std::move(reader.categories);
    // The reader's own message goes first because it names the field or type refused; the JSON
    // reader's message is next, and the fixed text covers the case where both are empty.
    if (!reader.error.empty()) return make_error(std::move(reader.error));
    if (!read.error().empty()) return make_error(xtream_json_reader_message(read.error()));
    return make_error("invalid category list");
}

// Writes all three keys for each record, with parent_id in the JSON type it was read with; an
// empty list gives [].
json xtream_categories_json(const std::vector<Category>& categories) {
    json out = json::array();
    for (const auto& c : categories) {
        json item = json::object();
        item["category_id"] = c.category_id;
        item["category_name"] = c.category_name;
        item["parent_id"] = c.parent_id;
        out.push_back(std::move(item));
    }
    return out;
}

std::string xtream_categories_serialize(const std::vector<Category>& categories) {
    return xtream_categories_json(categories).dump();
}

// Takes its pairs by value so the strings can be moved into the result. Unlike
// xtream_categories_json, it writes no parent_id key.
json xtream_categories_to_json(std::vector<std::pair<std::string, std::string>> categories) {
    json out = json::array();
    for (auto& [id, name] : categories) {
        json item = json::object();
        item["category_id"] = std::move(id);
        item["category_name"] = std::move(name);
        out.push_back(std::move(item));
    }
    return out;
}

Result<std::vector<Category>> xtream_read_categories(XtreamResponse response, std::string_view context) {
    std::string text = ZX_TRY(xtream_body_text(std::move(response), context));
    auto parsed = xtream_parse_categories(text);
    // The body text is kept until here because the failure message is built from it as well as
    // from the parse error.
    if (!parsed) return make_error(xtream_parse_failure(text, context, parsed.error()));
    return std::move(parsed.value());
}

Result<std::vector<Category>> xtream_fetch_live_categories(XtreamCredentials creds, const XtreamCallOptions& options) {
    return call_categories(creds, "get_live_categories", "Parsing catégories", options);
}

Result<std::vector<Category>> xtream_fetch_vod_categories(XtreamCredentials creds, const XtreamCallOptions& options) {
    return call_categories(creds, "get_vod_categories", "Parsing catégories VOD", options);
}

Result<std::vector<Category>> xtream_fetch_series_categories(XtreamCredentials creds,
                                                             const XtreamCallOptions& options) {
    return call_categories(creds, "get_series_categories", "Parsing catégories séries", options);
}

// This and the builders below send nothing; they pair a query with the labels used for a network
// failure and for an unreadable answer.
XtreamCall xtream_live_streams_call(const std::optional<std::string>& category_id) {
    return {category_filter("get_live_streams", category_id), "Erreur réseau", "Parsing streams"};
}

XtreamCall xtream_vod_streams_call(const std::optional<std::string>& category_id) {
    return {category_filter("get_vod_streams", category_id), "Erreur réseau", "Parsing VOD"};
}

XtreamCall xtream_series_call(const std::optional<std::string>& category_id) {
    return {category_filter("get_series", category_id), "Erreur réseau", "Parsing séries"};
}

XtreamCall xtream_vod_info_call(int64_t vod_id) {
    return {fmt::format("&action=get_vod_info&vod_id={}", vod_id), "Erreur réseau", "Parsing détails film"};
}

XtreamCall xtream_series_info_call(int64_t series_id) {
    return {fmt::format("&action=get_series_info&series_id={}", series_id), "Erreur réseau", "Parsing détails série"};
}

// The empty query leaves the login URL as it is, with no action.
XtreamCall xtream_login_call() { return {"", "Serveur injoignable", "Réponse invalide"}; }

XtreamCall xtream_short_epg_call(int64_t stream_id, uint32_t limit) {
    return {fmt::format("&action=get_short_epg&stream_id={}&limit={}", stream_id, limit), "Erreur réseau",
            "Parsing EPG"};
}

// The query is appended as it stands, so it must start with `&` or be empty, as the builders above
// ensure.
Result<json> xtream_fetch_json(const XtreamCredentials& creds, const XtreamCall& call,
                               const XtreamCallOptions& options) {
    return xtream_call_json(xtream_player_api_url(creds) + call.query, call.network_context, call.parse_context,
                            options);
}

// Sends the same request as xtream_fetch_json, for callers that want the answer as JsonText
// instead of a json value.
Result<JsonText> xtream_fetch_json_text(const XtreamCredentials& creds, const XtreamCall& call,
                                        const XtreamCallOptions& options) {
    return xtream_call_json_text(xtream_player_api_url(creds) + call.query, call.network_context, call.parse_context,
                                 options);
}

// This and the fetchers below join one builder to xtream_fetch_json; a query or label is changed
// in the builder, which also serves callers that use it directly.
Result<json> xtream_fetch_live_streams(XtreamCredentials creds, std::optional<std::string> category_id,
                                       const XtreamCallOptions& options) {
    return xtream_fetch_json(creds, xtream_live_streams_call(category_id), options);
}

Result<json> xtream_fetch_vod_streams(XtreamCredentials creds, std::optional<std::string> category_id,
                                      const XtreamCallOptions& options) {
    return xtream_fetch_json(creds, xtream_vod_streams_call(category_id), options);
}

Result<json> xtream_fetch_series(XtreamCredentials creds, std::optional<std::string> category_id,
                                 const XtreamCallOptions& options) {
    return xtream_fetch_json(creds, xtream_series_call(category_id), options);
}

Result<json> xtream_fetch_vod_info(XtreamCredentials creds, int64_t vod_id, const XtreamCallOptions& options) {
    return xtream_fetch_json(creds, xtream_vod_info_call(vod_id), options);
}

Result<json> xtream_fetch_series_info(XtreamCredentials creds, int64_t series_id, const XtreamCallOptions& options) {
    return xtream_fetch_json(creds, xtream_series_info_call(series_id), options);
}

Result<json> xtream_fetch_login(XtreamCredentials creds, const XtreamCallOptions& options) {
    return xtream_fetch_json(creds, xtream_login_call(), options);
}

// The limit goes to the provider as part of the query; the answer is not cut to that length here.
Result<json> xtream_fetch_short_epg(XtreamCredentials creds, int64_t stream_id, uint32_t limit,
                                    const XtreamCallOptions& options) {
    return xtream_fetch_json(creds, xtream_short_epg_call(stream_id, limit), options);
}

}  // namespace zx
