#include "api.h"

#include "relay.h"
#include "util.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace velkari::service {

namespace http = boost::beast::http;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::string_view view(boost::beast::string_view text) { return {text.data(), text.size()}; }

constexpr std::size_t max_text_field = 1000;
constexpr std::int64_t day_ms = 24LL * 60 * 60 * 1000;

Answer json_answer(http::status status, const ordered_json& body)
{
    return Answer{status, "application/json", body.dump(), {}};
}

Answer html_answer(http::status status, std::string body)
{
    return Answer{status, "text/html; charset=utf-8", std::move(body), {}};
}

ordered_json user_json(const UserRecord& user)
{
    return ordered_json{{"id", user.id}, {"email", user.email}, {"created_at", iso8601(user.created_ms)}};
}

ordered_json session_json(const SessionRecord& s)
{
    ordered_json out{{"id", s.id}, {"title", s.title}, {"mode", s.mode}};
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
    return ordered_json{{"id", m.id}, {"role", m.role}, {"content", m.content}, {"created_at", iso8601(m.created_ms)}};
}

// A deliberately small check: one "@", something on both sides, a dot in the domain and no
// white space or markup characters. The service sends no mail, so this only catches typos.
bool plausible_email(std::string_view email)
{
    if (email.size() < 3 || email.size() > 254)
        return false;
    std::size_t at = email.find('@');
    if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos)
        return false;
    std::string_view domain = email.substr(at + 1);
    if (domain.empty() || domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.')
        return false;
    return std::none_of(email.begin(), email.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= ' ' || c == '<' || c == '>' || c == '"' || c == '\'' || c == '\\' || c == ',' || u == 0x7f;
    });
}

std::string normalise_email(std::string_view email)
{
    std::size_t begin = email.find_first_not_of(" \t\r\n");
    std::size_t end = email.find_last_not_of(" \t\r\n");
    std::string out = begin == std::string_view::npos ? std::string() : std::string(email.substr(begin, end - begin + 1));
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

std::string page(std::string_view title, std::string_view content)
{
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" + std::string(title) + "</title><style>"
           "body{background:#141414;color:#e8e6e3;font:16px/1.5 system-ui,sans-serif;display:flex;"
           "justify-content:center;padding:12vh 1rem}main{max-width:26rem;width:100%}"
           "h1{font-family:Georgia,serif;font-weight:400;font-size:1.9rem;margin:0 0 .5rem}"
           "p{color:#a8a5a0}label{display:block;margin:1.25rem 0 .35rem;font-size:.9rem}"
           "input[type=email]{width:100%;box-sizing:border-box;padding:.6rem .7rem;border-radius:8px;"
           "border:1px solid #333;background:#1c1c1c;color:inherit;font:inherit}"
           "button{margin-top:1rem;width:100%;padding:.65rem;border:0;border-radius:8px;background:#e8a84c;"
           "color:#141414;font:600 1rem system-ui,sans-serif;cursor:pointer}"
           ".error{color:#f87171}code{font-size:.9rem;color:#e8a84c}</style></head><body><main>" +
           std::string(content) + "</main></body></html>\n";
}

std::string verify_form(std::string_view code, std::string_view email, std::string_view error)
{
    std::string content = "<h1>Velkari</h1><p>Approve the sign-in of the Velkari desktop app.</p>";
    if (!error.empty())
        content += "<p class=\"error\" role=\"alert\">" + html_escape(error) + "</p>";
    content += "<form method=\"post\" action=\"/auth/verify\">"
               "<input type=\"hidden\" name=\"code\" value=\"" + html_escape(code) + "\">"
               "<label for=\"email\">E-mail</label>"
               "<input id=\"email\" type=\"email\" name=\"email\" required autocomplete=\"email\" value=\"" +
               html_escape(email) + "\">"
               "<button type=\"submit\">Approve</button></form>";
    return page("Velkari sign-in", content);
}

Answer verify_state_page(DeviceCodeState state)
{
    switch (state) {
    case DeviceCodeState::Unknown:
        return html_answer(http::status::not_found,
                           page("Velkari sign-in", "<h1>Velkari</h1><p class=\"error\">This sign-in link is not "
                                                   "valid. Start the sign-in again from the app.</p>"));
    case DeviceCodeState::Expired:
        return html_answer(http::status::gone,
                           page("Velkari sign-in", "<h1>Velkari</h1><p class=\"error\">This sign-in request has "
                                                   "expired. Start the sign-in again from the app.</p>"));
    case DeviceCodeState::Approved:
        return html_answer(http::status::conflict,
                           page("Velkari sign-in", "<h1>Velkari</h1><p>This sign-in was already approved. You "
                                                   "can return to the app.</p>"));
    case DeviceCodeState::Pending: break;
    }
    return html_answer(http::status::internal_server_error, page("Velkari sign-in", "<h1>Velkari</h1>"));
}

// Start of the fixed usage window that holds `now`, windows being counted from the epoch.
std::int64_t window_start(std::int64_t now, std::int64_t length_ms) { return now - (now % length_ms); }

// Weeks start on Monday 00:00 UTC; the epoch fell on a Thursday, four days after a Monday.
std::int64_t week_start(std::int64_t now)
{
    constexpr std::int64_t week_ms = 7 * day_ms;
    constexpr std::int64_t monday_offset = 4 * day_ms;
    return ((now - monday_offset) / week_ms) * week_ms + monday_offset;
}

double percent_of(std::int64_t used, std::int64_t quota)
{
    if (quota <= 0)
        return 0;
    double raw = static_cast<double>(used) * 100.0 / static_cast<double>(quota);
    return std::min(100.0, std::round(raw * 10.0) / 10.0);
}

}

