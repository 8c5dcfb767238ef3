/*
 * Turns the text of an API answer into records, and an issued session back into JSON.
 * `api_response_from_text` checks the envelope and leaves `data` as raw JSON, which
 * `issued_session_from_json` reads in a second step. Both rest on the same typed field helpers,
 * and the first field that fails ends the reading with an error naming its key. No state is kept
 * between calls.
 */
#include "auth/client/api_response.h"

#include <fmt/format.h>

namespace zx {

namespace {

const json* member(const json& object, std::string_view key) {
    auto it = object.find(key);
    // The pointer leads into `object` itself, so it holds only while that object lives unchanged.
    // A null value still gives a pointer; nullptr means the key is absent.
    return it == object.end() ? nullptr : &*it;
}

Error missing(std::string_view key) { return make_error(fmt::format("missing field `{}`", key)); }
Error wrong_type(std::string_view key, std::string_view expected) {
    return make_error(fmt::format("invalid type for `{}`: expected {}", key, expected));
}

Result<ApiError> api_error_from_json(const json& value) {
    if (!value.is_object()) return wrong_type("error", "an object");
    ApiError error;
    error.code = ZX_TRY(json_required_string(value, "code"));
    error.detail = ZX_TRY(json_optional_string(value, "detail"));
    return error;
}

Result<SessionUser> session_user_from_json(const json& value) {
    if (!value.is_object()) return wrong_type("user", "an object");
    SessionUser user;
    user.id = ZX_TRY(json_required_string(value, "id"));
    user.email = ZX_TRY(json_required_string(value, "email"));
    user.locale = ZX_TRY(json_required_string(value, "locale"));
    return user;
}

}  // namespace

Result<std::string> json_required_string(const json& object, std::string_view key) {
    const json* v = member(object, key);
    if (!v) return missing(key);
    if (!v->is_string()) return wrong_type(key, "a string");
    return v->get<std::string>();
}

Result<std::optional<std::string>> json_optional_string(const json& object, std::string_view key) {
    const json* v = member(object, key);
    // An absent key and an explicit null both give an empty optional, while a value of another
    // type, such as 5, is still an error.
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return wrong_type(key, "a string");
    return std::optional<std::string>(v->get<std::string>());
}

Result<bool> json_required_bool(const json& object, std::string_view key) {
    const json* v = member(object, key);
    if (!v) return missing(key);
    if (!v->is_boolean()) return wrong_type(key, "a boolean");
    return v->get<bool>();
}

Result<ApiResponse> api_response_from_text(std::string_view text) {
    auto parsed = ZX_TRY(parse_json_strict(text));
    // Tested before any field is read, so no record is ever built from an object in which one of
    // two equal keys was picked silently.
    if (!parsed.first_duplicate.empty()) return make_error(fmt::format("duplicate field `{}`", parsed.first_duplicate));
    const json& root = parsed.value;
    if (!root.is_object()) return make_error("invalid type: expected the answer envelope (an object)");
    ApiResponse out;
    out.ok = ZX_TRY(json_required_bool(root, "ok"));
    // Copied, because `root` belongs to `parsed`, which is gone once this function returns.
    if (const json* data = member(root, "data"); data && !data->is_null()) out.data = *data;
    if (const json* error = member(root, "error"); error && !error->is_null())
        out.error = ZX_TRY(api_error_from_json(*error));
    return out;
}

Result<IssuedSession> issued_session_from_json(const json& data) {
    if (!data.is_object()) return wrong_type("data", "an object");
    IssuedSession s;
    s.access_token = ZX_TRY(json_required_string(data, "access_token"));
    s.refresh_token = ZX_TRY(json_required_string(data, "refresh_token"));
    s.install_secret = ZX_TRY(json_required_string(data, "install_secret"));
    const json* user = member(data, "user");
    // An absent `user` is reported as missing here; a null one goes on to `session_user_from_json`
    // and fails there as a wrong type.
    if (!user) return missing("user");
    s.user = ZX_TRY(session_user_from_json(*user));
    s.recovery_token = ZX_TRY(json_optional_string(data, "recovery_token"));
    return s;
}

json issued_session_to_json(const IssuedSession& s) {
    json out = json::object();
    out["access_token"] = s.access_token;
    out["refresh_token"] = s.refresh_token;
    out["install_secret"] = s.install_secret;
    out["user"] = json{{"id", s.user.id}, {"email", s.user.email}, {"locale", s.user.locale}};
    // The key is written even without a token; `json_optional_string` reads the null back as
    // empty, so the session survives a round trip.
    out["recovery_token"] = s.recovery_token ? json(*s.recovery_token) : json(nullptr);
    return out;
}

}  // namespace zx
