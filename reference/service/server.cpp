#include "server.h"

#include <array>
#include <cstdio>
#include <iostream>
#include <limits>
#include <list>
#include <map>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "relay.h"
#include "upstream.h"
#include "util.h"

namespace velkari::service {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t k_body_limit = 25ULL * 1024 * 1024;
constexpr std::uint32_t k_header_limit = 64 * 1024;
constexpr auto k_idle_timeout = 60s;
constexpr auto k_write_timeout = 60s;

}

bool allowed_origin(std::string_view origin) { return origin == "velkari://localhost" || origin == "http://localhost:1420"; }

class Connection;

struct Server::State : std::enable_shared_from_this<Server::State> {
    net::io_context& io;
    Api& api;
    Relay& relay;
    ServerOptions options;
    tcp::acceptor acceptor;
    std::optional<UpstreamTarget> upstream;
    std::optional<ssl::context> tls;
    std::list<std::weak_ptr<Connection>> connections;
    // Open sockets per remote address, counted by the slots they hold.
    std::map<net::ip::address, std::size_t> open_per_address;
    std::size_t open_total = 0;
    net::steady_timer accept_pause;
    bool stopped = false;

    State(net::io_context& io_arg, Api& api_arg, Relay& relay_arg, ServerOptions options_arg, tcp::acceptor acceptor_arg)
        : io(io_arg)
        , api(api_arg)
        , relay(relay_arg)
        , options(std::move(options_arg))
        , acceptor(std::move(acceptor_arg))
        , accept_pause(io_arg)
    {
    }
    void accept();
    // A count of one open socket; the socket's owner (an HTTP connection, then the relay's
    // peer after an upgrade) holds it, and its end gives the place back.
    std::shared_ptr<void> take_slot(const net::ip::address& address);
};

std::shared_ptr<void> Server::State::take_slot(const net::ip::address& address)
{
    auto& mine = open_per_address[address];
    if (open_total >= options.max_connections || mine >= options.max_connections_per_address) {
        if (mine == 0)
            open_per_address.erase(address);
        return nullptr;
    }
    ++mine;
    ++open_total;
    // The slot may outlive the server's state during shutdown, so it holds it weakly.
    struct Slot {
        Slot(std::weak_ptr<Server::State> s, net::ip::address a)
            : state(std::move(s))
            , address(std::move(a))
        {
        }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        std::weak_ptr<Server::State> state;
        net::ip::address address;
        ~Slot()
        {
            auto s = state.lock();
            if (!s)
                return;
            --s->open_total;
            if (auto it = s->open_per_address.find(address); it != s->open_per_address.end() && --it->second == 0)
                s->open_per_address.erase(it);
        }
    };
    return std::make_shared<Slot>(weak_from_this(), address);
}

// One client connection: reads requests one after another (keep-alive) and answers each with a
// complete answer, an event stream or a forwarded upstream stream.
class Connection : public StreamSink, public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<Server::State> state, std::shared_ptr<void> slot)
        : m_stream(std::move(socket))
        , m_state(std::move(state))
        , m_slot(std::move(slot))
        , m_timer(m_stream.get_executor())
    {
    }

    void start() { read_request(); }

    void close() override
    {
        m_timer.cancel();
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
    }

    // ---- used by the upstream forwarder ----

    void send(Answer answer) override { send_answer(std::move(answer), Ending::KeepAlive); }

    void begin_stream(unsigned status, std::string content_type, Done then) override
    {
        log(status);
        // Set as a number: an upstream may answer with a status that has no name (529).
        m_stream_head.emplace();
        m_stream_head->result(status);
        m_stream_head->version(m_version);
        m_stream_head->set(http::field::server, "velkari-service");
        m_stream_head->set(http::field::content_type, content_type);
        m_stream_head->set(http::field::cache_control, "no-cache");
        add_cors(*m_stream_head);
        m_stream_head->keep_alive(m_keep_alive);
        m_stream_head->chunked(true);
        m_stream_serializer.emplace(*m_stream_head);
        m_stream.expires_after(k_write_timeout);
        http::async_write_header(
            m_stream, *m_stream_serializer, [self = shared_from_this(), then = std::move(then)](beast::error_code ec, std::size_t) {
                if (ec) {
                    self->close();
                    return then(ec);
                }
                then(ec);
            });
    }

    void write_chunk(std::shared_ptr<std::string> data, Done then) override
    {
        m_stream.expires_after(k_write_timeout);
        net::async_write(m_stream, http::make_chunk(net::buffer(*data)),
            [self = shared_from_this(), data, then = std::move(then)](beast::error_code ec, std::size_t) {
                // A client that went away ends this stream and nothing else.
                if (ec)
                    self->close();
                then(ec);
            });
    }

    void end_stream() override
    {
        m_stream.expires_after(k_write_timeout);
        net::async_write(m_stream, http::make_chunk_last(), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->close();
            self->next_request();
        });
    }

