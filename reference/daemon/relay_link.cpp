#include "relay_link.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "daemon_log.h"

namespace velkari::daemon {

std::expected<ServiceEndpoint, std::string> parse_service_origin(const std::string& origin)
{
    ServiceEndpoint endpoint;
    std::string rest;
    if (origin.starts_with("https://")) {
        endpoint.tls = true;
        endpoint.port = "443";
        rest = origin.substr(8);
    } else if (origin.starts_with("http://")) {
        endpoint.port = "80";
        rest = origin.substr(7);
    } else {
        return std::unexpected("The service origin must look like https://host or http://127.0.0.1:8787, not " + origin);
    }
    if (rest.ends_with('/'))
        rest.pop_back();
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string::npos)
            return std::unexpected("Malformed service origin: " + origin);
        endpoint.host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
    } else {
        const auto colon = rest.find(':');
        endpoint.host = rest.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : rest.substr(colon);
    }
    if (endpoint.host.empty() || endpoint.host.find_first_of("/?#@ ") != std::string::npos)
        return std::unexpected("Malformed service origin: " + origin);
    if (rest.starts_with(':'))
        endpoint.port = rest.substr(1);
    else if (!rest.empty())
        return std::unexpected("The service origin must have no path: " + origin);
    if (endpoint.port.empty() || endpoint.port.size() > 5 || endpoint.port.find_first_not_of("0123456789") != std::string::npos
        || std::stoi(endpoint.port) == 0 || std::stoi(endpoint.port) > 65535)
        return std::unexpected("Malformed port in the service origin: " + origin);
    if (!endpoint.tls && endpoint.host != "127.0.0.1" && endpoint.host != "localhost" && endpoint.host != "::1")
        return std::unexpected("Plain http is allowed only for a service on this computer, not " + origin);
    return endpoint;
}

std::string machine_hello(std::string token)
{
    ordered_json hello;
    hello["type"] = "machine_hello";
    hello["machine_token"] = std::move(token);
    return wire_text(hello);
}

std::string host_header(const ServiceEndpoint& endpoint)
{
    const bool default_port = endpoint.port == (endpoint.tls ? "443" : "80");
    std::string host = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
    if (!default_port)
        host += ":" + endpoint.port;
    return host;
}

RetrySchedule::RetrySchedule(std::chrono::milliseconds first, std::chrono::milliseconds longest)
    : m_first(first)
    , m_longest(longest)
    , m_next(first)
{
}

std::chrono::milliseconds RetrySchedule::next()
{
    static std::mutex generator_mutex;
    static std::mt19937 generator { std::random_device {}() };
    long jitter = 0;
    {
        std::lock_guard lock(generator_mutex);
        jitter = std::uniform_int_distribution<long>(0, static_cast<long>(m_next.count() / 5))(generator);
    }
    const auto pause = m_next + std::chrono::milliseconds(jitter);
    m_next = std::min(m_next * 2, m_longest);
    return pause;
}

CloseVerdict judge_close_reason(std::string_view reason)
{
    if (reason == "replaced")
        return CloseVerdict::Replaced;
    if (reason == "invalid hello")
        return CloseVerdict::TokenRefused;
    return CloseVerdict::Retry;
}

CloseVerdict report_close(std::string_view reason, bool was_open, std::string_view why)
{
    const auto verdict = judge_close_reason(reason);
    if (verdict == CloseVerdict::Replaced)
        log_line("[velkari] Another daemon took over this machine's connection; stopping.");
    else if (verdict == CloseVerdict::TokenRefused)
        log_line("[velkari] The service refused this machine's token; pair the computer again.");
    else if (was_open && why.empty())
        log_line("[velkari] Lost the connection to the service; reconnecting.");
    else if (was_open)
        log_line(std::string("[velkari] Lost the connection to the service (") + std::string(why) + "); reconnecting.");
    return verdict;
}

bool handle_service_message(const std::string& text, Agent* agent, Outbox& outbox)
{
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return false;
    if (message.value("type", json()) == "machine_welcome") {
        const auto name = message.value("name", json());
        log_line(
            std::string("[velkari] Connected to the service as \"") + (name.is_string() ? name.get<std::string>() : std::string()) + "\".");
        return true;
    }
    if (!agent)
        return false;
    try {
        agent->handle(message);
    } catch (const std::exception& failure) {
        ordered_json error;
        error["type"] = "error";
        error["session_id"] = message.value("session_id", json()).is_string() ? message["session_id"] : json("");
        error["message"] = std::string("The machine could not handle this message: ") + failure.what();
        outbox.send(std::move(error));
    }
    return false;
}

}
