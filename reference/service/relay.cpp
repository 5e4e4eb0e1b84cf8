// Placeholder relay: refuses every WebSocket upgrade until the relay lands, so that the service
// builds on its own in the meantime.
#include "relay.h"

namespace velkari::service {

struct Relay::State {
    RelayStorage& storage;
};

Relay::Relay(RelayStorage& storage) : m_state(std::make_unique<State>(State{storage})) {}
Relay::~Relay() = default;

void Relay::accept(boost::beast::tcp_stream stream, boost::beast::http::request<boost::beast::http::string_body>)
{
    boost::beast::error_code ignored;
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
}

void Relay::machines_changed(std::int64_t) {}
void Relay::close_all() {}

}