// What one request carries once its target is split, plus the user once authenticated.
struct Api::Context {
    const http::request<http::string_body>& request;
    std::string path;
    std::vector<std::string> segments;
    std::optional<std::map<std::string, std::string>> query;
    std::optional<UserRecord> user;
};

Answer Api::error(http::status status, std::string_view message)
{
    return json_answer(status, ordered_json{{"error", message}});
}

Api::Api(Storage& storage, Relay& relay, ApiOptions options)
    : m_storage(storage), m_relay(relay), m_options(std::move(options))
{
}

Outcome Api::handle(const http::request<http::string_body>& request)
{
    std::string_view target = view(request.target());
    std::size_t question = target.find('?');
    Context context{request, std::string(target.substr(0, question)), {}, std::map<std::string, std::string>{}, {}};
    if (question != std::string_view::npos)
        context.query = parse_query(target.substr(question + 1));
    if (!context.query)
        return error(http::status::bad_request, "Malformed query string");
    std::string_view path = context.path;
    std::size_t pos = 1;
    while (pos <= path.size() && path.size() > 1) {
        std::size_t slash = path.find('/', pos);
        auto raw = path.substr(pos, slash == std::string_view::npos ? path.npos : slash - pos);
        auto decoded = url_decode(raw);
        if (!decoded)
            return error(http::status::bad_request, "Malformed path");
        context.segments.push_back(std::move(*decoded));
        if (slash == std::string_view::npos)
            break;
        pos = slash + 1;
    }
    try {
        return route(context);
    } catch (const std::exception&) {
        return error(http::status::internal_server_error, "Internal error");
    }
}

