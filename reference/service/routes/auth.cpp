// Sign-in by device code, the page that approves it, the account and its preferences.
#include <algorithm>

#include "routes/routes.h"

namespace velkari::service {

namespace http = boost::beast::http;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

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
    std::transform(
        out.begin(), out.end(), out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

std::string page(std::string_view title, std::string_view content)
{
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>"
        + std::string(title)
        + "</title><style>"
          "body{background:#141414;color:#e8e6e3;font:16px/1.5 system-ui,sans-serif;display:flex;"
          "justify-content:center;padding:12vh 1rem}main{max-width:26rem;width:100%}"
          "h1{font-family:Georgia,serif;font-weight:400;font-size:1.9rem;margin:0 0 .5rem}"
          "p{color:#a8a5a0}label{display:block;margin:1.25rem 0 .35rem;font-size:.9rem}"
          "input[type=email]{width:100%;box-sizing:border-box;padding:.6rem .7rem;border-radius:8px;"
          "border:1px solid #333;background:#1c1c1c;color:inherit;font:inherit}"
          "button{margin-top:1rem;width:100%;padding:.65rem;border:0;border-radius:8px;background:#e8a84c;"
          "color:#141414;font:600 1rem system-ui,sans-serif;cursor:pointer}"
          ".error{color:#f87171}code{font-size:.9rem;color:#e8a84c}</style></head><body><main>"
        + std::string(content) + "</main></body></html>\n";
}

std::string verify_form(std::string_view code, std::string_view email, std::string_view error)
{
    std::string content = "<h1>Velkari</h1><p>Approve the sign-in of the Velkari desktop app.</p>";
    if (!error.empty())
        content += "<p class=\"error\" role=\"alert\">" + html_escape(error) + "</p>";
    content += "<form method=\"post\" action=\"/auth/verify\">"
               "<input type=\"hidden\" name=\"code\" value=\""
        + html_escape(code)
        + "\">"
          "<label for=\"email\">E-mail</label>"
          "<input id=\"email\" type=\"email\" name=\"email\" required autocomplete=\"email\" value=\""
        + html_escape(email)
        + "\">"
          "<button type=\"submit\">Approve</button></form>";
    return page("Velkari sign-in", content);
}

Answer verify_state_page(DeviceCodeState state)
{
    switch (state) {
    case DeviceCodeState::Unknown:
        return html_answer(http::status::not_found,
            page("Velkari sign-in",
                "<h1>Velkari</h1><p class=\"error\">This sign-in link is not "
                "valid. Start the sign-in again from the app.</p>"));
    case DeviceCodeState::Expired:
        return html_answer(http::status::gone,
            page("Velkari sign-in",
                "<h1>Velkari</h1><p class=\"error\">This sign-in request has "
                "expired. Start the sign-in again from the app.</p>"));
    case DeviceCodeState::Approved:
        return html_answer(http::status::conflict,
            page("Velkari sign-in",
                "<h1>Velkari</h1><p>This sign-in was already approved. You "
                "can return to the app.</p>"));
    case DeviceCodeState::Pending: break;
    }
    return html_answer(http::status::internal_server_error, page("Velkari sign-in", "<h1>Velkari</h1>"));
}

Outcome device_code(RouteRequest& r)
{
    // Codes nobody finished would otherwise pile up for ever; each new one clears those that
    // expired a lifetime ago (until then a late poll still learns "expired").
    r.storage.purge_expired(r.now - r.options.code_lifetime.count());
    std::string code = r.storage.create_device_code(r.now + r.options.code_lifetime.count());
    return json_answer(http::status::ok,
        ordered_json { { "code", code }, { "verify_url", r.options.public_origin + "/auth/verify?code=" + code },
            { "expires_in", r.options.code_lifetime.count() / 1000 }, { "interval", 2 } });
}

Outcome device_token(RouteRequest& r)
{
    std::string code = r.query_value("code");
    if (code.empty())
        return Api::error(http::status::bad_request, "Missing query parameter: code");
    switch (r.storage.device_code_state(code, r.now)) {
    case DeviceCodeState::Unknown:
        // The status tells a polling client to stop; the error says why.
        return json_answer(http::status::not_found, ordered_json { { "status", "expired" }, { "error", "Unknown device code" } });
    case DeviceCodeState::Expired: return json_answer(http::status::ok, ordered_json { { "status", "expired" } });
    case DeviceCodeState::Pending: return json_answer(http::status::ok, ordered_json { { "status", "pending" } });
    case DeviceCodeState::Approved: break;
    }
    auto grant = r.storage.take_device_token(code, r.now);
    if (!grant)
        return json_answer(http::status::ok, ordered_json { { "status", "expired" } });
    return json_answer(
        http::status::ok, ordered_json { { "status", "approved" }, { "token", grant->token }, { "user", user_json(grant->user) } });
}

// The page that verify_url opens.
Outcome verify_page(RouteRequest& r)
{
    std::string code = r.query_value("code");
    DeviceCodeState state = code.empty() ? DeviceCodeState::Unknown : r.storage.device_code_state(code, r.now);
    if (state != DeviceCodeState::Pending)
        return verify_state_page(state);
    return html_answer(http::status::ok, verify_form(code, "", ""));
}

// A person (or a test) approves by posting the page's form:
//   POST /auth/verify
//   Content-Type: application/x-www-form-urlencoded
//   code=<the device code>&email=<the e-mail address>
// 200 approved (the account is created on first use); 400 the e-mail address is not valid
// (the form is shown again); 404 unknown code; 409 already approved; 410 expired.
Outcome verify_approve(RouteRequest& r)
{
    auto form = parse_query(r.request.body());
    if (!form)
        return html_answer(http::status::bad_request,
            page("Velkari sign-in",
                "<h1>Velkari</h1><p class=\"error\">The form could not be "
                "read.</p>"));
    std::string code = (*form)["code"];
    std::string email = normalise_email((*form)["email"]);
    DeviceCodeState state = code.empty() ? DeviceCodeState::Unknown : r.storage.device_code_state(code, r.now);
    if (state != DeviceCodeState::Pending)
        return verify_state_page(state);
    if (!plausible_email(email))
        return html_answer(http::status::bad_request, verify_form(code, (*form)["email"], "Enter a valid e-mail address."));
    state = r.storage.approve_device_code(code, email, r.now);
    if (state != DeviceCodeState::Approved)
        return verify_state_page(state);
    return html_answer(http::status::ok,
        page("Velkari sign-in",
            "<h1>Signed in</h1><p>Signed in as <code>" + html_escape(email)
                + "</code>. You can close this page and return to Velkari.</p>"));
}

Outcome me(RouteRequest& r)
{
    const auto user = r.signed_in();
    if (!user)
        return user.error();
    return json_answer(http::status::ok, ordered_json { { "user", user_json(*user) } });
}

Outcome preferences(RouteRequest& r)
{
    const auto user = r.signed_in();
    if (!user)
        return user.error();
    json stored = r.storage.preferences(user->id);
    if (r.request.method() == http::verb::put) {
        auto body = r.body_object();
        if (!body)
            return body.error();
        // The record is partial: only the keys sent change, and unknown keys are not kept.
        if (body->contains("model")) {
            const auto& v = (*body)["model"];
            if (!v.is_string() || v.get<std::string>().size() > k_max_text_field)
                return Api::error(http::status::bad_request, "Field model must be a text");
            stored["model"] = v;
        }
        if (body->contains("thinking")) {
            if (!(*body)["thinking"].is_boolean())
                return Api::error(http::status::bad_request, "Field thinking must be true or false");
            stored["thinking"] = (*body)["thinking"];
        }
        if (body->contains("effort")) {
            const auto& v = (*body)["effort"];
            static const std::vector<std::string> efforts { "", "min", "low", "medium", "high", "max" };
            if (!v.is_null() && !(v.is_string() && std::find(efforts.begin(), efforts.end(), v.get<std::string>()) != efforts.end()))
                return Api::error(http::status::bad_request, "Field effort must be one of min, low, medium, high, max, or null");
            stored["effort"] = v;
        }
        r.storage.save_preferences(user->id, stored);
    }
    ordered_json out = ordered_json::object();
    for (const char* key : { "model", "thinking", "effort" })
        if (stored.contains(key))
            out[key] = stored[key];
    return json_answer(http::status::ok, ordered_json { { "preferences", out } });
}

}

void add_auth_routes(std::vector<Route>& routes)
{
    using enum http::verb;
    routes.insert(routes.end(),
        {
            { post, { "auth", "device-code" }, device_code },
            { get, { "auth", "device-token" }, device_token },
            { get, { "auth", "verify" }, verify_page },
            { post, { "auth", "verify" }, verify_approve },
            { get, { "auth", "me" }, me },
            { get, { "auth", "preferences" }, preferences },
            { put, { "auth", "preferences" }, preferences },
        });
}

}
