// Stored sessions and their messages. Another user's session answers exactly like one that
// does not exist.
#include "routes/routes.h"

namespace velkari::service {

namespace http = boost::beast::http;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

ordered_json session_json(const SessionRecord& s)
{
    ordered_json out { { "id", s.id }, { "title", s.title }, { "mode", s.mode } };
    // A session tied to no machine has neither field, which the client reads as a cloud chat.
    if (!s.project_path.empty())
        out["project_path"] = s.project_path;
    if (!s.machine_id.empty())
        out["machine_id"] = s.machine_id;
    out["pinned"] = s.pinned_ms.has_value();
    if (s.pinned_ms)
        out["pinned_at"] = iso8601(*s.pinned_ms);
    out["created_at"] = iso8601(s.created_ms);
    out["updated_at"] = iso8601(s.updated_ms);
    return out;
}

ordered_json message_json(const MessageRecord& m)
{
    ordered_json out { { "id", m.id }, { "role", m.role }, { "content", m.content }, { "created_at", iso8601(m.created_ms) } };
    // Handed back so that a client opening the conversation later can save over the same message.
    if (!m.client_id.empty())
        out["client_id"] = m.client_id;
    return out;
}

constexpr std::size_t k_max_client_id = 128;

// The client's own optional name for what it creates, so that a retried request is stored once.
// Absent gives an empty text.
std::expected<std::string, Answer> client_id_field(const json& body)
{
    if (!body.contains("client_id") || body["client_id"].is_null())
        return std::string();
    auto value = text_field(body, "client_id");
    if (!value)
        return value;
    if (value->size() > k_max_client_id)
        return std::unexpected(Api::error(http::status::bad_request, "Field client_id is too long"));
    return value;
}

// The signed-in user who owns the session the path names, or the 401 or 404 answer.
std::expected<UserRecord, Answer> session_owner(const RouteRequest& r)
{
    auto user = r.signed_in();
    if (user && !r.storage.session_of(user->id, r.segments[1]))
        return std::unexpected(Api::error(http::status::not_found, "Session not found"));
    return user;
}

Outcome list_sessions(RouteRequest& r)
{
    const auto user = r.signed_in();
    if (!user)
        return user.error();
    ordered_json out = ordered_json::array();
    for (const auto& session : r.storage.sessions_of(user->id))
        out.push_back(session_json(session));
    return json_answer(http::status::ok, ordered_json { { "sessions", out } });
}

Outcome create_session(RouteRequest& r)
{
    auto call = r.signed_in_with_body();
    if (!call)
        return call.error();
    auto& [user, body] = *call;
    auto mode = text_field(body, "mode");
    if (!mode)
        return mode.error();
    auto title = text_field(body, "title", true);
    if (!title)
        return title.error();
    std::string project_path;
    std::string machine_id;
    if (body.contains("project_path") && !body["project_path"].is_null()) {
        auto v = text_field(body, "project_path", true);
        if (!v)
            return v.error();
        project_path = *v;
    }
    if (body.contains("machine_id") && !body["machine_id"].is_null()) {
        auto v = text_field(body, "machine_id", true);
        if (!v)
            return v.error();
        machine_id = *v;
    }
    if (!machine_id.empty() && !r.storage.machine_belongs_to(machine_id, user.id))
        return Api::error(http::status::not_found, "Machine not found");
    auto client_id = client_id_field(body);
    if (!client_id)
        return client_id.error();
    if (!client_id->empty()) {
        // A creation repeated after its answer was lost gets the session the first one made.
        if (auto earlier = r.storage.session_by_client_id(user.id, *client_id))
            return json_answer(http::status::ok, ordered_json { { "session", session_json(*earlier) } });
    }
    auto session = r.storage.create_session(user.id, *title, *mode, project_path, machine_id, *client_id);
    return json_answer(http::status::created, ordered_json { { "session", session_json(session) } });
}

Outcome get_session(RouteRequest& r)
{
    const auto user = r.signed_in();
    if (!user)
        return user.error();
    auto session = r.storage.session_of(user->id, r.segments[1]);
    if (!session)
        return Api::error(http::status::not_found, "Session not found");
    return json_answer(http::status::ok, ordered_json { { "session", session_json(*session) } });
}

Outcome delete_session(RouteRequest& r)
{
    const auto user = r.signed_in();
    if (!user)
        return user.error();
    if (!r.storage.delete_session(user->id, r.segments[1]))
        return Api::error(http::status::not_found, "Session not found");
    return json_answer(http::status::ok, ordered_json { { "ok", true } });
}

Outcome pin_session(RouteRequest& r)
{
    auto call = r.signed_in_with_body();
    if (!call)
        return call.error();
    auto& [user, body] = *call;
    if (!body.contains("pinned"))
        return Api::error(http::status::bad_request, "Missing field: pinned");
    if (!body["pinned"].is_boolean())
        return Api::error(http::status::bad_request, "Field pinned must be true or false");
    auto session = r.storage.pin_session(user.id, r.segments[1], body["pinned"].get<bool>(), r.now);
    if (!session)
        return Api::error(http::status::not_found, "Session not found");
    return json_answer(http::status::ok, ordered_json { { "session", session_json(*session) } });
}

Outcome list_messages(RouteRequest& r)
{
    if (const auto owner = session_owner(r); !owner)
        return owner.error();
    const std::string& id = r.segments[1];
    ordered_json out = ordered_json::array();
    for (const auto& m : r.storage.messages_of(id))
        out.push_back(message_json(m));
    return json_answer(http::status::ok, ordered_json { { "messages", out } });
}

Outcome add_message(RouteRequest& r)
{
    if (const auto owner = session_owner(r); !owner)
        return owner.error();
    const std::string& id = r.segments[1];
    auto body = r.body_object();
    if (!body)
        return body.error();
    auto role = text_field(*body, "role");
    if (!role)
        return role.error();
    if (*role != "user" && *role != "assistant")
        return Api::error(http::status::bad_request, "Field role must be \"user\" or \"assistant\"");
    if (!body->contains("content"))
        return Api::error(http::status::bad_request, "Missing field: content");
    if (!(*body)["content"].is_object())
        return Api::error(http::status::bad_request, "Field content must be an object");
    auto client_id = client_id_field(*body);
    if (!client_id)
        return client_id.error();
    auto status = http::status::created;
    if (!client_id->empty()) {
        if (auto earlier = r.storage.message_by_client_id(id, *client_id)) {
            if (earlier->role != *role)
                return Api::error(http::status::conflict, "Field client_id already names a message of another role");
            status = http::status::ok;
        }
    }
    auto message = r.storage.add_message(id, *role, (*body)["content"], r.now, *client_id);
    return json_answer(status, ordered_json { { "message", message_json(message) } });
}

}

void add_session_routes(std::vector<Route>& routes)
{
    using enum http::verb;
    routes.insert(routes.end(),
        {
            { get, { "sessions" }, list_sessions },
            { post, { "sessions" }, create_session },
            { get, { "sessions", "*" }, get_session },
            { delete_, { "sessions", "*" }, delete_session },
            { get, { "sessions", "*", "messages" }, list_messages },
            { post, { "sessions", "*", "messages" }, add_message },
            { patch, { "sessions", "*", "pin" }, pin_session },
        });
}

}
