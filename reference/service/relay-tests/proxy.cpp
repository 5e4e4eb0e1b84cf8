#include "proxy.h"

#include <cstdio>
#include <deque>
#include <future>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <optional>
#include <variant>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace velkari::relay_tests {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

TestCertificate::TestCertificate()
{
    m_key = EVP_EC_gen("P-256");
    m_cert = X509_new();
    X509_set_version(m_cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(m_cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(m_cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(m_cert), 3600);
    X509_set_pubkey(m_cert, m_key);
    X509_NAME* name = X509_get_subject_name(m_cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test service"), -1, -1, 0);
    X509_set_issuer_name(m_cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, m_cert, m_cert, nullptr, nullptr, 0);
    for (auto [nid, value] :
        { std::pair { NID_subject_alt_name, "IP:127.0.0.1" }, std::pair { NID_basic_constraints, "critical,CA:TRUE" } }) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(m_cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(m_cert, m_key, EVP_sha256());
}

TestCertificate::~TestCertificate()
{
    X509_free(m_cert);
    EVP_PKEY_free(m_key);
}

void TestCertificate::write_pem(const std::string& path) const
{
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, m_cert);
    std::fclose(f);
}

// One proxied connection: the front socket (plain or TLS) and the back socket to the service,
// with one pump per direction. Everything runs on the proxy's single thread.
struct FaultProxy::Pipe : std::enable_shared_from_this<FaultProxy::Pipe> {
    using Front = std::variant<tcp::socket, ssl::stream<tcp::socket>>;

    Pipe(Front front_socket, tcp::socket back_socket, std::shared_ptr<Damage> damage, std::set<std::shared_ptr<Pipe>>& pipes)
        : front(std::move(front_socket))
        , back(std::move(back_socket))
        , damage(std::move(damage))
        , pipes(pipes)
        , front_timer(back.get_executor())
        , back_timer(back.get_executor())
    {
    }

    tcp::socket& front_tcp()
    {
        if (auto* plain = std::get_if<tcp::socket>(&front))
            return *plain;
        return std::get<ssl::stream<tcp::socket>>(front).next_layer();
    }

    template <class Work> void with_front(Work&& work) { std::visit(work, front); }

    void start()
    {
        pump_from_front();
        pump_from_back();
    }

    void pump_from_front()
    {
        with_front([self = shared_from_this()](auto& socket) {
            socket.async_read_some(net::buffer(self->from_front), [self](boost::system::error_code ec, std::size_t n) {
                if (ec)
                    return self->close();
                auto bytes = std::make_shared<std::string>(self->from_front.data(), n);
                self->send_pieces(bytes, 0, true);
            });
        });
    }

    void pump_from_back()
    {
        back.async_read_some(net::buffer(from_back), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
            if (ec)
                return self->close();
            auto bytes = std::make_shared<std::string>(self->from_back.data(), n);
            self->send_pieces(bytes, 0, false);
        });
    }

    // Writes bytes[offset..] to the other side in damaged pieces, then reads on.
    void send_pieces(const std::shared_ptr<std::string>& bytes, std::size_t offset, bool to_back)
    {
        if (closed)
            return;
        if (offset == bytes->size())
            return to_back ? pump_from_front() : pump_from_back();
        const Damage now = *damage;
        const std::size_t length = now.slice ? std::min(now.slice, bytes->size() - offset) : bytes->size() - offset;
        auto write = [self = shared_from_this(), bytes, offset, length, to_back] {
            auto done = [self, bytes, offset, length, to_back](boost::system::error_code ec, std::size_t) {
                if (ec)
                    return self->close();
                self->send_pieces(bytes, offset + length, to_back);
            };
            auto piece = net::buffer(bytes->data() + offset, length);
            if (to_back)
                net::async_write(self->back, piece, done);
            else
                self->with_front([&](auto& socket) { net::async_write(socket, piece, done); });
        };
        if (now.delay.count() == 0)
            return write();
        auto& timer = to_back ? back_timer : front_timer;
        timer.expires_after(now.delay);
        timer.async_wait([write](boost::system::error_code ec) {
            if (!ec)
                write();
        });
    }

    // Closes both sides; with `reset` as an RST rather than an orderly end.
    void close(bool reset = false)
    {
        if (closed)
            return;
        closed = true;
        boost::system::error_code ignored;
        for (tcp::socket* socket : { &front_tcp(), &back }) {
            if (reset)
                socket->set_option(net::socket_base::linger(true, 0), ignored);
            socket->close(ignored);
        }
        front_timer.cancel();
        back_timer.cancel();
        pipes.erase(shared_from_this());
    }

    Front front;
    tcp::socket back;
    std::shared_ptr<Damage> damage;
    std::set<std::shared_ptr<Pipe>>& pipes;
    net::steady_timer front_timer;
    net::steady_timer back_timer;
    std::array<char, 16384> from_front {};
    std::array<char, 16384> from_back {};
    bool closed = false;
};

FaultProxy::FaultProxy(unsigned short backend_port, const TestCertificate* tls)
    : m_acceptor(m_io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0))
    , m_backend(backend_port)
    , m_damage(std::make_shared<Damage>())
{
    if (tls) {
        m_tls = std::make_unique<ssl::context>(ssl::context::tls_server);
        SSL_CTX_use_certificate(m_tls->native_handle(), tls->cert());
        SSL_CTX_use_PrivateKey(m_tls->native_handle(), tls->key());
    }
    m_port = m_acceptor.local_endpoint().port();
    accept_next();
    m_thread = std::thread([this] { m_io.run(); });
}

FaultProxy::~FaultProxy()
{
    net::post(m_io, [this] {
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
        auto pipes = m_pipes;
        for (auto& pipe : pipes)
            pipe->close();
    });
    m_io.stop();
    m_thread.join();
}

void FaultProxy::set_damage(Damage damage)
{
    std::promise<void> done;
    net::post(m_io, [&] {
        *m_damage = damage;
        done.set_value();
    });
    done.get_future().wait();
}

void FaultProxy::reset_all()
{
    std::promise<void> done;
    net::post(m_io, [&] {
        auto pipes = m_pipes;
        for (auto& pipe : pipes)
            pipe->close(true);
        done.set_value();
    });
    done.get_future().wait();
}

void FaultProxy::accept_next()
{
    m_acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (ec)
            return;
        ++m_accepted;
        tcp::socket back(m_io);
        boost::system::error_code connect_ec;
        back.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), m_backend), connect_ec);
        if (!connect_ec) {
            if (!m_tls) {
                auto pipe = std::make_shared<Pipe>(Pipe::Front(std::move(socket)), std::move(back), m_damage, m_pipes);
                m_pipes.insert(pipe);
                pipe->start();
            } else {
                auto pipe = std::make_shared<Pipe>(Pipe::Front(std::in_place_type<ssl::stream<tcp::socket>>, std::move(socket), *m_tls),
                    std::move(back), m_damage, m_pipes);
                m_pipes.insert(pipe);
                std::get<ssl::stream<tcp::socket>>(pipe->front)
                    .async_handshake(ssl::stream_base::server, [pipe](boost::system::error_code handshake_ec) {
                        if (handshake_ec)
                            return pipe->close();
                        pipe->start();
                    });
            }
        }
        accept_next();
    });
}

}
