#pragma once

// A TCP proxy on loopback that stands between a peer and the service and damages the traffic
// on request: it slices every write into small pieces, delays each piece, or resets every
// connection at once. Its front side may speak TLS with a given certificate, so that it also
// stands in for a service behind https.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace velkari::relay_tests {

// A self-signed certificate for the address 127.0.0.1, made fresh for each test.
class TestCertificate {
public:
    TestCertificate();
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;
    void write_pem(const std::string& path) const;
    X509* cert() const { return m_cert; }
    EVP_PKEY* key() const { return m_key; }

private:
    EVP_PKEY* m_key = nullptr;
    X509* m_cert = nullptr;
};

struct Damage {
    // Each write to either side goes out in pieces of at most this many bytes (0: whole).
    std::size_t slice = 0;
    // Each piece waits this long first.
    std::chrono::milliseconds delay { 0 };
};

class FaultProxy {
public:
    // Forwards to 127.0.0.1:backend_port; with a certificate the front side speaks TLS.
    explicit FaultProxy(unsigned short backend_port, const TestCertificate* tls = nullptr);
    ~FaultProxy();

    unsigned short port() const { return m_port; }
    void set_damage(Damage damage);
    // Resets every open connection (an RST to both sides), as a dropped network link does.
    void reset_all();
    // Connections accepted so far.
    int accepted() const { return m_accepted; }

    struct Pipe;

private:
    void accept_next();

    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::unique_ptr<boost::asio::ssl::context> m_tls;
    unsigned short m_backend;
    unsigned short m_port = 0;
    std::atomic<int> m_accepted { 0 };
    std::shared_ptr<Damage> m_damage;
    std::set<std::shared_ptr<Pipe>> m_pipes;
    std::thread m_thread;
};

}
