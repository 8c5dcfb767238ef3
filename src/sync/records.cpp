/*
 * Converts the synchronised records between their structs and JSON. Writing goes through the
 * write_members overloads, which put members into an object that is already open. Reading checks
 * that the value is an object, takes each member through Members and calls finish() last. A
 * failure travels up as an error message, and the list readers stop at the first bad element. Both
 * directions spell out the member names, so renaming or adding a member means changing the writer
 * and the reader together.
 */
#include "sync/records.h"

#include <fmt/format.h>

#include <limits>

namespace zx {

namespace {

// Reads the members of one object in the record's own order. Type and range errors end the read
// at once; a missing required member is remembered (the first in table order) and reported once
// every member has been looked at, as a reader that walks the object to its end would.
class Members {
public:
    explicit Members(const json& object) : m_object(object) {}

    // Passing the third argument selects the take() for plain values; the two-argument calls
    // select the one for optionals.
    Result<void> string(const char* key, std::string& out) { return take(key, out, true); }
    Result<void> string(const char* key, std::optional<std::string>& out) { return take(key, out); }
    Result<void> integer(const char* key, int64_t& out) { return take(key, out, true); }
    Result<void> integer(const char* key, std::optional<int64_t>& out) { return take(key, out); }
    Result<void> integer(const char* key, int32_t& out) { return take(key, out, true); }
    Result<void> integer(const char* key, std::optional<int32_t>& out) { return take(key, out); }
    Result<void> boolean(const char* key, bool& out) { return take(key, out, true); }
    // A member that may be missing but not null ("dirty" of the store's records).
    Result<void> boolean_or_false(const char* key, bool& out) {
        // take() leaves its target alone when the member is missing, so the default has to be set
        // first. A null is present but not a boolean, and fails.
        out = false;
        return take(key, out, false);
    }

    // Has to be called after the last member: until then a missing required member has only been
    // noted, and the reads themselves have returned success.
    Result<void> finish() const {
        if (m_missing) return make_error(fmt::format("missing field `{}`", m_missing));
        return {};
    }

private:
    // For plain values. A missing member leaves `out` as it was and still returns success, so the
    // caller may use the record only after finish() has succeeded.
    template <typename T>
    Result<void> take(const char* key, T& out, bool required) {
        auto it = m_object.find(key);
        if (it == m_object.end()) {
            // Keeps only the pointer to the first missing key, so keys must outlive the reader;
            // the callers pass string literals.
            if (required && !m_missing) m_missing = key;
            return {};
        }
        auto value = convert<T>(*it);
        if (!value) return make_error(fmt::format("`{}`: {}", key, value.error()));
        out = std::move(value.value());
        return {};
    }

    // For optional values, where a missing member and a null mean the same: no value. A member of
    // the wrong type is still an error, not treated as absent.
    template <typename T>
    Result<void> take(const char* key, std::optional<T>& out) {
        auto it = m_object.find(key);
        // Cleared before the lookup, so an earlier value cannot survive a missing or null member.
        out.reset();
        if (it == m_object.end() || it->is_null()) return {};
        auto value = convert<T>(*it);
        if (!value) return make_error(fmt::format("`{}`: {}", key, value.error()));
        out = std::move(value.value());
        return {};
    }

    static Error invalid_type(const json& v, const char* expected) {
        return make_error(fmt::format("invalid type: {}, expected {}", json_type_description(v), expected));
    }

