// Forwarding to an https upstream: the upstream's certificate must be trusted and name the host,
// or the turn is refused before anything (the key included) is sent.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "support.h"

using namespace velkari::service::testing;

namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

// A self-signed certificate for the address 127.0.0.1, made fresh for each test.
struct Certificate {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;

    Certificate()
    {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test upstream"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        for (auto [nid, value] :
            { std::pair { NID_subject_alt_name, "IP:127.0.0.1" }, std::pair { NID_basic_constraints, "critical,CA:TRUE" } }) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        X509_sign(cert, key, EVP_sha256());
    }
    ~Certificate()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    void write_pem(const std::filesystem::path& path) const
    {
        FILE* f = std::fopen(path.c_str(), "w");
        PEM_write_X509(f, cert);
        std::fclose(f);
    }
};

// Answers one TLS connection with a short event stream and remembers what it was sent.
class TlsUpstream {
public:
    explicit TlsUpstream(const Certificate& certificate)
        : m_tls(ssl::context::tls_server)
        , m_acceptor(m_io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0))
    {
        SSL_CTX_use_certificate(m_tls.native_handle(), certificate.cert);
        SSL_CTX_use_PrivateKey(m_tls.native_handle(), certificate.key);
        m_thread = std::thread([this] {
            try {
                ssl::stream<tcp::socket> stream(m_acceptor.accept(), m_tls);
                m_connected = true;
                stream.handshake(ssl::stream_base::server);
                boost::beast::flat_buffer buffer;
                http::read(stream, buffer, m_request);
                m_served = true;
                http::response<http::string_body> res(http::status::ok, 11);
                res.set(http::field::content_type, "text/event-stream");
                res.body() = "data: {\"type\":\"message_stop\"}\n\n";
                res.prepare_payload();
                http::write(stream, res);
                boost::system::error_code ignored;
                stream.shutdown(ignored);
            } catch (const std::exception&) { // NOLINT(bugprone-empty-catch)
                // A client that refuses the certificate ends the handshake, which is what some
                // tests expect; they check what the service reported, not this thread.
            }
        });
    }
    ~TlsUpstream()
    {
        if (!m_connected) {
            boost::system::error_code ignored;
            tcp::socket poke(m_io);
            poke.connect(m_acceptor.local_endpoint(), ignored);
        }
        m_thread.join();
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + "/v1/messages"; }
    bool served() const { return m_served; }
    const http::request<http::string_body>& request() const { return m_request; }

private:
    net::io_context m_io;
    ssl::context m_tls;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::atomic<bool> m_connected { false };
    std::atomic<bool> m_served { false };
    http::request<http::string_body> m_request;
};

// Points the service's trust store at one file for the lifetime of the object.
class TrustStore {
public:
    explicit TrustStore(const std::filesystem::path& file) { setenv("SSL_CERT_FILE", file.c_str(), 1); }
    ~TrustStore() { unsetenv("SSL_CERT_FILE"); }
};

}

TEST(TlsUpstream, ForwardsOnlyToACertificateItTrusts)
{
    Certificate certificate;
    TempDir dir;
    std::ofstream(dir.path() / "key") << "tls-upstream-key";
    std::ofstream(dir.path() / "empty.pem") << "";
    certificate.write_pem(dir.path() / "upstream.pem");
    const std::vector<std::string> options { "--upstream-key-file", (dir.path() / "key").string() };

    {
        TlsUpstream upstream(certificate);
        TrustStore trust(dir.path() / "empty.pem");
        auto args = options;
        args.insert(args.end(), { "--upstream-url", upstream.url() });
        ServiceProcess svc(dir.path() / "a.db", args);
        std::string token = svc.sign_in("ann@example.com");
        auto refused = svc.cloud(token, "hi");
        EXPECT_EQ(refused.status, 502u);
        EXPECT_EQ(refused.json().at("error"), "Upstream unavailable: TLS handshake with the upstream failed");
        svc.stop();
        EXPECT_FALSE(upstream.served()) << "nothing may reach an upstream whose certificate is not trusted";
    }
    {
        TlsUpstream upstream(certificate);
        TrustStore trust(dir.path() / "upstream.pem");
        auto args = options;
        args.insert(args.end(), { "--upstream-url", upstream.url() });
        ServiceProcess svc(dir.path() / "b.db", args);
        std::string token = svc.sign_in("ann@example.com");
        auto forwarded = svc.cloud(token, "hi");
        EXPECT_EQ(forwarded.status, 200u);
        EXPECT_EQ(forwarded.body, "data: {\"type\":\"message_stop\"}\n\n");
        svc.stop();
        ASSERT_TRUE(upstream.served());
        EXPECT_EQ(upstream.request()["x-api-key"], "tls-upstream-key");
    }
}
