#pragma once

// Forwarding of cloud turns to an upstream messages-streaming endpoint, over plain http or
// over TLS with the upstream's certificate checked against the system's trust store.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/error.hpp>

#include "api.h"

namespace velkari::service {

struct UpstreamTarget {
    bool tls = false;
    std::string host;
    std::string port;
    std::string path;
};

// "http://host[:port]/path" or "https://host[:port]/path"; nullopt for anything else.
std::optional<UpstreamTarget> parse_upstream(std::string_view url);

// What the forwarder needs from the client's connection: an answer in one piece (for a
// failure), or the head of a streamed answer, its body in pieces and its end.
class StreamSink {
public:
    using Done = std::function<void(boost::beast::error_code)>;
    virtual ~StreamSink() = default;
    virtual void send(Answer answer) = 0;
    virtual void begin_stream(unsigned status, std::string content_type, Done then) = 0;
    virtual void write_chunk(std::shared_ptr<std::string> data, Done then) = 0;
    virtual void end_stream() = 0;
    virtual void close() = 0;
};

// Forwards the turn and streams the upstream's answer to the client as it arrives: the same
// status, content type and body bytes. The forwarder keeps itself and the client alive until
// the turn ends. `tls` is the client context for https targets.
void forward_turn(std::shared_ptr<StreamSink> client, boost::asio::any_io_executor executor, const UpstreamTarget& target,
    boost::asio::ssl::context* tls, const std::string& key, ForwardTurn turn);

}
