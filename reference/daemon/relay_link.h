#pragma once

// What every build of the daemon's service connection shares, whatever carries its frames: the
// service origin rule, the machine hello, the handling of each message from the service, the
// meaning of the service's close reasons and the growing pause between attempts. Boost.Beast
// carries the frames on Linux (connection.h) and WinHTTP on Windows (windows/winhttp_connection.h).

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// The service's machine endpoint, the same on every service.
inline constexpr std::string_view k_machine_path = "/ws/machine";

// Messages from the service carry pasted files and Base64 images; anything larger is refused.
inline constexpr std::size_t k_max_message_bytes = 64uz * 1024 * 1024;

struct ConnectionOptions {
    ServiceEndpoint endpoint;
    std::function<std::optional<std::string>()> read_machine_token;
    std::chrono::milliseconds first_retry { 250 };
    std::chrono::milliseconds longest_retry { 8000 };
    // The link's health check: a WebSocket ping goes out when nothing arrived for half this time,
    // and the link counts as dead, and is made again, when nothing at all arrived for all of it.
    // A service that swallows frames without closing is noticed this way rather than when TCP
    // gives up, which can take many minutes.
    std::chrono::milliseconds idle_timeout { 30000 };
};

// One machine connection to the service: it reads the machine token afresh before every
// attempt (pairing may have replaced it), says hello, hands every message to the agent, and
// after a loss tries again with growing pauses.
class MachineConnection : public Outbox {
public:
    // The agent must be set before start().
    virtual void set_agent(Agent* agent) = 0;
    virtual void start() = 0;
    // Closes the connection and stops retrying; `done` runs once that is over.
    virtual void stop(std::function<void()> done) = 0;
    // Called when the service says that a newer daemon took this machine's place.
    virtual void on_replaced(std::function<void()> handler) = 0;
};

// The first message on every connection.
std::string machine_hello(std::string token);

// The Host header for the endpoint: brackets around an IPv6 address, the port unless default.
std::string host_header(const ServiceEndpoint& endpoint);

// The pauses between attempts: doubling from `first` up to `longest`, each stretched by up to
// a fifth at random so that many machines do not return in step after a service restart.
class RetrySchedule {
public:
    RetrySchedule(std::chrono::milliseconds first, std::chrono::milliseconds longest);
    std::chrono::milliseconds next();
    // A welcome from the service starts the schedule over.
    void reset() { m_next = m_first; }

private:
    std::chrono::milliseconds m_first;
    std::chrono::milliseconds m_longest;
    std::chrono::milliseconds m_next;
};

// What the reason in the service's close frame asks of the daemon.
enum class CloseVerdict {
    // Another daemon took this machine's place: this one stops for good.
    Replaced,
    // The token was refused: retrying is still right, since pairing may write a new one.
    TokenRefused,
    Retry,
};
CloseVerdict judge_close_reason(std::string_view reason);

// Judges the reason of a closed connection and logs what it means for the user, in the same
// words on every system. `was_open` says whether the service had welcomed the connection (a
// failed attempt is not worth a line each retry); `why`, when known, is the transport's error.
// Returns the verdict, so that the caller stops on Replaced and retries otherwise.
CloseVerdict report_close(std::string_view reason, bool was_open, std::string_view why);

// Handles one text message from the service: the welcome, or anything for the agent. A message
// that is not a JSON object is ignored; one the agent cannot handle is answered with an error
// for its session, so that a field of an unexpected type costs only that message. Returns true
// for the welcome, after which the caller resets its retry schedule.
bool handle_service_message(const std::string& text, Agent* agent, Outbox& outbox);

}