    // Converts strictly, with no coercion between types: "5" is not an integer and 1 is not a
    // boolean. The branch is picked at compile time, and the last one serves both int32_t and
    // int64_t.
    template <typename T>
    static Result<T> convert(const json& v) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (!v.is_string()) return invalid_type(v, "a string");
            return v.get<std::string>();
        } else if constexpr (std::is_same_v<T, bool>) {
            if (!v.is_boolean()) return invalid_type(v, "a boolean");
            return v.get<bool>();
        } else {
            constexpr const char* name = sizeof(T) == 8 ? "i64" : "i32";
            // Floating-point numbers stop here, even whole ones such as 3.0.
            if (!v.is_number_integer()) return invalid_type(v, name);
            // Unsigned values are checked apart, since one above the int64_t maximum would turn
            // negative if read as int64_t. For an i32 member, 3000000000 exceeds 2147483647 and is
            // refused here.
            if (v.is_number_unsigned()) {
                if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                    return make_error(fmt::format("invalid value: integer `{}`, expected {}", v.dump(), name));
                return static_cast<T>(v.get<uint64_t>());
            }
            const int64_t n = v.get<int64_t>();
            // Reached by signed values, mainly negative ones; -3000000000 is refused for i32 but
            // accepted for i64.
            if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
                return make_error(fmt::format("invalid value: integer `{}`, expected {}", n, name));
            return static_cast<T>(n);
        }
    }

    const json& m_object;
    const char* m_missing = nullptr;
};

// Runs before any member lookup, so that an array or a number is reported as the wrong type and
// not as an object with a missing field.
Result<void> require_object(const json& v, const char* type) {
    if (v.is_object()) return {};
    return make_error(fmt::format("invalid type: {}, expected struct {}", json_type_description(v), type));
}

// An empty optional is written by leaving the member out, never as null; the readers accept both
// forms as no value.
void optional_string(JsonWriter& w, const char* key, const std::optional<std::string>& v) {
    if (!v) return;
    w.key(key);
    w.string(*v);
}

template <typename Int>
void optional_integer(JsonWriter& w, const char* key, const std::optional<Int>& v) {
    if (!v) return;
    w.key(key);
    w.integer(*v);
}

void string_member(JsonWriter& w, const char* key, const std::string& v) {
    w.key(key);
    w.string(v);
}

void integer_member(JsonWriter& w, const char* key, int64_t v) {
    w.key(key);
    w.integer(v);
}

void boolean_member(JsonWriter& w, const char* key, bool v) {
    w.key(key);
    w.boolean(v);
}

// All or nothing: one bad element fails the whole list, and the elements read before it are
// dropped. An empty array gives an empty list.
template <typename Record, typename Reader>
Result<std::vector<Record>> read_list(const json& v, Reader read) {
    if (!v.is_array())
        return make_error(fmt::format("invalid type: {}, expected a sequence", json_type_description(v)));
    std::vector<Record> out;
    out.reserve(v.size());
    for (const json& item : v) out.push_back(ZX_TRY(read(item)));
    return out;
}

}  // namespace

// Writes members only, without braces, so the caller must have opened an object and must close it.
// The order of these calls is the order in the text. The "dirty" flag that read_media_state can
// read is not written here.
void write_members(JsonWriter& w, const MediaStateDto& r) {
    string_member(w, "media_id", r.media_id);
    string_member(w, "kind", r.kind);
    integer_member(w, "position_ms", r.position_ms);
    integer_member(w, "duration_ms", r.duration_ms);
    boolean_member(w, "completed", r.completed);
    optional_string(w, "series_id", r.series_id);
    optional_integer(w, "season_num", r.season_num);
    optional_integer(w, "episode_num", r.episode_num);
    optional_string(w, "title_hint", r.title_hint);
    optional_integer(w, "year_hint", r.year_hint);
    integer_member(w, "last_played_at", r.last_played_at);
    integer_member(w, "updated_at", r.updated_at);
    optional_string(w, "device_id", r.device_id);
    optional_integer(w, "removed_at", r.removed_at);
}

void write_members(JsonWriter& w, const FavoriteDto& r) {
    string_member(w, "media_id", r.media_id);
    string_member(w, "kind", r.kind);
    optional_string(w, "title_hint", r.title_hint);
    optional_integer(w, "year_hint", r.year_hint);
    integer_member(w, "added_at", r.added_at);
    integer_member(w, "updated_at", r.updated_at);
    optional_integer(w, "removed_at", r.removed_at);
}

