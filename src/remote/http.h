#pragma once
// The LAN server's HTTP conventions, free of sockets: the request and answer types, the forms of
// every answer (JSON for data, plain text for errors, an empty 204 for actions), and the two input
// readers with their exact refusal texts (the query string and the JSON body).
//
// The texts are what phones and their pages read; keep them byte for byte.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "util/json.h"
#include "util/result.h"

namespace zx {

namespace http = boost::beast::http;

using RemoteRequest = http::request<http::string_body>;
using RemoteResponse = http::response<http::string_body>;

inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
// A JSON body longer than this is refused (413) and never held whole.
inline constexpr size_t kRemoteBodyLimit = 2'097'152;

// Where a streamed body goes once its head is written: the connection's socket.
struct RemoteBodyTarget {
    int fd = -1;                     // a duplicate of the socket's descriptor, the body's own to close
    bool chunked = false;            // frame each piece as an HTTP/1.1 chunk (the server writes the last one)
    std::optional<uint64_t> length;  // the Content-Length: no more bytes than that
    // A write that makes no progress for this long ends the body (with an error).
    std::chrono::milliseconds write_timeout{30'000};
};

// The body of an answer passed on as it arrives instead of held whole (the cast proxy). It
// writes itself to the socket from the thread that produces it, so that its bytes need no
// hand-over from thread to thread; the connection does nothing else on the socket meanwhile.
class RemoteBodyStream {
public:
    virtual ~RemoteBodyStream() = default;
    // Writes the whole body to `target`; completes with the number of bytes written, or an error
    // when it broke off (the connection is then cut, so that the reader sees the body is
    // incomplete).
    virtual boost::asio::awaitable<Result<uint64_t>> write_to(RemoteBodyTarget target) = 0;
    // The reader went away or the server stops: stop producing. Any thread, any number of times.
    virtual void close() = 0;
};

// What a route answers: the whole answer, or its status and headers and a body that streams.
// A streamed answer with a Content-Length gets exactly that many bytes; without one it is sent
// chunked (HTTP/1.1) or up to the connection's close (HTTP/1.0).
struct RemoteAnswer {
    RemoteResponse response;
    std::shared_ptr<RemoteBodyStream> stream;
};

// 200, "application/json", the compact text; 500 with the writer's description when the value
// cannot be written (text that is not UTF-8).
RemoteResponse remote_json_response(const json& value);
// The same for a value taken from the provider's answer or from a stored document rather than
// built as a record of the program's own: the members of every object come out in byte order
// of their keys.
RemoteResponse remote_json_sorted_response(const json& value);
// The status with the message as a plain-text body, no trailing line break.
RemoteResponse remote_text_response(http::status status, std::string_view text);
// 204, no body and no Content-Type: an action that succeeded.
RemoteResponse remote_no_content();
// The status with an empty body (404, 405).
RemoteResponse remote_empty_response(http::status status);
// 200, the given type, "Cache-Control: no-store", the text as body: the phone pages.
RemoteResponse remote_page_response(std::string_view text, std::string_view content_type);

// --- Query strings ---------------------------------------------------------------------------

enum class QueryType { Text, U64, I64, U8 };

struct QueryField {
    std::string_view key;
    QueryType type;
    bool required = false;
};

// The decoded query record: only the keys a route declared, each at most once.
class QueryRecord {
public:
    std::optional<std::string> text(std::string_view key) const;
    std::optional<uint64_t> unsigned_value(std::string_view key) const;
    std::optional<int64_t> signed_value(std::string_view key) const;
    void set(std::string key, std::variant<std::string, uint64_t, int64_t> value);
    bool has(std::string_view key) const;

private:
    std::map<std::string, std::variant<std::string, uint64_t, int64_t>, std::less<>> m_values;
};

// Reads the query string of `target` (the text after its first "?") into the declared fields.
// The error is the whole refusal text: "Failed to deserialize query string: " and the reason.
Result<QueryRecord> remote_read_query(std::string_view target, std::span<const QueryField> fields);

// --- JSON bodies ------------------------------------------------------------------------------

// Integer: a JSON integer in the signed 64-bit range. Any: any JSON value, null included,
// passed on as received.
enum class BodyType { Number, Integer, Text, Boolean, Any };

struct BodyField {
    std::string_view key;
    BodyType type;
    bool required = false;
    // For an optional field: a null value counts as absent. False: null is refused like any
    // other value of the wrong type.
    bool null_as_absent = true;
};

// "application/json", or any application type whose subtype ends in "+json", parameters allowed.
bool remote_is_json_content_type(std::string_view content_type);

// Decodes a body already read in full into the declared record: an object holding only the
// declared keys that were present and not null (an Any field keeps its null). Unknown keys are
// ignored; a declared key given twice, missing when required or of the wrong type is refused
// (422); text that is not JSON is refused (400). The answer is the refusal.
std::variant<json, RemoteResponse> remote_read_json_body(std::string_view body, std::span<const BodyField> fields);

// The fixed texts of the body refusals (the reader's description follows the last three).
inline constexpr std::string_view kBodyTypeRefused = "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kBodyBufferFailed = "Failed to buffer the request body: ";
inline constexpr std::string_view kBodyParseFailed = "Failed to parse the request body as JSON: ";
inline constexpr std::string_view kBodyShapeRefused = "Failed to deserialize the JSON body into the target type: ";

}  // namespace zx
