// The model side of the service: usage figures, cloud turns (scripted, or forwarded to an
// upstream) and the transcription of voice messages.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "routes/routes.h"

namespace velkari::service {

namespace http = boost::beast::http;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Start of the fixed usage window that holds `now`, windows being counted from the epoch.
std::int64_t window_start(std::int64_t now, std::int64_t length_ms) { return now - (now % length_ms); }

// Weeks start on Monday 00:00 UTC; the epoch fell on a Thursday, four days after a Monday.
std::int64_t week_start(std::int64_t now)
{
    constexpr std::int64_t k_week_ms = 7 * k_day_ms;
    constexpr std::int64_t k_monday_offset = 4 * k_day_ms;
    return ((now - k_monday_offset) / k_week_ms) * k_week_ms + k_monday_offset;
}

double percent_of(std::int64_t used, std::int64_t quota)
{
    if (quota <= 0)
        return 0;
    double raw = static_cast<double>(used) * 100.0 / static_cast<double>(quota);
    return std::min(100.0, std::round(raw * 10.0) / 10.0);
}

Outcome usage(RouteRequest& r)
{
    const auto user = r.signed_in();
    if (!user)
        return user.error();
    const std::int64_t length = std::chrono::duration_cast<std::chrono::milliseconds>(r.options.window_length).count();
    const std::int64_t window_from = window_start(r.now, length);
    const std::int64_t week_from = week_start(r.now);
    const std::int64_t window_used = r.storage.cloud_turns_between(user->id, window_from, window_from + length);
    const std::int64_t week_used = r.storage.cloud_turns_between(user->id, week_from, week_from + 7 * k_day_ms);
    return json_answer(http::status::ok,
        ordered_json { { "window",
                           { { "percent", percent_of(window_used, r.options.window_quota) }, { "resets_at", iso8601(window_from + length) },
                               { "used", window_used }, { "limit", r.options.window_quota } } },
            { "weekly",
                { { "percent", percent_of(week_used, r.options.weekly_quota) }, { "resets_at", iso8601(week_from + 7 * k_day_ms) },
                    { "used", week_used }, { "limit", r.options.weekly_quota } } } });
}

Outcome cloud_turn(RouteRequest& r)
{
    auto call = r.signed_in_with_body(TokenFrom::ApiKeyHeader);
    if (!call)
        return call.error();
    auto& [user, body] = *call;
    const auto& messages = body["messages"];
    if (!messages.is_array() || messages.empty())
        return Api::error(http::status::bad_request, "Field messages must be a non-empty list");
    for (const auto& m : messages) {
        if (!m.is_object() || !m.contains("role") || !m["role"].is_string() || (m["role"] != "user" && m["role"] != "assistant"))
            return Api::error(http::status::bad_request, "Every message needs the role \"user\" or \"assistant\"");
        if (!m.contains("content") || !(m["content"].is_string() || m["content"].is_array()))
            return Api::error(http::status::bad_request, "Every message needs a content text");
    }
    if (body.contains("model") && !body["model"].is_string())
        return Api::error(http::status::bad_request, "Field model must be a text");

    const std::int64_t length = std::chrono::duration_cast<std::chrono::milliseconds>(r.options.window_length).count();
    const std::int64_t window_from = window_start(r.now, length);
    const std::int64_t week_from = week_start(r.now);
    if (r.options.window_quota > 0 && r.storage.cloud_turns_between(user.id, window_from, window_from + length) >= r.options.window_quota)
        return Api::error(http::status::too_many_requests, "Usage limit reached; it resets at " + iso8601(window_from + length));
    if (r.options.weekly_quota > 0 && r.storage.cloud_turns_between(user.id, week_from, week_from + 7 * k_day_ms) >= r.options.weekly_quota)
        return Api::error(http::status::too_many_requests, "Weekly usage limit reached; it resets at " + iso8601(week_from + 7 * k_day_ms));
    // Only turns that produced an answer count against the quota.
    if (r.options.forward_to_upstream)
        return ForwardTurn { r.request.body(), [&storage = r.storage, user_id = user.id, now = r.now] {
                                try {
                                    storage.record_cloud_turn(user_id, now);
                                } catch (const std::exception& error) {
                                    // A record that cannot be written costs the user nothing, but
                                    // the operator should learn that the count is now short.
                                    std::clog << "velkari-service: a cloud turn was not counted: " << error.what() << '\n';
                                }
                            } };
    ScriptedReply reply = scripted_reply(body);
    if (reply.status != 200)
        return Answer { static_cast<http::status>(reply.status), "text/plain; charset=utf-8", reply.error_text, {} };
    if (reply.completes)
        r.storage.record_cloud_turn(user.id, r.now);
    return EventStream { std::move(reply.frames) };
}

Outcome transcribe(RouteRequest& r)
{
    const auto user = r.signed_in();
    if (!user)
        return user.error();
    std::string lang = r.query_value("lang");
    if (lang.empty())
        lang = "ru";
    if (lang != "ru" && lang != "en")
        return Api::error(http::status::bad_request, "Unsupported language: " + lang);
    auto parts = parse_multipart(view(r.request[http::field::content_type]), r.request.body());
    if (!parts || !parts->contains("file"))
        return Api::error(http::status::bad_request, "Expected a multipart form with the field \"file\"");
    const auto& file = parts->at("file");
    if (file.data.empty())
        return Api::error(http::status::bad_request, "The audio file is empty");
    return json_answer(http::status::ok, ordered_json { { "text", scripted_transcript(file.data.size(), lang) } });
}

}

void add_cloud_routes(std::vector<Route>& routes)
{
    using enum http::verb;
    routes.insert(routes.end(),
        {
            { get, { "usage", "me" }, usage },
            { post, { "v1", "cloud", "messages" }, cloud_turn },
            { post, { "audio", "transcribe" }, transcribe },
        });
}

}