// A play event carries `played_at` alone as its time, with no `updated_at`, `removed_at` or
// device.
void write_members(JsonWriter& w, const HistoryDto& r) {
    string_member(w, "media_id", r.media_id);
    string_member(w, "kind", r.kind);
    integer_member(w, "position_ms", r.position_ms);
    integer_member(w, "duration_ms", r.duration_ms);
    boolean_member(w, "completed", r.completed);
    optional_string(w, "title_hint", r.title_hint);
    integer_member(w, "played_at", r.played_at);
}

void write_members(JsonWriter& w, const PrefsDto& r) {
    // The blob goes out as one JSON string, so JSON text inside it is escaped rather than nested.
    string_member(w, "blob", r.blob);
    integer_member(w, "updated_at", r.updated_at);
}

void write_members(JsonWriter& w, const TvLastChannelDto& r) {
    string_member(w, "channel_id", r.channel_id);
    optional_string(w, "name_hint", r.name_hint);
    optional_integer(w, "channel_num", r.channel_num);
    integer_member(w, "updated_at", r.updated_at);
    optional_string(w, "device_id", r.device_id);
}

// Uses a writer of its own for each call, so no state carries over from one record to the next.
std::string media_state_to_json(const MediaStateDto& r) {
    JsonWriter w(JsonWriter::Style::compact);
    write_record(w, r);
    return w.take();
}

std::string last_channel_to_json(const TvLastChannelDto& r) {
    JsonWriter w(JsonWriter::Style::compact);
    write_record(w, r);
    return w.take();
}

// Type errors win over missing members: with `media_id` absent and `kind` a number, the error is
// about `kind`, because finish() reports the absence only at the end. Members with names not
// looked up here are ignored.
Result<MediaStateDto> read_media_state(const json& v, bool* dirty) {
    ZX_TRY_VOID(require_object(v, "MediaStateDto"));
    MediaStateDto r;
    Members m(v);
    ZX_TRY_VOID(m.string("media_id", r.media_id));
    ZX_TRY_VOID(m.string("kind", r.kind));
    ZX_TRY_VOID(m.integer("position_ms", r.position_ms));
    ZX_TRY_VOID(m.integer("duration_ms", r.duration_ms));
    ZX_TRY_VOID(m.boolean("completed", r.completed));
    ZX_TRY_VOID(m.string("series_id", r.series_id));
    ZX_TRY_VOID(m.integer("season_num", r.season_num));
    ZX_TRY_VOID(m.integer("episode_num", r.episode_num));
    ZX_TRY_VOID(m.string("title_hint", r.title_hint));
    ZX_TRY_VOID(m.integer("year_hint", r.year_hint));
    ZX_TRY_VOID(m.integer("last_played_at", r.last_played_at));
    ZX_TRY_VOID(m.integer("updated_at", r.updated_at));
    ZX_TRY_VOID(m.string("device_id", r.device_id));
    ZX_TRY_VOID(m.integer("removed_at", r.removed_at));
    // With a null pointer the flag is not looked at, whatever its type. With a pointer, `*dirty`
    // may already be set when finish() then fails, so it counts only if the read succeeds.
    if (dirty) ZX_TRY_VOID(m.boolean_or_false("dirty", *dirty));
    ZX_TRY_VOID(m.finish());
    return r;
}

// Works as read_media_state does; `added_at` and `updated_at` are required, while `removed_at` may
// be missing or null.
Result<FavoriteDto> read_favorite(const json& v, bool* dirty) {
    ZX_TRY_VOID(require_object(v, "FavoriteDto"));
    FavoriteDto r;
    Members m(v);
    ZX_TRY_VOID(m.string("media_id", r.media_id));
    ZX_TRY_VOID(m.string("kind", r.kind));
    ZX_TRY_VOID(m.string("title_hint", r.title_hint));
    ZX_TRY_VOID(m.integer("year_hint", r.year_hint));
    ZX_TRY_VOID(m.integer("added_at", r.added_at));
    ZX_TRY_VOID(m.integer("updated_at", r.updated_at));
    ZX_TRY_VOID(m.integer("removed_at", r.removed_at));
    if (dirty) ZX_TRY_VOID(m.boolean_or_false("dirty", *dirty));
    ZX_TRY_VOID(m.finish());
    return r;
}

