// The daemon's connection to the service against a small in-process WebSocket service on the
// loopback interface, which can go silent without closing, as a link that a router dropped does.

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "connection.h"

namespace velkari::daemon {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using namespace std::chrono_literals;

// Accepts machine connections, answers each hello with a welcome, and then either keeps reading
// (which answers the daemon's pings) or reads nothing more, so that the link goes silent.
class SilentService {
public:
    enum class After { KeepReading, GoSilent };

    explicit SilentService(std::function<After(int connection)> behaviour)
        : m_acceptor(m_io, { net::ip::make_address("127.0.0.1"), 0 })
        , m_behaviour(std::move(behaviour))
    {
        accept_next();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~SilentService()
    {
        m_io.stop();
        m_thread.join();
    }

    unsigned short port() const { return m_acceptor.local_endpoint().port(); }
    int connections() const { return m_connections.load(); }

private:
    struct Peer {
        explicit Peer(net::ip::tcp::socket socket)
            : ws(std::move(socket))
        {
        }
        websocket::stream<beast::tcp_stream> ws;
        beast::flat_buffer buffer;
    };

    void accept_next()
    {
        m_acceptor.async_accept([this](beast::error_code ec, net::ip::tcp::socket socket) {
            if (ec)
                return;
            const int number = ++m_connections;
            auto peer = std::make_shared<Peer>(std::move(socket));
            m_peers.push_back(peer);
            peer->ws.async_accept([this, peer, number](beast::error_code accept_ec) {
                if (accept_ec)
                    return;
                peer->ws.async_read(peer->buffer, [this, peer, number](beast::error_code read_ec, std::size_t) {
                    if (read_ec)
                        return;
                    peer->buffer.consume(peer->buffer.size());
                    peer->ws.text(true);
                    peer->ws.async_write(net::buffer(std::string(R"({"type":"machine_welcome","machine_id":"m1","name":"box"})")),
                        [this, peer, number](beast::error_code, std::size_t) {
                            if (m_behaviour(number) == After::KeepReading)
                                keep_reading(peer);
                        });
                });
            });
            accept_next();
        });
    }

    static void keep_reading(const std::shared_ptr<Peer>& peer)
    {
        peer->ws.async_read(peer->buffer, [peer](beast::error_code ec, std::size_t) {
            if (ec)
                return;
            peer->buffer.consume(peer->buffer.size());
            keep_reading(peer);
        });
    }

    net::io_context m_io;
    net::ip::tcp::acceptor m_acceptor;
    std::function<After(int)> m_behaviour;
    // Silent peers are kept open on purpose: the daemon must notice them without a close.
    std::vector<std::shared_ptr<Peer>> m_peers;
    std::atomic<int> m_connections { 0 };
    std::thread m_thread;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

struct RunningConnection {
    explicit RunningConnection(unsigned short port)
        : connection(io,
              ConnectionOptions { .endpoint = { .host = "127.0.0.1", .port = std::to_string(port), .tls = false },
                  .read_machine_token = [] { return std::optional<std::string>("machine-token"); },
                  .first_retry = 50ms,
                  .longest_retry = 200ms,
                  .idle_timeout = 600ms })
    {
        connection.start();
        thread = std::thread([this] { io.run(); });
    }
    ~RunningConnection()
    {
        std::promise<void> stopped;
        net::post(io, [&] { connection.stop([&] { stopped.set_value(); }); });
        stopped.get_future().wait_for(5s);
        io.stop();
        thread.join();
    }
    net::io_context io;
    Connection connection;
    std::thread thread;
};

TEST(DaemonConnection, LinkThatGoesSilentIsMadeAgainAndOneThatAnswersPingsIsKept)
{
    // The first link goes silent after the welcome; every later one answers.
    SilentService service(
        [](int connection) { return connection == 1 ? SilentService::After::GoSilent : SilentService::After::KeepReading; });
    RunningConnection daemon(service.port());

    ASSERT_TRUE(eventually([&] { return service.connections() >= 1; }, 5s));
    // Nothing closes the silent link: only the health check can end it.
    EXPECT_TRUE(eventually([&] { return service.connections() >= 2; }, 5s)) << "the silent link was never given up";

    // The answering link lives through several idle periods without being replaced.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(service.connections(), 2);
}

}
}
