#pragma once

// The daemon's connection to the service's machine endpoint over Boost.Beast, with TLS from
// OpenSSL and the system's trust store.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "relay_link.h"

namespace velkari::daemon {

class Connection : public MachineConnection {
public:
    Connection(boost::asio::io_context& io, ConnectionOptions options);
    ~Connection() override;

    // The agent must be set before start().
    void set_agent(Agent* agent) override { m_agent = agent; }
    void start() override;
    // Closes the connection and stops retrying; `done` runs on the io thread afterwards.
    void stop(std::function<void()> done) override;
    // Called when the service says that a newer daemon took this machine's place.
    void on_replaced(std::function<void()> handler) override { m_on_replaced = std::move(handler); }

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
    RetrySchedule m_schedule;
    std::shared_ptr<Link> m_link;
    bool m_stopping = false;
    bool m_warned_no_token = false;
    std::function<void()> m_on_replaced;
};

}