Outcome Api::route(Context& c)
{
    const auto& req = c.request;
    const auto method = req.method();
    const auto& s = c.segments;
    const std::int64_t now = now_ms();

    auto not_allowed = [](std::string allow) {
        Answer a = error(http::status::method_not_allowed, "Method not allowed");
        a.headers.emplace_back("Allow", std::move(allow));
        return a;
    };
    auto query = [&](const char* key) -> std::string {
        auto found = c.query->find(key);
        return found == c.query->end() ? std::string() : found->second;
    };
    auto bearer = [&]() -> std::string {
        std::string_view value = view(req[http::field::authorization]);
        if (value.size() > 7 && iequals(value.substr(0, 7), "Bearer "))
            return std::string(value.substr(7));
        return {};
    };
    auto authenticate = [&](std::string token) -> bool {
        c.user = m_storage.user_by_token(token);
        return c.user.has_value();
    };
    auto unauthorized = [] { return error(http::status::unauthorized, "Invalid or missing token"); };
    auto body_object = [&]() -> std::expected<json, Answer> {
        if (req.body().empty())
            return std::unexpected(error(http::status::bad_request, "Request body must be a JSON object"));
        json body = json::parse(req.body(), nullptr, false);
        if (body.is_discarded())
            return std::unexpected(error(http::status::bad_request, "Malformed JSON"));
        if (!body.is_object())
            return std::unexpected(error(http::status::bad_request, "Request body must be a JSON object"));
        return body;
    };
    // A required, non-empty text field of limited length.
    auto text_field = [](const json& body, const char* key, bool allow_empty = false) -> std::expected<std::string, Answer> {
        if (!body.contains(key) || body[key].is_null())
            return std::unexpected(error(http::status::bad_request, std::string("Missing field: ") + key));
        if (!body[key].is_string())
            return std::unexpected(error(http::status::bad_request, std::string("Field ") + key + " must be a text"));
        std::string value = body[key].get<std::string>();
        if (value.empty() && !allow_empty)
            return std::unexpected(error(http::status::bad_request, std::string("Missing field: ") + key));
        if (value.size() > max_text_field)
            return std::unexpected(error(http::status::bad_request, std::string("Field ") + key + " is too long"));
        return value;
    };
    auto is = [&](std::initializer_list<std::string_view> pattern) {
        if (pattern.size() != s.size())
            return false;
        std::size_t i = 0;
        for (auto p : pattern) {
            if (p != "*" && p != s[i])
                return false;
            ++i;
        }
        return true;
    };

    // ---- health ----
    if (is({"health"})) {
        if (method != http::verb::get)
            return not_allowed("GET");
        return json_answer(http::status::ok, ordered_json{{"status", "ok"}});
    }

    // ---- device-code sign-in ----
    if (is({"auth", "device-code"})) {
        if (method != http::verb::post)
            return not_allowed("POST");
        std::string code = m_storage.create_device_code(now + m_options.code_lifetime.count());
        return json_answer(http::status::ok,
                           ordered_json{{"code", code},
                                        {"verify_url", m_options.public_origin + "/auth/verify?code=" + code},
                                        {"expires_in", m_options.code_lifetime.count() / 1000},
                                        {"interval", 2}});
    }
    if (is({"auth", "device-token"})) {
        if (method != http::verb::get)
            return not_allowed("GET");
        std::string code = query("code");
        if (code.empty())
            return error(http::status::bad_request, "Missing query parameter: code");
        switch (m_storage.device_code_state(code, now)) {
        case DeviceCodeState::Unknown:
            // The status tells a polling client to stop; the error says why.
            return json_answer(http::status::not_found,
                               ordered_json{{"status", "expired"}, {"error", "Unknown device code"}});
        case DeviceCodeState::Expired: return json_answer(http::status::ok, ordered_json{{"status", "expired"}});
        case DeviceCodeState::Pending: return json_answer(http::status::ok, ordered_json{{"status", "pending"}});
        case DeviceCodeState::Approved: break;
        }
        auto grant = m_storage.take_device_token(code, now);
        if (!grant)
            return json_answer(http::status::ok, ordered_json{{"status", "expired"}});
        return json_answer(http::status::ok, ordered_json{{"status", "approved"},
                                                          {"token", grant->token},
                                                          {"user", user_json(grant->user)}});
    }
    // The page that verify_url opens. A person (or a test) approves by posting its form:
    //   POST /auth/verify
    //   Content-Type: application/x-www-form-urlencoded
    //   code=<the device code>&email=<the e-mail address>
    // 200 approved (the account is created on first use); 400 the e-mail address is not valid
    // (the form is shown again); 404 unknown code; 409 already approved; 410 expired.
    if (is({"auth", "verify"})) {
        if (method == http::verb::get) {
            std::string code = query("code");
            DeviceCodeState state = code.empty() ? DeviceCodeState::Unknown : m_storage.device_code_state(code, now);
            if (state != DeviceCodeState::Pending)
                return verify_state_page(state);
            return html_answer(http::status::ok, verify_form(code, "", ""));
        }
        if (method != http::verb::post)
            return not_allowed("GET, POST");
        auto form = parse_query(req.body());
        if (!form)
            return html_answer(http::status::bad_request,
                               page("Velkari sign-in", "<h1>Velkari</h1><p class=\"error\">The form could not be "
                                                       "read.</p>"));
        std::string code = (*form)["code"];
        std::string email = normalise_email((*form)["email"]);
        DeviceCodeState state = code.empty() ? DeviceCodeState::Unknown : m_storage.device_code_state(code, now);
        if (state != DeviceCodeState::Pending)
            return verify_state_page(state);
        if (!plausible_email(email))
            return html_answer(http::status::bad_request,
                               verify_form(code, (*form)["email"], "Enter a valid e-mail address."));
        state = m_storage.approve_device_code(code, email, now);
        if (state != DeviceCodeState::Approved)
            return verify_state_page(state);
        return html_answer(http::status::ok,
                           page("Velkari sign-in", "<h1>Signed in</h1><p>Signed in as <code>" + html_escape(email) +
                                                       "</code>. You can close this page and return to Velkari.</p>"));
    }

    // ---- account ----
    if (is({"auth", "me"})) {
        if (method != http::verb::get)
            return not_allowed("GET");
        if (!authenticate(bearer()))
            return unauthorized();
        return json_answer(http::status::ok, ordered_json{{"user", user_json(*c.user)}});
    }
    if (is({"auth", "preferences"})) {
        if (method != http::verb::get && method != http::verb::put)
            return not_allowed("GET, PUT");
        if (!authenticate(bearer()))
            return unauthorized();
        json stored = m_storage.preferences(c.user->id);
        if (method == http::verb::put) {
            auto body = body_object();
            if (!body)
                return body.error();
            // The record is partial: only the keys sent change, and unknown keys are not kept.
            if (body->contains("model")) {
                const auto& v = (*body)["model"];
                if (!v.is_string() || v.get<std::string>().size() > max_text_field)
                    return error(http::status::bad_request, "Field model must be a text");
                stored["model"] = v;
            }
            if (body->contains("thinking")) {
                if (!(*body)["thinking"].is_boolean())
                    return error(http::status::bad_request, "Field thinking must be true or false");
                stored["thinking"] = (*body)["thinking"];
            }
            if (body->contains("effort")) {
                const auto& v = (*body)["effort"];
                static const std::vector<std::string> efforts{"", "min", "low", "medium", "high", "max"};
                if (!v.is_null() &&
                    !(v.is_string() && std::find(efforts.begin(), efforts.end(), v.get<std::string>()) != efforts.end()))
                    return error(http::status::bad_request,
                                 "Field effort must be one of min, low, medium, high, max, or null");
                stored["effort"] = v;
            }
            m_storage.save_preferences(c.user->id, stored);
        }
        ordered_json out = ordered_json::object();
        for (const char* key : {"model", "thinking", "effort"})
            if (stored.contains(key))
                out[key] = stored[key];
        return json_answer(http::status::ok, ordered_json{{"preferences", out}});
    }

    // ---- pairing ----
    if (is({"machines", "pair", "init"})) {
        if (method != http::verb::post)
            return not_allowed("POST");
        auto start = m_storage.create_pairing(now + m_options.code_lifetime.count());
        return json_answer(http::status::ok, ordered_json{{"pairing_code", start.code},
                                                          {"pairing_token", start.token},
                                                          {"expires_in", m_options.code_lifetime.count() / 1000}});
    }
    if (is({"machines", "pair", "claim"})) {
        if (method != http::verb::post)
            return not_allowed("POST");
        if (!authenticate(bearer()))
            return unauthorized();
        auto body = body_object();
        if (!body)
            return body.error();
        auto code = text_field(*body, "code");
        if (!code)
            return code.error();
        auto name = text_field(*body, "machine_name");
        if (!name)
            return name.error();
        auto device = text_field(*body, "device_id");
        if (!device)
            return device.error();
        auto machine = m_storage.claim_pairing(*code, c.user->id, *name, *device, now);
        if (!machine) {
            switch (machine.error()) {
            case ClaimError::UnknownCode: return error(http::status::not_found, "Unknown pairing code");
            case ClaimError::Expired: return error(http::status::gone, "Pairing code expired");
            case ClaimError::AlreadyClaimed: return error(http::status::conflict, "Pairing code already used");
            }
        }
        m_relay.machines_changed(c.user->id);
        return json_answer(http::status::ok,
                           ordered_json{{"status", "claimed"},
                                        {"machine", {{"id", machine->id}, {"name", machine->name}}}});
    }
    if (is({"machines", "pair", "status"})) {
        if (method != http::verb::get)
            return not_allowed("GET");
        std::string token = query("token");
        if (token.empty())
            return error(http::status::bad_request, "Missing query parameter: token");
        auto status = m_storage.pairing_status(token, now);
        if (!status)
            return error(http::status::not_found, "Unknown pairing token");
        ordered_json out{{"status", status->status}};
        if (status->machine_token)
            out["machineToken"] = *status->machine_token;
        return json_answer(http::status::ok, out);
    }

    // ---- sessions ----
    if (!s.empty() && s[0] == "sessions" && s.size() <= 3) {
        const bool list = s.size() == 1;
        const bool one = s.size() == 2;
        const bool messages = s.size() == 3 && s[2] == "messages";
        const bool pin = s.size() == 3 && s[2] == "pin";
        if (!list && !one && !messages && !pin)
            return error(http::status::not_found, "Not found");
        if (list && method != http::verb::get && method != http::verb::post)
            return not_allowed("GET, POST");
        if (one && method != http::verb::get && method != http::verb::delete_)
            return not_allowed("GET, DELETE");
        if (messages && method != http::verb::get && method != http::verb::post)
            return not_allowed("GET, POST");
        if (pin && method != http::verb::patch)
            return not_allowed("PATCH");
        if (!authenticate(bearer()))
            return unauthorized();
        const std::int64_t user_id = c.user->id;

        if (list && method == http::verb::get) {
            ordered_json out = ordered_json::array();
            for (const auto& session : m_storage.sessions_of(user_id))
                out.push_back(session_json(session));
            return json_answer(http::status::ok, ordered_json{{"sessions", out}});
        }
        if (list) {
            auto body = body_object();
            if (!body)
                return body.error();
            auto mode = text_field(*body, "mode");
            if (!mode)
                return mode.error();
            auto title = text_field(*body, "title", true);
            if (!title)
                return title.error();
            std::string project_path;
            std::string machine_id;
            if (body->contains("project_path") && !(*body)["project_path"].is_null()) {
                auto v = text_field(*body, "project_path", true);
                if (!v)
                    return v.error();
                project_path = *v;
            }
            if (body->contains("machine_id") && !(*body)["machine_id"].is_null()) {
                auto v = text_field(*body, "machine_id", true);
                if (!v)
                    return v.error();
                machine_id = *v;
            }
            if (!machine_id.empty() && !m_storage.machine_belongs_to(machine_id, user_id))
                return error(http::status::not_found, "Machine not found");
            auto session = m_storage.create_session(user_id, *title, *mode, project_path, machine_id);
            return json_answer(http::status::created, ordered_json{{"session", session_json(session)}});
        }

        // Another user's session answers exactly like one that does not exist.
        const std::string& id = s[1];
        if (one && method == http::verb::delete_) {
            if (!m_storage.delete_session(user_id, id))
                return error(http::status::not_found, "Session not found");
            return json_answer(http::status::ok, ordered_json{{"ok", true}});
        }
        if (pin) {
            auto body = body_object();
            if (!body)
                return body.error();
            if (!body->contains("pinned"))
                return error(http::status::bad_request, "Missing field: pinned");
            if (!(*body)["pinned"].is_boolean())
                return error(http::status::bad_request, "Field pinned must be true or false");
            auto session = m_storage.pin_session(user_id, id, (*body)["pinned"].get<bool>(), now);
            if (!session)
                return error(http::status::not_found, "Session not found");
            return json_answer(http::status::ok, ordered_json{{"session", session_json(*session)}});
        }
        auto session = m_storage.session_of(user_id, id);
        if (!session)
            return error(http::status::not_found, "Session not found");
        if (one)
            return json_answer(http::status::ok, ordered_json{{"session", session_json(*session)}});
        if (method == http::verb::get) {
            ordered_json out = ordered_json::array();
            for (const auto& m : m_storage.messages_of(id))
                out.push_back(message_json(m));
            return json_answer(http::status::ok, ordered_json{{"messages", out}});
        }
        auto body = body_object();
        if (!body)
            return body.error();
        auto role = text_field(*body, "role");
        if (!role)
            return role.error();
        if (*role != "user" && *role != "assistant")
            return error(http::status::bad_request, "Field role must be \"user\" or \"assistant\"");
        if (!body->contains("content"))
            return error(http::status::bad_request, "Missing field: content");
        if (!(*body)["content"].is_object())
            return error(http::status::bad_request, "Field content must be an object");
        auto message = m_storage.add_message(id, *role, (*body)["content"], now);
        return json_answer(http::status::created, ordered_json{{"message", message_json(message)}});
    }

    // ---- usage ----
    if (is({"usage", "me"})) {
        if (method != http::verb::get)
            return not_allowed("GET");
        if (!authenticate(bearer()))
            return unauthorized();
        const std::int64_t length = std::chrono::duration_cast<std::chrono::milliseconds>(m_options.window_length).count();
        const std::int64_t window_from = window_start(now, length);
        const std::int64_t week_from = week_start(now);
        const std::int64_t window_used = m_storage.cloud_turns_between(c.user->id, window_from, window_from + length);
        const std::int64_t week_used = m_storage.cloud_turns_between(c.user->id, week_from, week_from + 7 * day_ms);
        return json_answer(
            http::status::ok,
            ordered_json{{"window",
                          {{"percent", percent_of(window_used, m_options.window_quota)},
                           {"resets_at", iso8601(window_from + length)},
                           {"used", window_used},
                           {"limit", m_options.window_quota}}},
                         {"weekly",
                          {{"percent", percent_of(week_used, m_options.weekly_quota)},
                           {"resets_at", iso8601(week_from + 7 * day_ms)},
                           {"used", week_used},
                           {"limit", m_options.weekly_quota}}}});
    }

    // ---- cloud model ----
    if (is({"v1", "cloud", "messages"})) {
        if (method != http::verb::post)
            return not_allowed("POST");
        if (!authenticate(std::string(view(req["x-api-key"]))))
            return unauthorized();
        auto body = body_object();
        if (!body)
            return body.error();
        const auto& messages = (*body)["messages"];
        if (!messages.is_array() || messages.empty())
            return error(http::status::bad_request, "Field messages must be a non-empty list");
        for (const auto& m : messages) {
            if (!m.is_object() || !m.contains("role") || !m["role"].is_string() ||
                (m["role"] != "user" && m["role"] != "assistant"))
                return error(http::status::bad_request, "Every message needs the role \"user\" or \"assistant\"");
            if (!m.contains("content") || !(m["content"].is_string() || m["content"].is_array()))
                return error(http::status::bad_request, "Every message needs a content text");
        }
        if (body->contains("model") && !(*body)["model"].is_string())
            return error(http::status::bad_request, "Field model must be a text");

        const std::int64_t length = std::chrono::duration_cast<std::chrono::milliseconds>(m_options.window_length).count();
        const std::int64_t window_from = window_start(now, length);
        const std::int64_t week_from = week_start(now);
        if (m_options.window_quota > 0 &&
            m_storage.cloud_turns_between(c.user->id, window_from, window_from + length) >= m_options.window_quota)
            return error(http::status::too_many_requests,
                         "Usage limit reached; it resets at " + iso8601(window_from + length));
        if (m_options.weekly_quota > 0 &&
            m_storage.cloud_turns_between(c.user->id, week_from, week_from + 7 * day_ms) >= m_options.weekly_quota)
            return error(http::status::too_many_requests,
                         "Weekly usage limit reached; it resets at " + iso8601(week_from + 7 * day_ms));
        m_storage.record_cloud_turn(c.user->id, now);

        if (m_options.forward_to_upstream)
            return ForwardTurn{req.body()};
        ScriptedReply reply = scripted_reply(*body);
        if (reply.status != 200)
            return Answer{static_cast<http::status>(reply.status), "text/plain; charset=utf-8", reply.error_text, {}};
        return EventStream{std::move(reply.frames)};
    }

    // ---- transcription ----
    if (is({"audio", "transcribe"})) {
        if (method != http::verb::post)
            return not_allowed("POST");
        if (!authenticate(bearer()))
            return unauthorized();
        std::string lang = query("lang");
        if (lang.empty())
            lang = "ru";
        if (lang != "ru" && lang != "en")
            return error(http::status::bad_request, "Unsupported language: " + lang);
        auto parts = parse_multipart(view(req[http::field::content_type]), req.body());
        if (!parts || !parts->contains("file"))
            return error(http::status::bad_request, "Expected a multipart form with the field \"file\"");
        const auto& file = parts->at("file");
        if (file.data.empty())
            return error(http::status::bad_request, "The audio file is empty");
        return json_answer(http::status::ok, ordered_json{{"text", scripted_transcript(file.data.size(), lang)}});
    }

    return error(http::status::not_found, "Not found");
}

}
