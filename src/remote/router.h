#pragma once
// The LAN server's router: one table of routes, built once per start of the server, immutable
// and shared by every connection. It keeps no state of its own: what handlers share lives in
// `RemoteServerState`.
//
// A request goes through, in this order: the Host check (before any route, pages included), the
// match of its path (query string left out; 404 with an empty body), the route's guards
// (same-origin, then bearer), the method (405 with Allow; a GET route also answers HEAD), the
// route's inputs (query record, JSON body) and the handler. `admit` runs the steps that need only
// the header, so that the server refuses a body it would not read before reading it; `run` does
// the rest once the body is there; `handle` does both for a request held whole (tests, bench).
//
// Adding a route: `router.add({Method::Get, "/api/x", Guard::Bearer, query fields, body fields,
// handler})`; the handler gets a `RouteInput` and answers through the forms of remote/http.h.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remote/auth.h"
#include "remote/cast/cast_pipe.h"
#include "remote/cast/cast_store.h"
#include "remote/http.h"
#include "remote/page_answers.h"
#include "remote/pin.h"
#include "remote/provider_calls.h"
#include "util/runtime.h"

namespace zx {

struct App;

// The state every handler works on; every copy shares the same stores.
struct RemoteServerState {
    App* app = nullptr;
    std::shared_ptr<PinStore> pins;
    std::shared_ptr<ClientsStore> clients;
    uint16_t port = 0;
    // Cast tokens and the proxied streams; dropped with the server, which ends every token.
    std::shared_ptr<CastStore> casts = std::make_shared<CastStore>();
    std::shared_ptr<CastStreams> cast_streams = std::make_shared<CastStreams>();
    // The lane of the phones' provider calls, apart from the shared blocking pool.
    std::shared_ptr<ProviderCalls> provider_calls = std::make_shared<ProviderCalls>();
    // This computer's address on the local network, or none (cast addresses name it).
    std::function<std::optional<std::string>()> lan_ip;
    // The pages' answers to the relayed requests that wait for them; kept across starts of the
    // server, since the command that gives an answer reaches them through the remote control.
    std::shared_ptr<PageAnswers> page_answers = std::make_shared<PageAnswers>();
};

enum class RouteMethod { Get, Post };

// Public: pages and the cast proxy. Origin: the pairing route. Bearer: every other API route
// (same-origin guard first, then the bearer guard).
enum class RouteGuard { Public, Origin, Bearer };

struct RouteInput {
    const RemoteRequest& request;
    std::string peer_ip;
    std::optional<std::string> path_param;
    QueryRecord query;
    json body;  // the decoded record, for routes that declare a body
    // The paired client whose token the bearer guard accepted; none on the other routes.
    std::optional<std::string> client_id = std::nullopt;
};

using RouteHandler = std::function<Task<RemoteResponse>(const RouteInput&)>;
// A route whose answer may stream its body; its HEAD answer is the handler's own.
using RouteStreamHandler = std::function<Task<RemoteAnswer>(const RouteInput&)>;

struct Route {
    RouteMethod method = RouteMethod::Get;
    // A literal path, or a prefix ending in "/:name" that takes one non-empty path segment.
    std::string path;
    RouteGuard guard = RouteGuard::Bearer;
    std::vector<QueryField> query;
    // Present: the route reads a JSON body with these fields.
    std::optional<std::vector<BodyField>> body;
    RouteHandler handler;
    // Set in place of `handler` for a route that streams.
    RouteStreamHandler stream_handler = {};
};

class Router {
public:
    // `now_secs` dates a paired client's last request.
    Router(std::shared_ptr<ClientsStore> clients, std::function<uint64_t()> now_secs);

    void add(Route route);

    struct Admission {
        const Route* route = nullptr;          // set when the request goes on to `run`
        std::optional<RemoteResponse> answer;  // set when the request is answered already
        std::optional<std::string> path_param;
        // The paired client that the request's bearer token names, on the routes that ask one.
        std::optional<std::string> client_id;
    };
    // The steps that need only the header; `content_length` is the announced body length.
    Admission admit(const http::request_header<>& head, std::optional<uint64_t> content_length) const;
    // Reads the inputs of an admitted request and runs its handler. A HEAD request gets the
    // GET answer's status and headers without its body (a streaming route answers HEAD itself).
    Task<RemoteAnswer> run(const Admission& admission, const RemoteRequest& request, std::string peer_ip) const;
    // Both, for a request held whole; a streamed answer gives its status and headers only.
    Task<RemoteResponse> handle(const RemoteRequest& request, std::string peer_ip) const;
    // The routes in the order they were added, for code that goes through the whole table.
    const std::vector<Route>& routes() const { return m_routes; }

private:
    std::shared_ptr<ClientsStore> m_clients;
    std::function<uint64_t()> m_now_secs;
    std::vector<Route> m_routes;
};

}  // namespace zx
