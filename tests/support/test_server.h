#pragma once
// A loopback HTTP/1.1 server for tests: listens on 127.0.0.1 (port 0 unless told), answers each
// route with a scripted response, logs every request, and can answer slowly, in chunks, stall,
// or stream without end. A HEAD request gets the answer's head alone. Runs on its own thread;
// stops in its destructor.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zx::test {

struct TestRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // target without the query
    std::string query;   // after '?', "" when none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The connection it came on, numbered from 1 in the order the server accepted them.
    uint64_t connection = 0;
    // Bytes of the request as received: request line, headers and body.
    uint64_t bytes = 0;
    std::string header(std::string_view name) const;
    // Decoded value of a query parameter ("" when absent).
    std::string param(std::string_view name) const;
};

struct TestResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type = "text/plain; charset=utf-8";  // "": no Content-Type
    std::chrono::milliseconds delay_before{0};               // before the status line
    // Body sent in pieces of `chunk_size` bytes with `chunk_delay` between them.
    size_t chunk_size = 0;
    std::chrono::milliseconds chunk_delay{0};
    // Send the headers (and `body`), then hold the connection open until the server stops.
    bool stall_after_headers = false;
    // Streams without Content-Length (unless `headers` names one): called for each next piece
    // until it gives false; the pause between pieces is `chunk_delay`.
    std::function<bool(std::string& piece)> stream;
    // Close the connection without answering.
    bool drop = false;
    // Send these bytes as the whole answer, then close: for answers no HTTP library would write.
    std::string raw;
};

using TestHandler = std::function<TestResponse(const TestRequest&)>;

class TestServer {
public:
    explicit TestServer(unsigned short port = 0, const std::string& address = "127.0.0.1");
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Exact path match; "*" answers every path no route claims. Later routes replace earlier.
    void route(const std::string& path, TestHandler handler);
    void route(const std::string& path, TestResponse fixed);

    unsigned short port() const { return m_port; }
    // "http://127.0.0.1:PORT"
    std::string base_url() const;
    std::vector<TestRequest> requests() const;
    size_t request_count() const;
    void clear_log();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    unsigned short m_port = 0;
};

}  // namespace zx::test