// Takes no dirty pointer, so a "dirty" member in a play event is ignored like any other unknown
// name.
Result<HistoryDto> read_history(const json& v) {
    ZX_TRY_VOID(require_object(v, "HistoryDto"));
    HistoryDto r;
    Members m(v);
    ZX_TRY_VOID(m.string("media_id", r.media_id));
    ZX_TRY_VOID(m.string("kind", r.kind));
    ZX_TRY_VOID(m.integer("position_ms", r.position_ms));
    ZX_TRY_VOID(m.integer("duration_ms", r.duration_ms));
    ZX_TRY_VOID(m.boolean("completed", r.completed));
    ZX_TRY_VOID(m.string("title_hint", r.title_hint));
    ZX_TRY_VOID(m.integer("played_at", r.played_at));
    ZX_TRY_VOID(m.finish());
    return r;
}

Result<PrefsDto> read_prefs(const json& v, bool* dirty) {
    ZX_TRY_VOID(require_object(v, "PrefsDto"));
    PrefsDto r;
    Members m(v);
    // The text is taken as it stands and not parsed, so its content cannot make this read fail.
    ZX_TRY_VOID(m.string("blob", r.blob));
    ZX_TRY_VOID(m.integer("updated_at", r.updated_at));
    if (dirty) ZX_TRY_VOID(m.boolean_or_false("dirty", *dirty));
    ZX_TRY_VOID(m.finish());
    return r;
}

// Only `channel_id` and `updated_at` are required; the name, number and device may each be missing
// or null.
Result<TvLastChannelDto> read_last_channel(const json& v, bool* dirty) {
    ZX_TRY_VOID(require_object(v, "TvLastChannelDto"));
    TvLastChannelDto r;
    Members m(v);
    ZX_TRY_VOID(m.string("channel_id", r.channel_id));
    ZX_TRY_VOID(m.string("name_hint", r.name_hint));
    ZX_TRY_VOID(m.integer("channel_num", r.channel_num));
    ZX_TRY_VOID(m.integer("updated_at", r.updated_at));
    ZX_TRY_VOID(m.string("device_id", r.device_id));
    if (dirty) ZX_TRY_VOID(m.boolean_or_false("dirty", *dirty));
    ZX_TRY_VOID(m.finish());
    return r;
}

Result<std::vector<MediaStateDto>> read_media_states(const json& v) {
    // The lambda lets the call use the default for the second parameter, which would be lost if
    // the function itself were passed as the reader.
    return read_list<MediaStateDto>(v, [](const json& item) { return read_media_state(item); });
}

Result<std::vector<FavoriteDto>> read_favorites(const json& v) {
    return read_list<FavoriteDto>(v, [](const json& item) { return read_favorite(item); });
}

Result<std::vector<HistoryDto>> read_history_list(const json& v) {
    return read_list<HistoryDto>(v, [](const json& item) { return read_history(item); });
}

// Null is a success that holds no record, which callers must tell apart from an error. An empty
// object is not null: it fails with missing field `blob`.
Result<std::optional<PrefsDto>> read_optional_prefs(const json& v) {
    if (v.is_null()) return std::optional<PrefsDto>();
    return std::optional<PrefsDto>(ZX_TRY(read_prefs(v)));
}

// Follows the same rule: null gives no channel, while {} fails on the missing `channel_id`.
Result<std::optional<TvLastChannelDto>> read_optional_last_channel(const json& v) {
    if (v.is_null()) return std::optional<TvLastChannelDto>();
    return std::optional<TvLastChannelDto>(ZX_TRY(read_last_channel(v)));
}

}  // namespace zx
