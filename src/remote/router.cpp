/*
 * Decides which route a request belongs to, whether it may go on, and what answer it gets. The
 * first half works on the header alone and leaves its outcome in an Admission: either a ready
 * answer, or a route with the path segment and client found on the way. The second half trusts
 * that outcome, decodes the query and body, and awaits the route's handler. The route table is
 * read without a lock, so it must be complete before requests are served.
 */
#include "remote/router.h"

#include <fmt/format.h>

namespace zx {

Router::Router(std::shared_ptr<ClientsStore> clients, std::function<uint64_t()> now_secs)
    : m_clients(std::move(clients)), m_now_secs(std::move(now_secs)) {}

// Order matters, since the first matching route wins. An Admission points into this vector, and
// growing it may move the routes, so nothing may be added while an Admission is in use.
void Router::add(Route route) { m_routes.push_back(std::move(route)); }

namespace {

// Without a '?', find gives npos and substr keeps the whole target. The result is a view into the
// target's own characters.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// The route's match of `path`: literal, or a prefix and one non-empty segment after it.
std::optional<std::optional<std::string>> match(const Route& route, std::string_view path) {
    // The outer optional tells whether the route matches, the inner one holds the segment. A
    // literal match therefore returns a filled outer optional with an empty inner one, which is
    // not the same as nullopt.
    const size_t param = route.path.find("/:");
    if (param == std::string::npos) {
        if (path == route.path) return std::optional<std::string>();
        return std::nullopt;
    }
    // The prefix keeps its final slash: for "/api/x/:id", param is 6 and the prefix is "/api/x/",
    // so "/api/x/42" yields "42". "/api/x/" and "/api/x/42/y" do not match.
    const std::string_view prefix = std::string_view(route.path).substr(0, param + 1);
    if (!path.starts_with(prefix)) return std::nullopt;
    std::string_view segment = path.substr(prefix.size());
    if (segment.empty() || segment.find('/') != std::string_view::npos) return std::nullopt;
    return std::optional<std::string>(std::string(segment));
}

// The answer to HEAD: the GET answer's headers, Content-Length included, and no body.
void head_only(RemoteResponse& res) {
    // The length has to be taken before the body is cleared, or it would be announced as 0. A 204
    // answer must not carry a Content-Length, so it gets none.
    const size_t length = res.body().size();
    res.body().clear();
    if (res.result() != http::status::no_content) res.content_length(length);
}

}  // namespace

Router::Admission Router::admit(const http::request_header<>& head, std::optional<uint64_t> content_length) const {
    Admission out;
    if (auto refused = remote_host_guard(head)) {
        out.answer = std::move(*refused);
        return out;
    }
    const std::string_view path = path_of(std::string_view(head.target().data(), head.target().size()));
    const Route* route = nullptr;
    // A literal path that a "/:" route would also match has to be added before it to be reached.
    for (const Route& r : m_routes) {
        if (auto m = match(r, path)) {
            route = &r;
            out.path_param = std::move(*m);
            break;
        }
    }
    if (!route) {
        out.answer = remote_empty_response(http::status::not_found);
        return out;
    }
    if (route->guard != RouteGuard::Public) {
        if (auto refused = remote_origin_guard(head)) {
            out.answer = std::move(*refused);
            return out;
        }
    }
    if (route->guard == RouteGuard::Bearer) {
        std::string client;
        if (auto refused = remote_auth_guard(head, *m_clients, m_now_secs(), &client)) {
            out.answer = std::move(*refused);
            return out;
        }
        out.client_id = std::move(client);
    }
    // The method is judged after the guards, so a caller without a valid token gets the bearer
    // guard's refusal, not a 405 with the allowed methods.
    const http::verb verb = head.method();
    const bool allowed = route->method == RouteMethod::Get ? (verb == http::verb::get || verb == http::verb::head)
                                                           : verb == http::verb::post;
    if (!allowed) {
        RemoteResponse res = remote_empty_response(http::status::method_not_allowed);
        res.set(http::field::allow, route->method == RouteMethod::Get ? "GET,HEAD" : "POST");
        out.answer = std::move(res);
        return out;
    }
    if (route->body) {
        auto type = remote_visible_header(head, http::field::content_type);
        if (!type || !remote_is_json_content_type(*type)) {
            out.answer = remote_text_response(http::status::unsupported_media_type, kBodyTypeRefused);
            return out;
        }
        // A length that was not announced, as with a chunked body, passes here; run measures the
        // body itself. A body of exactly the limit is accepted.
        if (content_length && *content_length > kRemoteBodyLimit) {
            out.answer = remote_text_response(http::status::payload_too_large,
                                              fmt::format("{}length limit exceeded", kBodyBufferFailed));
            return out;
        }
    }
    // Set only once every check has passed, so a refused request leaves route null.
    out.route = route;
    return out;
}

// Needs an admission whose answer is empty, since the route is dereferenced at once. The admission
// and the request are taken by reference and must stay alive until the task ends.
Task<RemoteAnswer> Router::run(const Admission& admission, const RemoteRequest& request, std::string peer_ip) const {
    const Route& route = *admission.route;
    const std::string_view target(request.target().data(), request.target().size());
    auto query = remote_read_query(target, route.query);
    if (!query) co_return RemoteAnswer{remote_text_response(http::status::bad_request, query.error()), nullptr};
    json body;
    if (route.body) {
        if (request.body().size() > kRemoteBodyLimit)
            co_return RemoteAnswer{remote_text_response(http::status::payload_too_large,
                                                        fmt::format("{}length limit exceeded", kBodyBufferFailed)),
                                   nullptr};
        auto decoded = remote_read_json_body(request.body(), *route.body);
        // The decoder returns either a finished refusal or the record, so a body that does not fit
        // the route's fields never reaches the handler.
        if (auto* refused = std::get_if<RemoteResponse>(&decoded)) co_return RemoteAnswer{std::move(*refused), nullptr};
        body = std::move(std::get<json>(decoded));
    }
    // The input lives in this coroutine's frame and refers to the request, so handlers may use it
    // across their own suspensions, but not after they have returned.
    RouteInput input{request,           std::move(peer_ip), admission.path_param,
                     std::move(*query), std::move(body),    admission.client_id};
    const bool head = request.method() == http::verb::head;
    // When a route has both handlers, the streaming one is used.
    if (route.stream_handler) {
        RemoteAnswer answer = co_await route.stream_handler(input);
        // A refusal held whole: its text would otherwise follow the head and be read as the
        // start of the next answer on the connection.
        if (head && !answer.stream) head_only(answer.response);
        co_return answer;
    }
    RemoteResponse res = co_await route.handler(input);
    if (head) head_only(res);
    co_return RemoteAnswer{std::move(res), nullptr};
}

Task<RemoteResponse> Router::handle(const RemoteRequest& request, std::string peer_ip) const {
    std::optional<uint64_t> length;
    // The size of the body held stands in for the announced length, but only if the header is
    // present, so that admit sees the same cases as with a request still being received.
    if (request.has_content_length()) length = request.body().size();
    Admission admission = admit(request.base(), length);
    if (admission.answer) co_return std::move(*admission.answer);
    RemoteAnswer answer = co_await run(admission, request, std::move(peer_ip));
    // A streamed body writes itself to a socket only: without one it is not produced.
    if (answer.stream) answer.stream->close();
    co_return std::move(answer.response);
}

}  // namespace zx
