#pragma once

// The service's REST routes. Each area of the API adds its {method, path pattern, handler}
// entries to the table that Api::handle dispatches on; a handler gets the request with its
// path split and decoded and the helpers that every handler needs.

#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api.h"
#include "util.h"

namespace velkari::service {

// Where a route's caller puts its token: the desktop sends "Authorization: Bearer", the cloud
// turn's client the header that upstream message APIs use.
enum class TokenFrom { AuthorizationHeader, ApiKeyHeader };

struct SignedInRequest {
    UserRecord user;
    nlohmann::json body;
};

struct RouteRequest {
    const boost::beast::http::request<boost::beast::http::string_body>& request;
    std::vector<std::string> segments;
    std::map<std::string, std::string> query;
    std::int64_t now;
    Storage& storage;
    Relay& relay;
    const ApiOptions& options;

    // The query parameter's value, or an empty text when absent.
    std::string query_value(const char* key) const;
    // The token of an "Authorization: Bearer" header, or an empty text.
    std::string bearer() const;
    // The body as a JSON object, or the 400 answer that says why it is not one.
    std::expected<nlohmann::json, Answer> body_object() const;

    // The user the request's token names, or the 401 answer. Every route that needs a user
    // starts here, so that an unknown token is refused before anything else is looked at.
    std::expected<UserRecord, Answer> signed_in(TokenFrom from = TokenFrom::AuthorizationHeader) const;
    // The signed-in user and the body as a JSON object: the 401 answer comes before the 400.
    std::expected<SignedInRequest, Answer> signed_in_with_body(TokenFrom from = TokenFrom::AuthorizationHeader) const;
};

using RouteHandler = Outcome (*)(RouteRequest&);

struct Route {
    boost::beast::http::verb method;
    // Path segments; "*" matches any one segment.
    std::vector<std::string_view> pattern;
    RouteHandler handler;
};

inline constexpr std::size_t k_max_text_field = 1000;
inline constexpr std::int64_t k_day_ms = 24LL * 60 * 60 * 1000;

inline std::string_view view(boost::beast::string_view text) { return { text.data(), text.size() }; }
Answer json_answer(boost::beast::http::status status, const nlohmann::ordered_json& body);
Answer html_answer(boost::beast::http::status status, std::string body);
Answer unauthorized();
// A required, non-empty (unless allowed) text field of limited length.
std::expected<std::string, Answer> text_field(const nlohmann::json& body, const char* key, bool allow_empty = false);
nlohmann::ordered_json user_json(const UserRecord& user);

// One function per area, each in its own file.
void add_auth_routes(std::vector<Route>& routes); // sign-in, account, preferences
void add_machine_routes(std::vector<Route>& routes); // pairing
void add_session_routes(std::vector<Route>& routes); // stored sessions and messages
void add_cloud_routes(std::vector<Route>& routes); // usage, cloud turns, transcription

}
