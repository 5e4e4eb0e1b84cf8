#pragma once

// The agent relay: desktop clients connect on /ws/client, paired machines (the daemon) on the
// machine endpoint, and the relay forwards session messages between a user's client and the
// user's chosen machine. The HTTP server hands every WebSocket upgrade under /ws/ to
// Relay::accept; the relay reaches the service's storage only through RelayStorage.
//
// Everything runs on the service's single io_context thread, so neither side takes locks.

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace velkari::service {

// What the relay needs from the service's database. The service implements it.
class RelayStorage {
public:
    virtual ~RelayStorage() = default;

    struct User {
        std::int64_t id;
        std::string email;
    };
    struct Machine {
        std::string id;
        std::int64_t user_id;
        std::string name;
    };
    struct Session {
        std::string id;
        std::int64_t user_id;
        std::string mode;
        std::string project_path;
        std::string machine_id;
    };

    // Tokens are looked up by hash; an unknown token answers nullopt.
    virtual std::optional<User> user_for_token(std::string_view user_token) = 0;
    virtual std::optional<Machine> machine_for_token(std::string_view machine_token) = 0;
    virtual std::vector<Machine> machines_of_user(std::int64_t user_id) = 0;

    // Stored sessions: the relay keeps each relay conversation as a session of mode "code"
    // and appends its messages in the stored form ({role, content}).
    virtual std::string create_code_session(
        std::int64_t user_id, const std::string& machine_id, const std::string& project_path, const std::string& title)
        = 0;
    virtual std::optional<Session> session(std::string_view session_id) = 0;
    virtual void save_message(std::string_view session_id, const std::string& role, const nlohmann::json& content) = 0;
};

// Bounds that keep one peer from exhausting the service's memory.
struct RelayLimits {
    // Before the hello nobody is known, so only a hello-sized message is read.
    std::size_t hello_message_bytes = 8uz * 1024;
    // Messages carry pasted files and Base64 images; anything larger is refused by the socket.
    std::size_t message_bytes = 64uz * 1024 * 1024;
    // A peer whose unsent messages pass this many bytes does not read what it is sent (a stuck
    // or hostile client); it is closed instead of buffering for it without end.
    std::size_t queued_bytes = 160uz * 1024 * 1024;
    // A peer from which nothing at all arrived for this long (no message, no pong to the
    // WebSocket pings the relay sends halfway through) is taken for dead and closed.
    std::chrono::milliseconds idle_timeout { 30000 };
    // The application-level heartbeat interval the relay announces to clients in its welcome:
    // browsers cannot see WebSocket pings, so a client checks the link by pings of its own.
    std::chrono::milliseconds client_ping_interval { 25000 };
};

class Relay {
public:
    explicit Relay(RelayStorage& storage, RelayLimits limits = {});
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Takes over a connection whose HTTP upgrade request has already been read. The relay checks
    // the path and the Origin header itself and answers the handshake.
    // `slot` is held for as long as the socket lives (the server counts its connections by it).
    void accept(boost::beast::tcp_stream stream, const boost::beast::http::request<boost::beast::http::string_body>& request,
        std::shared_ptr<void> slot = {});

    // Called by the pairing endpoint after a machine of this user was paired or re-paired, so
    // that the user's connected clients receive a fresh "machines" list.
    void machines_changed(std::int64_t user_id);

    // Closes every relay socket; used when the service shuts down.
    void close_all();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}
