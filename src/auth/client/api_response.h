#pragma once
// The records of the account API's answers: the `ApiResponse` envelope of every answer, its
// `ApiError`, and the `IssuedSession` that the calls which sign in carry as `data`. Readers are
// strict where the server's contract is (required keys, types, no key given twice) and let
// unknown keys and null optionals through.

#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace zx {

struct ApiError {
    std::string code;
    std::optional<std::string> detail;  // read, never used
};

struct ApiResponse {
    bool ok = false;                // must be present; never consulted
    std::optional<json> data;       // absent and null are the same
    std::optional<ApiError> error;  // absent and null are the same
};

// The envelope of `text`; the error is the reader's description (which becomes "json: ...").
Result<ApiResponse> api_response_from_text(std::string_view text);

struct SessionUser {
    std::string id;
    std::string email;
    std::string locale;
};

struct IssuedSession {
    std::string access_token;
    std::string refresh_token;
    std::string install_secret;
    SessionUser user;
    std::optional<std::string> recovery_token;
};

Result<IssuedSession> issued_session_from_json(const json& data);
json issued_session_to_json(const IssuedSession& session);

// Helpers of the record readers: the member `key` of `object`, checked for its type; the error
// texts name the key ("missing field `key`", "invalid type for `key`: expected a string").
Result<std::string> json_required_string(const json& object, std::string_view key);
Result<std::optional<std::string>> json_optional_string(const json& object, std::string_view key);
Result<bool> json_required_bool(const json& object, std::string_view key);

}  // namespace zx
