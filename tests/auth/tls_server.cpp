/*
 * Serves one fixed JSON body over TLS on a loopback port chosen by the system, with keys and
 * certificates made in memory. The constructor creates a self-signed authority, signs a server
 * certificate with it, loads that certificate and its key into the TLS context, opens the listener
 * and starts the thread last. The thread then takes one connection at a time until the destructor
 * raises the stop flag and joins it. The flag and the answer count are atomic because they are
 * shared while the thread runs; the body, context and listener are set before it starts.
 */
#include "auth/tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace zx::test {

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("tls server: ") + what);
}

EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key");
    return key;
}

// For a self-signed certificate the issuer passed in is the certificate itself. X509_add_ext
// stores a copy, so the extension made here is freed.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate self-signed, with its own name as issuer and its own key as
// signer. The caller owns the result.
X509* new_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca, long serial) {
    X509* cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Starts an hour in the past, so a slightly slow clock does not find the certificate not yet
    // valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    if (ca) {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        // Clients that connect by address match it against an IP entry here, not against the
        // common name.
        add_ext(cert, signer, NID_subject_alt_name, "IP:127.0.0.1");
        add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers every field and extension set above.
    // X509_sign returns the signature's size, hence the test for more than 0.
    check(X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
    return cert;
}

std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // `data` points into the BIO's own buffer and has no terminating zero, so it is copied by
    // length before the BIO is freed.
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

}  // namespace

struct TlsServer::Impl {
    std::string body;
    std::string ca_pem;
    SSL_CTX* ctx = nullptr;
    int listener = -1;
    unsigned short port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> answered{0};
    std::thread thread;

    void serve_one(int fd) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buf[4096];
            // The headers may arrive over several reads. Searching all the text so far also finds
            // a blank line split between two of them.
            while (request.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            // The loop also ends when the peer closes or a read fails; such a connection gets no
            // answer and is not counted.
            if (request.find("\r\n\r\n") != std::string::npos) {
                std::string answer =
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                    "Content-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
                SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
                ++answered;
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        // SSL_set_fd does not hand over the descriptor, so SSL_free leaves it open and it is
        // closed here.
        close(fd);
    }

    void run() {
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            // The 20 ms limit lets the loop look at `stopping` again when nobody connects; a plain
            // accept would block and hold up the destructor's join.
            if (poll(&p, 1, 20) <= 0) continue;
            int fd = accept(listener, nullptr, nullptr);
            if (fd >= 0) serve_one(fd);
        }
    }
};

TlsServer::TlsServer(std::string answer_body) : m_impl(std::make_unique<Impl>()) {
    m_impl->body = std::move(answer_body);
    EVP_PKEY* ca_key = new_key();
    X509* ca = new_cert(ca_key, "Zephyrix Test CA", nullptr, nullptr, true, 1);
    EVP_PKEY* key = new_key();
    X509* cert = new_cert(key, "127.0.0.1", ca, ca_key, false, 2);
    m_impl->ca_pem = pem_of(ca);

    m_impl->ctx = SSL_CTX_new(TLS_server_method());
    check(m_impl->ctx != nullptr, "context");
    check(SSL_CTX_use_certificate(m_impl->ctx, cert) == 1, "certificate");
    check(SSL_CTX_use_PrivateKey(m_impl->ctx, key) == 1, "private key");
    // The context holds its own references to the certificate and key, and the authority is
    // already copied out as PEM.
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);

    m_impl->listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(bind(m_impl->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
    check(listen(m_impl->listener, 16) == 0, "listen");
    socklen_t len = sizeof addr;
    // The port was left at 0 for bind, so the system picked one; this reads back which.
    getsockname(m_impl->listener, reinterpret_cast<sockaddr*>(&addr), &len);
    m_impl->port = ntohs(addr.sin_port);
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->run(); });
}

TlsServer::~TlsServer() {
    // The thread uses the listener and the context, so it must have ended before either is
    // released.
    m_impl->stopping = true;
    if (m_impl->thread.joinable()) m_impl->thread.join();
    close(m_impl->listener);
    SSL_CTX_free(m_impl->ctx);
}

std::string TlsServer::origin() const { return "https://127.0.0.1:" + std::to_string(m_impl->port); }
const std::string& TlsServer::ca_pem() const { return m_impl->ca_pem; }
int TlsServer::answered() const { return m_impl->answered; }

}  // namespace zx::test