private:
    enum class Ending { KeepAlive, Close, DrainAndClose };

    void read_request()
    {
        m_parser.emplace();
        m_parser->body_limit(k_body_limit);
        m_parser->header_limit(k_header_limit);
        m_stream.expires_after(k_idle_timeout);
        http::async_read_header(
            m_stream, m_buffer, *m_parser, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec)
    {
        if (ec || !m_parser)
            return on_request(ec);
        auto read_body = [self = shared_from_this()] {
            self->m_stream.expires_after(k_idle_timeout);
            http::async_read(
                self->m_stream, self->m_buffer, *self->m_parser, [self](beast::error_code ec2, std::size_t) { self->on_request(ec2); });
        };
        // Clients that ask before sending a large body (curl does above 1 MB) are told to go on
        // at once instead of waiting for their own timeout.
        auto expect = m_parser->get()[http::field::expect];
        if (!m_parser->is_done() && iequals(std::string_view(expect.data(), expect.size()), "100-continue")) {
            static const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
            m_stream.expires_after(k_write_timeout);
            return net::async_write(
                m_stream, net::buffer(go_on), [self = shared_from_this(), read_body](beast::error_code ec2, std::size_t) {
                    if (ec2)
                        return self->close();
                    read_body();
                });
        }
        read_body();
    }

    void next_request()
    {
        if (!m_keep_alive || m_state->stopped)
            return close();
        read_request();
    }

    void on_request(beast::error_code ec)
    {
        m_started = std::chrono::steady_clock::now();
        if (ec == http::error::end_of_stream || ec == net::error::operation_aborted || ec == beast::error::timeout
            || ec == net::error::connection_reset || ec == net::error::eof) {
            return close();
        }
        // A parser is made before every read; without one there is nothing to answer.
        if (!m_parser)
            return close();
        const auto& header = m_parser->get();
        m_method = std::string(header.method_string());
        std::string_view target(header.target().data(), header.target().size());
        m_path = std::string(target.substr(0, target.find('?')));
        m_version = header.version() ? header.version() : 11;
        m_origin = std::string(header[http::field::origin]);
        m_keep_alive = false;
        if (ec == http::error::body_limit)
            return send_answer(Api::error(http::status::payload_too_large, "Request body is larger than 25 MB"), Ending::DrainAndClose);
        if (ec)
            return send_answer(Api::error(http::status::bad_request, "Malformed HTTP request"), Ending::Close);

        m_keep_alive = header.keep_alive();
        if (beast::websocket::is_upgrade(header) && m_path.starts_with("/ws/")) {
            log(101);
            m_stream.expires_never();
            m_state->relay.accept(std::move(m_stream), m_parser->release(), std::move(m_slot));
            return;
        }
        if (header.method() == http::verb::options)
            return preflight();

        Outcome outcome = m_state->api.handle(m_parser->get());
        if (auto* answer = std::get_if<Answer>(&outcome))
            return send_answer(std::move(*answer), Ending::KeepAlive);
        if (auto* stream = std::get_if<EventStream>(&outcome))
            return start_event_stream(std::move(stream->frames));
        forward(std::move(std::get<ForwardTurn>(outcome)));
    }

    void preflight()
    {
        if (!allowed_origin(m_origin)) {
            return send_answer(Api::error(http::status::forbidden, "Origin not allowed"), Ending::KeepAlive);
        }
        Answer answer { http::status::no_content, "", "", {} };
        answer.headers = { { "Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS" },
            { "Access-Control-Allow-Headers", "Authorization, Content-Type, x-api-key" }, { "Access-Control-Max-Age", "600" } };
        send_answer(std::move(answer), Ending::KeepAlive);
    }

    template <class Fields> void add_cors(Fields& fields)
    {
        if (allowed_origin(m_origin)) {
            fields.set(http::field::access_control_allow_origin, m_origin);
            fields.set(http::field::vary, "Origin");
        }
    }

    void log(unsigned status)
    {
        if (!m_state->options.log_requests)
            return;
        auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_started).count();
        // Only the method and the path are logged: queries and headers may carry tokens or codes.
        char line[64];
        std::snprintf(line, sizeof line, " %u %.1f ms", status, elapsed);
        std::clog << iso8601(now_ms()) << ' ' << m_method << ' ' << m_path << line << '\n';
    }

    void send_answer(Answer answer, Ending ending)
    {
        auto response = std::make_shared<http::response<http::string_body>>(answer.status, m_version);
        response->set(http::field::server, "velkari-service");
        if (!answer.content_type.empty())
            response->set(http::field::content_type, answer.content_type);
        for (auto& [name, value] : answer.headers)
            response->set(name, value);
        add_cors(*response);
        response->body() = std::move(answer.body);
        response->keep_alive(ending == Ending::KeepAlive && m_keep_alive);
        response->prepare_payload();
        log(static_cast<unsigned>(answer.status));
        m_stream.expires_after(k_write_timeout);
        http::async_write(m_stream, *response, [self = shared_from_this(), response, ending](beast::error_code ec, std::size_t) {
            if (ec)
                return self->close();
            if (ending == Ending::DrainAndClose)
                return self->drain();
            if (ending == Ending::Close)
                return self->close();
            self->next_request();
        });
    }

    // After refusing an oversized body the client may still be sending it. Reading and dropping
    // the rest for a while lets it finish and see the answer, instead of a reset connection.
    void drain()
    {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_drained = 0;
        m_stream.expires_after(10s);
        drain_some();
    }

    void drain_some()
    {
        m_stream.async_read_some(net::buffer(m_drain_buffer), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->m_drained += n;
            if (ec || self->m_drained > 4 * k_body_limit)
                return self->close();
            self->drain_some();
        });
    }

    // ---- scripted event streams ----

    void start_event_stream(std::vector<StreamFrame> frames)
    {
        m_frames = std::move(frames);
        m_next_frame = 0;
        begin_stream(200, "text/event-stream; charset=utf-8", [self = shared_from_this()](beast::error_code ec) {
            if (!ec)
                self->next_frame();
        });
    }

    void next_frame()
    {
        if (m_next_frame >= m_frames.size()) {
            m_frames.clear();
            return end_stream();
        }
        auto delay = m_frames[m_next_frame].delay;
        if (delay.count() > 0) {
            m_timer.expires_after(delay);
            m_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
                if (ec)
                    return self->close();
                self->write_frames();
            });
        } else {
            write_frames();
        }
    }

    // Writes the next frame together with the frames after it that need no wait.
    void write_frames()
    {
        auto data = std::make_shared<std::string>(std::move(m_frames[m_next_frame++].bytes));
        while (m_next_frame < m_frames.size() && m_frames[m_next_frame].delay.count() == 0)
            *data += m_frames[m_next_frame++].bytes;
        write_chunk(data, [self = shared_from_this()](beast::error_code ec) {
            if (!ec)
                self->next_frame();
        });
    }

    void forward(ForwardTurn turn);

    beast::tcp_stream m_stream;
    std::shared_ptr<Server::State> m_state;
    std::shared_ptr<void> m_slot;
    net::steady_timer m_timer;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;

    std::chrono::steady_clock::time_point m_started;
    std::string m_method;
    std::string m_path;
    std::string m_origin;
    unsigned m_version = 11;
    bool m_keep_alive = false;

    std::optional<http::response<http::empty_body>> m_stream_head;
    std::optional<http::response_serializer<http::empty_body>> m_stream_serializer;
    std::vector<StreamFrame> m_frames;
    std::size_t m_next_frame = 0;

    std::array<char, 16384> m_drain_buffer {};
    std::uint64_t m_drained = 0;
};

