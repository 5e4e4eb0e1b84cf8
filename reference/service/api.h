#pragma once

// The service's REST endpoints. Api::handle turns one parsed HTTP request into an outcome: a
// complete answer, a scripted event stream, or a turn to forward to the upstream model. It never
// throws; storage failures become 500 answers. The routes themselves live in routes/, one file
// per area of the API.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/beast/http.hpp>

#include "scripted_model.h"
#include "storage.h"

namespace velkari::service {

class Relay;
struct Route;
struct RouteRequest;

struct ApiOptions {
    // The origin written into verify_url, e.g. "http://127.0.0.1:8787". It comes from the
    // configuration, never from the request's Host header, so a request cannot point the sign-in
    // page somewhere else.
    std::string public_origin;
    std::chrono::milliseconds code_lifetime { std::chrono::minutes(10) };
    // Cloud turns allowed per usage window and per week; 0 means no limit.
    std::int64_t window_quota = 100;
    std::chrono::hours window_length { 5 };
    std::int64_t weekly_quota = 1000;
    bool forward_to_upstream = false;
};

struct Answer {
    boost::beast::http::status status = boost::beast::http::status::ok;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct EventStream {
    std::vector<StreamFrame> frames;
};

struct ForwardTurn {
    // The request body exactly as the client sent it.
    std::string body;
    // Counts the turn against the user's usage; called once the upstream accepted it (a 2xx
    // answer), so that a refused or failed turn costs the user nothing.
    std::function<void()> count;
};

using Outcome = std::variant<Answer, EventStream, ForwardTurn>;

class Api {
public:
    Api(Storage& storage, Relay& relay, ApiOptions options);
    ~Api();
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    Outcome handle(const boost::beast::http::request<boost::beast::http::string_body>& request);
    void set_public_origin(std::string origin) { m_options.public_origin = std::move(origin); }

    // Answers used by the HTTP layer for requests that never reach the routes.
    static Answer error(boost::beast::http::status status, std::string_view message);

private:
    Outcome route(RouteRequest& request);

    Storage& m_storage;
    Relay& m_relay;
    ApiOptions m_options;
    // {method, path pattern, handler}, one area at a time (see routes/routes.h).
    std::vector<Route> m_routes;
};

}
