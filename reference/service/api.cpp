#include "api.h"

#include <optional>

#include "relay.h"
#include "routes/routes.h"
#include "util.h"

namespace velkari::service {

namespace http = boost::beast::http;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

Outcome health(RouteRequest&) { return json_answer(http::status::ok, ordered_json { { "status", "ok" } }); }

bool matches(const std::vector<std::string_view>& pattern, const std::vector<std::string>& segments)
{
    if (pattern.size() != segments.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != "*" && pattern[i] != segments[i])
            return false;
    return true;
}

}

Answer json_answer(http::status status, const ordered_json& body) { return Answer { status, "application/json", body.dump(), {} }; }

Answer html_answer(http::status status, std::string body) { return Answer { status, "text/html; charset=utf-8", std::move(body), {} }; }

Answer unauthorized() { return Api::error(http::status::unauthorized, "Invalid or missing token"); }

ordered_json user_json(const UserRecord& user)
{
    return ordered_json { { "id", user.id }, { "email", user.email }, { "created_at", iso8601(user.created_ms) } };
}

std::expected<std::string, Answer> text_field(const json& body, const char* key, bool allow_empty)
{
    if (!body.contains(key) || body[key].is_null())
        return std::unexpected(Api::error(http::status::bad_request, std::string("Missing field: ") + key));
    if (!body[key].is_string())
        return std::unexpected(Api::error(http::status::bad_request, std::string("Field ") + key + " must be a text"));
    std::string value = body[key].get<std::string>();
    if (value.empty() && !allow_empty)
        return std::unexpected(Api::error(http::status::bad_request, std::string("Missing field: ") + key));
    if (value.size() > k_max_text_field)
        return std::unexpected(Api::error(http::status::bad_request, std::string("Field ") + key + " is too long"));
    return value;
}

std::string RouteRequest::query_value(const char* key) const
{
    auto found = query.find(key);
    return found == query.end() ? std::string() : found->second;
}

std::string RouteRequest::bearer() const
{
    std::string_view value = view(request[http::field::authorization]);
    if (value.size() > 7 && iequals(value.substr(0, 7), "Bearer "))
        return std::string(value.substr(7));
    return {};
}

std::expected<json, Answer> RouteRequest::body_object() const
{
    if (request.body().empty())
        return std::unexpected(Api::error(http::status::bad_request, "Request body must be a JSON object"));
    json body = json::parse(request.body(), nullptr, false);
    if (body.is_discarded())
        return std::unexpected(Api::error(http::status::bad_request, "Malformed JSON"));
    if (!body.is_object())
        return std::unexpected(Api::error(http::status::bad_request, "Request body must be a JSON object"));
    return body;
}

std::expected<UserRecord, Answer> RouteRequest::signed_in(TokenFrom from) const
{
    const std::string token = from == TokenFrom::ApiKeyHeader ? std::string(view(request["x-api-key"])) : bearer();
    auto user = storage.user_by_token(token);
    if (!user)
        return std::unexpected(unauthorized());
    return std::move(*user);
}

std::expected<SignedInRequest, Answer> RouteRequest::signed_in_with_body(TokenFrom from) const
{
    auto user = signed_in(from);
    if (!user)
        return std::unexpected(user.error());
    auto body = body_object();
    if (!body)
        return std::unexpected(body.error());
    return SignedInRequest { std::move(*user), std::move(*body) };
}

Answer Api::error(http::status status, std::string_view message) { return json_answer(status, ordered_json { { "error", message } }); }

Api::Api(Storage& storage, Relay& relay, ApiOptions options)
    : m_storage(storage)
    , m_relay(relay)
    , m_options(std::move(options))
{
    m_routes.push_back({ http::verb::get, { "health" }, health });
    add_auth_routes(m_routes);
    add_machine_routes(m_routes);
    add_session_routes(m_routes);
    add_cloud_routes(m_routes);
}

Api::~Api() = default;

Outcome Api::handle(const http::request<http::string_body>& request)
{
    std::string_view target = view(request.target());
    std::size_t question = target.find('?');
    RouteRequest r { request, {}, {}, now_ms(), m_storage, m_relay, m_options };
    if (question != std::string_view::npos) {
        auto query = parse_query(target.substr(question + 1));
        if (!query)
            return error(http::status::bad_request, "Malformed query string");
        r.query = std::move(*query);
    }
    std::string_view path = target.substr(0, question);
    std::size_t pos = 1;
    while (pos <= path.size() && path.size() > 1) {
        std::size_t slash = path.find('/', pos);
        auto raw = path.substr(pos, slash == std::string_view::npos ? path.npos : slash - pos);
        auto decoded = url_decode(raw);
        if (!decoded)
            return error(http::status::bad_request, "Malformed path");
        r.segments.push_back(std::move(*decoded));
        if (slash == std::string_view::npos)
            break;
        pos = slash + 1;
    }
    try {
        return route(r);
    } catch (const std::exception&) {
        return error(http::status::internal_server_error, "Internal error");
    }
}

Outcome Api::route(RouteRequest& r)
{
    // A path that some route knows but not with this method answers 405 with the methods it
    // does know, in the table's order.
    std::string allow;
    for (const auto& route : m_routes) {
        if (!matches(route.pattern, r.segments))
            continue;
        if (route.method == r.request.method())
            return route.handler(r);
        if (!allow.empty())
            allow += ", ";
        allow += std::string(view(http::to_string(route.method)));
    }
    if (allow.empty())
        return error(http::status::not_found, "Not found");
    Answer answer = error(http::status::method_not_allowed, "Method not allowed");
    answer.headers.emplace_back("Allow", std::move(allow));
    return answer;
}

}