void Connection::forward(ForwardTurn turn)
{
    auto& state = *m_state;
    // The API forwards a turn only when an upstream was configured at start.
    if (!state.upstream)
        return send_answer(Api::error(http::status::bad_gateway, "No upstream model service is configured"), Ending::Close);
    forward_turn(shared_from_this(), m_stream.get_executor(), *state.upstream, state.tls ? &*state.tls : nullptr,
        state.options.upstream.key, std::move(turn));
}

void Server::State::accept()
{
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (self->stopped || !self->acceptor.is_open())
            return;
        if (ec) {
            // Out of descriptors (or another passing failure): the waiting connection stays in
            // the backlog, and accepting again at once would spin. A short pause lets open
            // connections end first.
            self->accept_pause.expires_after(std::chrono::milliseconds(100));
            self->accept_pause.async_wait([self](beast::error_code wait_ec) {
                if (!wait_ec && !self->stopped)
                    self->accept();
            });
            return;
        }
        beast::error_code ignored;
        auto remote = socket.remote_endpoint(ignored);
        auto slot = ignored ? nullptr : self->take_slot(remote.address());
        if (!slot) {
            socket.close(ignored);
        } else {
            socket.set_option(tcp::no_delay(true), ignored);
            auto connection = std::make_shared<Connection>(std::move(socket), self, std::move(slot));
            std::erase_if(self->connections, [](const auto& weak) { return weak.expired(); });
            self->connections.push_back(connection);
            connection->start();
        }
        self->accept();
    });
}

