#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "app/bridge.h"

namespace {

using namespace velkari::app;

constexpr std::string_view k_app = "velkari://localhost";
constexpr std::string_view k_page = "velkari://localhost/index.html";

// A command handler that knows one command, "echo", and records every call it gets.
struct Recorder {
    std::vector<std::pair<std::string, Json>> calls;
    CommandHandler handler = [this](std::string_view name, const Json& args) -> std::optional<Outcome> {
        calls.emplace_back(std::string(name), args);
        if (name != "echo")
            return std::nullopt;
        return serialise(args);
    };
};

BridgeRoute route(Recorder& recorder, std::string_view message, BridgeSender sender = { k_page, Frame::Main })
{
    return route_message({ .app_origin = k_app, .facilities = k_facility_order, .commands = recorder.handler }, sender, message);
}

std::string refusal(const BridgeRoute& route)
{
    const auto* outcome = std::get_if<Outcome>(&route);
    if (!outcome || outcome->has_value())
        return "(not a refusal)";
    return outcome->error();
}

TEST(Bridge, AnswersOnlyTheMainFrameOfTheAppsOwnPage)
{
    const BridgeSender refused[] = {
        { "https://example.com/", Frame::Main },
        { "velkari://localhost.example.com/index.html", Frame::Main },
        { "velkari://user@localhost/index.html", Frame::Main },
        { "http://localhost/index.html", Frame::Main },
        { "about:blank", Frame::Main },
        { "", Frame::Main },
        { k_page, Frame::Sub },
    };
    for (const auto& sender : refused) {
        Recorder recorder;
        EXPECT_EQ(refusal(route(recorder, R"({"cmd": "echo", "args": {}})", sender)), "The bridge answers only the application's own page")
            << sender.page_url;
        EXPECT_TRUE(recorder.calls.empty()) << "a refused page reached the command handler: " << sender.page_url;
    }
}

TEST(Bridge, RefusesMalformedMessagesWithoutCallingAnything)
{
    const char* malformed[] = {
        "", // the web view could not serialise the value
        "not json",
        R"({"cmd": "echo")", // cut short
        "null", "42", R"("echo")", R"([{"cmd": "echo"}])", "{}", R"({"args": {}})", R"({"cmd": 5, "args": {}})", R"({"cmd": null})",
        R"({"cmd": ["echo"]})", R"({"facility": {"name": "open_url"}})",
        R"({"Cmd": "echo"})", // keys are case-sensitive
    };
    for (const char* message : malformed) {
        Recorder recorder;
        EXPECT_EQ(refusal(route(recorder, message)), "Malformed bridge message: expected {cmd, args} or {facility, args}") << message;
        EXPECT_TRUE(recorder.calls.empty()) << message;
    }
}

TEST(Bridge, HandsCommandsToTheHandlerWithTheirArguments)
{
    struct Case {
        const char* message;
        const char* expected_args; // as the handler saw them
    };
    const Case cases[] = {
        { R"({"cmd": "echo", "args": {"path": "/tmp/a b", "n": 1}})", R"({"path":"/tmp/a b","n":1})" },
        { R"({"cmd": "echo"})", "null" }, // no args: the command's schema decides
        { R"({"cmd": "echo", "args": [1, 2]})", "[1,2]" },
    };
    for (const auto& c : cases) {
        Recorder recorder;
        auto answer = route(recorder, c.message);
        ASSERT_EQ(recorder.calls.size(), 1u) << c.message;
        EXPECT_EQ(recorder.calls[0].first, "echo");
        EXPECT_EQ(recorder.calls[0].second.dump(), c.expected_args) << c.message;
        ASSERT_TRUE(std::holds_alternative<Outcome>(answer));
        EXPECT_EQ(std::get<Outcome>(answer), Outcome(c.expected_args));
    }
}

TEST(Bridge, AnswersANameNoCommandKnowsAsUnknown)
{
    Recorder recorder;
    EXPECT_EQ(refusal(route(recorder, R"({"cmd": "rm_rf", "args": {}})")), "Unknown command `rm_rf`");
    EXPECT_EQ(recorder.calls.size(), 1u);

    // A shell that has not been given a handler yet answers every command the same way.
    const CommandHandler none;
    auto answer = route_message(
        { .app_origin = k_app, .facilities = k_facility_order, .commands = none }, { k_page, Frame::Main }, R"({"cmd": "get_device_id"})");
    EXPECT_EQ(refusal(answer), "Unknown command `get_device_id`");
}

TEST(Bridge, TurnsAGrantedFacilityIntoARequestAndRefusesTheRest)
{
    Recorder recorder;
    auto open = route(recorder, R"({"facility": "open_url", "args": {"url": "https://example.com/help"}})");
    ASSERT_TRUE(std::holds_alternative<FacilityRequest>(open));
    EXPECT_EQ(std::get<FacilityRequest>(open).kind, FacilityKind::OpenUrl);
    EXPECT_EQ(std::get<FacilityRequest>(open).url, "https://example.com/help");

    auto close = route(recorder, R"({"facility": "window_close"})");
    ASSERT_TRUE(std::holds_alternative<FacilityRequest>(close));
    EXPECT_EQ(std::get<FacilityRequest>(close).kind, FacilityKind::WindowClose);

    for (const char* message :
        { R"({"facility": "run_program", "args": {"cmd": "sh"}})", R"({"facility": "open_url", "args": {"url": "file:///etc/passwd"}})" }) {
        auto answer = route(recorder, message);
        ASSERT_TRUE(std::holds_alternative<Outcome>(answer)) << message;
        EXPECT_FALSE(std::get<Outcome>(answer).has_value()) << message;
    }
    EXPECT_TRUE(recorder.calls.empty()) << "a facility reached the command handler";
}

}
