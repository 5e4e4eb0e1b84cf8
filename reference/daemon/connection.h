#pragma once

// The daemon's one connection to the service's machine endpoint. It reads the machine token
// afresh before every attempt (pairing may have replaced it), says hello, hands every message to
// the agent, and after a loss tries again with growing pauses.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "agent.h"

namespace velkari::daemon {

struct ServiceEndpoint {
    std::string host;
    std::string port;
    // WebSocket over TLS, with the service's certificate checked against the system's trust
    // store and the host name.
    bool tls = false;
};

// Accepts "https://host[:port]", or "http://host[:port]" with a loopback host only: the
// machine token must not cross a network in the clear.
std::expected<ServiceEndpoint, std::string> parse_service_origin(const std::string& origin);

struct ConnectionOptions {
    ServiceEndpoint endpoint;
    std::function<std::optional<std::string>()> read_machine_token;
    std::chrono::milliseconds first_retry { 250 };
    std::chrono::milliseconds longest_retry { 8000 };
};

class Connection : public Outbox {
public:
    Connection(boost::asio::io_context& io, ConnectionOptions options);
    ~Connection() override;

    // The agent must be set before start().
    void set_agent(Agent* agent) { m_agent = agent; }
    void start();
    // Closes the connection and stops retrying; `done` runs on the io thread afterwards.
    void stop(std::function<void()> done);
    // Called when the service says that a newer daemon took this machine's place.
    void on_replaced(std::function<void()> handler) { m_on_replaced = std::move(handler); }

    // Thread-safe.
    void send(ordered_json message) override;

private:
    struct Link;

    void attempt();
    void retry_later();
    void lost(const std::shared_ptr<Link>& link, const std::string& why);
    void read_next(const std::shared_ptr<Link>& link);
    void write_next(const std::shared_ptr<Link>& link);
    void dispatch(const std::shared_ptr<Link>& link, const std::string& text);
    void open_websocket(const std::shared_ptr<Link>& link);

    boost::asio::io_context& m_io;
    ConnectionOptions m_options;
    boost::asio::ssl::context m_tls;
    Agent* m_agent = nullptr;
    boost::asio::steady_timer m_retry;
    std::chrono::milliseconds m_next_pause;
    std::shared_ptr<Link> m_link;
    bool m_stopping = false;
    bool m_warned_no_token = false;
    std::function<void()> m_on_replaced;
};

}