Server::Server(net::io_context& io, Api& api, Relay& relay, ServerOptions options)
    : m_state(std::make_shared<State>(io, api, relay, std::move(options), tcp::acceptor(io)))
{
}

Server::~Server() { stop(); }

std::expected<tcp::endpoint, std::string> Server::start()
{
    auto& s = *m_state;
    if (!s.options.upstream.url.empty()) {
        s.upstream = parse_upstream(s.options.upstream.url);
        if (!s.upstream)
            return std::unexpected("the upstream address must be http://host[:port]/path or https://…: " + s.options.upstream.url);
        if (s.upstream->tls) {
            s.tls.emplace(ssl::context::tls_client);
            s.tls->set_default_verify_paths();
            s.tls->set_verify_mode(ssl::verify_peer);
        }
    }
    beast::error_code ec;
    s.acceptor.open(s.options.listen.protocol(), ec);
    if (!ec)
        s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        s.acceptor.bind(s.options.listen, ec);
    if (!ec)
        s.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        return std::unexpected("cannot listen on " + s.options.listen.address().to_string() + ":" + std::to_string(s.options.listen.port())
            + ": " + ec.message());
    auto bound = s.acceptor.local_endpoint(ec);
    if (ec)
        return std::unexpected("cannot read the bound address: " + ec.message());
    s.accept();
    return bound;
}

void Server::stop()
{
    auto& s = *m_state;
    if (s.stopped)
        return;
    s.stopped = true;
    s.accept_pause.cancel();
    beast::error_code ignored;
    s.acceptor.close(ignored);
    for (auto& weak : s.connections)
        if (auto connection = weak.lock())
            connection->close();
    s.connections.clear();
}

}
