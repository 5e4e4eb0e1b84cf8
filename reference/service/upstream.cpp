#include "upstream.h"

#include <array>
#include <limits>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace velkari::service {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto k_upstream_connect_timeout = 15s;
constexpr auto k_upstream_read_timeout = 120s;

// Forwards one cloud turn to the upstream and streams its answer back as it arrives: the same
// status, content type and body bytes. Nothing is read ahead of what the client has taken.
template <class Stream> class Forwarder : public std::enable_shared_from_this<Forwarder<Stream>> {
public:
    Forwarder(std::shared_ptr<StreamSink> client, Stream stream, const UpstreamTarget& target, const std::string& key, std::string body,
        std::function<void()> count)
        : m_client(std::move(client))
        , m_upstream(std::move(stream))
        , m_target(target)
        , m_resolver(m_upstream_executor())
        , m_count(std::move(count))
    {
        m_request.method(http::verb::post);
        m_request.target(target.path);
        m_request.version(11);
        m_request.set(http::field::host, target.host);
        m_request.set(http::field::content_type, "application/json");
        m_request.set(http::field::accept, "text/event-stream");
        m_request.set("anthropic-version", "2023-06-01");
        if (!key.empty())
            m_request.set("x-api-key", key);
        m_request.keep_alive(false);
        m_request.body() = std::move(body);
        m_request.prepare_payload();
    }

    void start()
    {
        m_resolver.async_resolve(
            m_target.host, m_target.port, [self = this->shared_from_this()](beast::error_code ec, const tcp::resolver::results_type& r) {
                if (ec)
                    return self->fail("cannot resolve the upstream host");
                self->connect(r);
            });
    }

private:
    auto m_upstream_executor() { return beast::get_lowest_layer(m_upstream).get_executor(); }

    void connect(const tcp::resolver::results_type& results)
    {
        beast::get_lowest_layer(m_upstream).expires_after(k_upstream_connect_timeout);
        beast::get_lowest_layer(m_upstream)
            .async_connect(results, [self = this->shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
                if (ec)
                    return self->fail("cannot connect to the upstream");
                self->handshake();
            });
    }

    void handshake()
    {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            write_request();
        } else {
            // SNI names hosts only, never addresses; the certificate is then checked against the
            // host name or the address.
            beast::error_code not_an_address;
            net::ip::make_address(m_target.host, not_an_address);
            if (not_an_address && !SSL_set_tlsext_host_name(m_upstream.native_handle(), m_target.host.c_str()))
                return fail("cannot set the upstream host name");
            m_upstream.set_verify_callback(ssl::host_name_verification(m_target.host));
            m_upstream.async_handshake(ssl::stream_base::client, [self = this->shared_from_this()](beast::error_code ec) {
                if (ec)
                    return self->fail("TLS handshake with the upstream failed");
                self->write_request();
            });
        }
    }

    void write_request()
    {
        beast::get_lowest_layer(m_upstream).expires_after(k_upstream_read_timeout);
        http::async_write(m_upstream, m_request, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->fail("cannot send the turn to the upstream");
            self->read_header();
        });
    }

    void read_header()
    {
        m_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        http::async_read_header(m_upstream, m_buffer, m_parser, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->fail("the upstream did not answer");
            self->on_header();
        });
    }

    void on_header()
    {
        const auto& head = m_parser.get();
        std::string content_type(head[http::field::content_type]);
        if (content_type.empty())
            content_type = "text/event-stream";
        if (head.result_int() / 100 == 2 && m_count)
            m_count();
        m_client->begin_stream(head.result_int(), content_type, [self = this->shared_from_this()](beast::error_code ec) {
            if (ec)
                return self->abort();
            self->read_body();
        });
    }

    void read_body()
    {
        if (m_parser.is_done())
            return finish();
        m_parser.get().body().data = m_chunk.data();
        m_parser.get().body().size = m_chunk.size();
        beast::get_lowest_layer(m_upstream).expires_after(k_upstream_read_timeout);
        http::async_read_some(m_upstream, m_buffer, m_parser, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec == http::error::need_buffer)
                ec = {};
            std::size_t got = self->m_chunk.size() - self->m_parser.get().body().size;
            if (ec && ec != http::error::end_of_stream)
                return self->abort();
            if (got == 0)
                return ec ? self->finish() : self->read_body();
            auto data = std::make_shared<std::string>(self->m_chunk.data(), got);
            self->m_client->write_chunk(data, [self](beast::error_code wec) {
                if (wec)
                    return self->abort();
                self->read_body();
            });
        });
    }

    void finish()
    {
        close_upstream();
        m_client->end_stream();
    }

    void abort()
    {
        close_upstream();
        m_client->close();
    }

    void fail(const std::string& message)
    {
        close_upstream();
        m_client->send(Api::error(http::status::bad_gateway, "Upstream unavailable: " + message));
    }

    void close_upstream()
    {
        beast::error_code ignored;
        beast::get_lowest_layer(m_upstream).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(m_upstream).close();
    }

    std::shared_ptr<StreamSink> m_client;
    Stream m_upstream;
    UpstreamTarget m_target;
    tcp::resolver m_resolver;
    http::request<http::string_body> m_request;
    std::function<void()> m_count;
    beast::flat_buffer m_buffer;
    http::response_parser<http::buffer_body> m_parser;
    std::array<char, 16384> m_chunk {};
};

}

std::optional<UpstreamTarget> parse_upstream(std::string_view url)
{
    UpstreamTarget t;
    if (url.starts_with("http://")) {
        url.remove_prefix(7);
        t.port = "80";
    } else if (url.starts_with("https://")) {
        url.remove_prefix(8);
        t.tls = true;
        t.port = "443";
    } else {
        return std::nullopt;
    }
    std::size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    t.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
        t.port = std::string(authority.substr(colon + 1));
        authority = authority.substr(0, colon);
    }
    t.host = std::string(authority);
    if (t.host.empty() || t.port.empty())
        return std::nullopt;
    return t;
}

void forward_turn(std::shared_ptr<StreamSink> client, net::any_io_executor executor, const UpstreamTarget& target, ssl::context* tls,
    const std::string& key, ForwardTurn turn)
{
    if (target.tls) {
        using TlsStream = beast::ssl_stream<beast::tcp_stream>;
        std::make_shared<Forwarder<TlsStream>>(
            std::move(client), TlsStream(executor, *tls), target, key, std::move(turn.body), std::move(turn.count))
            ->start();
    } else {
        std::make_shared<Forwarder<beast::tcp_stream>>(
            std::move(client), beast::tcp_stream(executor), target, key, std::move(turn.body), std::move(turn.count))
            ->start();
    }
}

}
