#include "connection.h"

#include <deque>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "daemon_log.h"

namespace velkari::daemon {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;

// Unsent messages beyond this many bytes mean the service stopped reading.
constexpr std::size_t k_max_queued_bytes = 160uz * 1024 * 1024;

// One attempt's socket: plain WebSocket for a service on this computer, else WebSocket over TLS.
struct Connection::Link {
    using PlainSocket = websocket::stream<beast::tcp_stream>;
    using SecureSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    Link(net::io_context& io, ssl::context* tls)
        : resolver(io)
    {
        if (tls)
            secure.emplace(io, *tls);
        else
            plain.emplace(io);
    }
    // Runs `work` with whichever socket this link has. The constructor sets exactly one of the
    // two, so when there is no plain socket there is a secure one; value() would still throw
    // rather than touch an empty one.
    // NOLINTBEGIN(bugprone-unchecked-optional-access)
    template <class Work> decltype(auto) with(Work&& work) { return plain ? work(*plain) : work(secure.value()); }
    beast::tcp_stream& tcp() { return plain ? beast::get_lowest_layer(*plain) : beast::get_lowest_layer(secure.value()); }
    // NOLINTEND(bugprone-unchecked-optional-access)

    net::ip::tcp::resolver resolver;
    std::optional<PlainSocket> plain;
    std::optional<SecureSocket> secure;
    beast::flat_buffer buffer;
    std::deque<std::string> queue;
    std::size_t queued_bytes = 0;
    bool open = false;
    bool writing = false;
};

Connection::Connection(net::io_context& io, ConnectionOptions options)
    : m_io(io)
    , m_options(std::move(options))
    , m_tls(ssl::context::tls_client)
    , m_retry(io)
    , m_schedule(m_options.first_retry, m_options.longest_retry)
{
    m_tls.set_default_verify_paths();
    m_tls.set_verify_mode(ssl::verify_peer);
}

Connection::~Connection() = default;

void Connection::start() { attempt(); }

void Connection::attempt()
{
    if (m_stopping)
        return;
    auto token = m_options.read_machine_token();
    if (!token) {
        if (!m_warned_no_token)
            log_line("[velkari] No machine token yet; waiting for this computer to be paired.");
        m_warned_no_token = true;
        retry_later();
        return;
    }
    m_warned_no_token = false;

    auto link = std::make_shared<Link>(m_io, m_options.endpoint.tls ? &m_tls : nullptr);
    m_link = link;
    link->queue.push_back(machine_hello(std::move(*token)));
    link->queued_bytes = link->queue.back().size();

    link->resolver.async_resolve(m_options.endpoint.host, m_options.endpoint.port,
        [this, link](beast::error_code ec, const net::ip::tcp::resolver::results_type& results) {
            if (ec)
                return lost(link, ec.message());
            link->tcp().expires_after(std::chrono::seconds(5));
            link->tcp().async_connect(results, [this, link](beast::error_code connect_ec, const net::ip::tcp::endpoint&) {
                if (connect_ec)
                    return lost(link, connect_ec.message());
                if (!link->secure)
                    return open_websocket(link);
                // The machine token goes only to a service whose certificate the system trusts
                // and names this host. SNI carries host names only, never addresses.
                auto& tls = link->secure->next_layer();
                beast::error_code not_an_address;
                net::ip::make_address(m_options.endpoint.host, not_an_address);
                if (not_an_address && !SSL_set_tlsext_host_name(tls.native_handle(), m_options.endpoint.host.c_str()))
                    return lost(link, "cannot set the service's host name");
                tls.set_verify_callback(ssl::host_name_verification(m_options.endpoint.host));
                tls.async_handshake(ssl::stream_base::client, [this, link](beast::error_code tls_ec) {
                    if (tls_ec) {
                        log_line(std::string("[velkari] The TLS handshake with the service failed (") + tls_ec.message() + ").");
                        return lost(link, tls_ec.message());
                    }
                    open_websocket(link);
                });
            });
        });
}

void Connection::open_websocket(const std::shared_ptr<Link>& link)
{
    link->tcp().expires_never();
    const std::string host = host_header(m_options.endpoint);
    link->with([&](auto& ws) {
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
        timeouts.idle_timeout = m_options.idle_timeout;
        timeouts.keep_alive_pings = true;
        ws.set_option(timeouts);
        ws.read_message_max(k_max_message_bytes);
        ws.text(true);
        ws.async_handshake(host, std::string(k_machine_path), [this, link](beast::error_code handshake_ec) {
            if (handshake_ec)
                return lost(link, handshake_ec.message());
            link->open = true;
            read_next(link);
            write_next(link);
        });
    });
}

void Connection::retry_later()
{
    if (m_stopping)
        return;
    m_retry.expires_after(m_schedule.next());
    m_retry.async_wait([this](beast::error_code ec) {
        if (!ec)
            attempt();
    });
}

void Connection::lost(const std::shared_ptr<Link>& link, const std::string& why)
{
    if (link != m_link)
        return;
    const bool was_open = link->open;
    link->open = false;
    m_link.reset();
    if (m_agent)
        m_agent->drop_all();
    if (m_stopping)
        return;
    const std::string reason = link->with([](auto& ws) { return std::string(ws.reason().reason.c_str()); });
    if (report_close(reason, was_open, why) == CloseVerdict::Replaced) {
        if (m_on_replaced)
            m_on_replaced();
        return;
    }
    retry_later();
}

void Connection::read_next(const std::shared_ptr<Link>& link)
{
    link->with([&](auto& ws) {
        ws.async_read(link->buffer, [this, link](beast::error_code ec, std::size_t) {
            if (ec)
                return lost(link, ec.message());
            std::string text = beast::buffers_to_string(link->buffer.data());
            link->buffer.consume(link->buffer.size());
            dispatch(link, text);
            if (link == m_link)
                read_next(link);
        });
    });
}

void Connection::dispatch(const std::shared_ptr<Link>&, const std::string& text)
{
    if (handle_service_message(text, m_agent, *this))
        m_schedule.reset();
}

void Connection::send(ordered_json message)
{
    net::post(m_io, [this, text = wire_text(message)]() mutable {
        if (!m_link || !m_link->open)
            return; // The relay has forgotten the session anyway; nothing to deliver to.
        if (m_link->queued_bytes + text.size() > k_max_queued_bytes) {
            // The service does not read what it is sent; the link is dropped and made again
            // rather than buffering for it without end.
            beast::error_code ignored;
            m_link->tcp().socket().close(ignored);
            return;
        }
        m_link->queued_bytes += text.size();
        m_link->queue.push_back(std::move(text));
        write_next(m_link);
    });
}

void Connection::write_next(const std::shared_ptr<Link>& link)
{
    if (link->writing || !link->open || link->queue.empty())
        return;
    link->writing = true;
    link->with([&](auto& ws) {
        ws.async_write(net::buffer(link->queue.front()), [this, link](beast::error_code ec, std::size_t) {
            link->writing = false;
            if (ec)
                return lost(link, ec.message());
            link->queued_bytes -= link->queue.front().size();
            link->queue.pop_front();
            write_next(link);
        });
    });
}

void Connection::stop(std::function<void()> done)
{
    m_stopping = true;
    m_retry.cancel();
    if (m_agent)
        m_agent->drop_all();
    auto link = std::move(m_link);
    // A close handshake cannot overlap a write in progress; then the socket is simply closed.
    if (!link || !link->open || link->writing) {
        if (link) {
            beast::error_code ignored;
            link->tcp().socket().close(ignored);
        }
        done();
        return;
    }
    link->open = false;
    link->tcp().expires_after(std::chrono::seconds(2));
    link->with([&](auto& ws) { ws.async_close(websocket::close_code::going_away, [link, done](beast::error_code) { done(); }); });
}

}
