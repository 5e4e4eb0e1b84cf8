#pragma once

// The HTTP side of the service: one acceptor on one io_context thread, keep-alive connections,
// CORS for the app's origins, one log line per request, event streams, forwarding of cloud turns
// to an upstream, and the hand-over of WebSocket upgrades under /ws/ to the relay.

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api.h"

namespace velkari::service {

class Relay;

struct UpstreamOptions {
    // Empty: the scripted model answers. Otherwise an http:// or https:// address of a
    // messages-streaming endpoint; turns are forwarded to it and its answer streamed back as is.
    std::string url;
    // Sent as the x-api-key header; never logged.
    std::string key;
};

struct ServerOptions {
    boost::asio::ip::tcp::endpoint listen;
    bool log_requests = true;
    UpstreamOptions upstream;
    // Open connections (HTTP and WebSocket alike) beyond these are closed as soon as they are
    // accepted, so that one peer, or many, cannot use up the service's descriptors and memory.
    std::size_t max_connections = 1024;
    std::size_t max_connections_per_address = 256;
};

class Server {
public:
    Server(boost::asio::io_context& io, Api& api, Relay& relay, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and starts accepting; answers the bound endpoint (its port when 0 was asked).
    std::expected<boost::asio::ip::tcp::endpoint, std::string> start();
    // Stops accepting and closes every open connection.
    void stop();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Whether a browser page of this origin may call the service (the desktop app's page and the
// development server).
bool allowed_origin(std::string_view origin);

}
