#pragma once
// An https listener on 127.0.0.1 for the trust tests: a certificate authority and a server
// certificate for 127.0.0.1 made when it starts, and one fixed answer to every request.

#include <memory>
#include <string>

namespace zx::test {

class TlsServer {
public:
    explicit TlsServer(std::string answer_body);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    // "https://127.0.0.1:PORT"
    std::string origin() const;
    // The authority's certificate, PEM.
    const std::string& ca_pem() const;
    // Requests answered (handshakes that completed and sent a request).
    int answered() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zx::test
