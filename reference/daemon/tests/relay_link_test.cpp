// What both builds of the daemon's service connection share: the service's close reasons, the
// pauses between attempts, and the handling of each message from the service, which must never
// let a malformed message end the daemon.
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

#include "relay_link.h"
#include "support.h"

namespace velkari::daemon {
namespace {

using namespace std::chrono_literals;

TEST(RelayLink, CloseReasonsDecideWhetherToTryAgain)
{
    EXPECT_EQ(judge_close_reason("replaced"), CloseVerdict::Replaced);
    EXPECT_EQ(judge_close_reason("invalid hello"), CloseVerdict::TokenRefused);
    for (const char* other : { "", "going away", "Replaced", "replaced " })
        EXPECT_EQ(judge_close_reason(other), CloseVerdict::Retry) << other;
}

TEST(RelayLink, PausesDoubleUpToTheLongestWithAtMostAFifthAdded)
{
    RetrySchedule schedule(250ms, 8000ms);
    const std::chrono::milliseconds bases[] = { 250ms, 500ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms };
    for (auto base : bases) {
        const auto pause = schedule.next();
        EXPECT_GE(pause, base);
        EXPECT_LE(pause, base + base / 5);
    }
    // After a welcome the next loss is retried quickly again.
    schedule.reset();
    EXPECT_LE(schedule.next(), 300ms);
}

TEST(RelayLink, HelloCarriesTheTokenAndHostNamesTheNonDefaultPort)
{
    EXPECT_EQ(machine_hello("tok\"en"), R"({"type":"machine_hello","machine_token":"tok\"en"})");
    EXPECT_EQ(host_header({ "api.example.com", "443", true }), "api.example.com");
    EXPECT_EQ(host_header({ "127.0.0.1", "8787", false }), "127.0.0.1:8787");
    EXPECT_EQ(host_header({ "::1", "80", false }), "[::1]");
}

class RecordingOutbox : public Outbox {
public:
    void send(ordered_json message) override
    {
        std::lock_guard lock(m_mutex);
        m_sent.push_back(std::move(message));
    }
    std::vector<ordered_json> sent()
    {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }

private:
    std::mutex m_mutex;
    std::vector<ordered_json> m_sent;
};

TEST(RelayLink, MalformedServiceMessagesCostOnlyThemselves)
{
    RecordingOutbox outbox;
    Agent agent(outbox, {});
    struct Case {
        const char* text;
        bool welcome;
        // The session named in the error reply; nullptr when nothing is answered.
        const char* error_session;
    };
    const Case cases[] = {
        { R"({"type":"machine_welcome","name":"Desk"})", true, nullptr },
        // A name of the wrong type still counts as the welcome.
        { R"({"type":"machine_welcome","name":7})", true, nullptr },
        { "not json", false, nullptr },
        { R"(["machine_welcome"])", false, nullptr },
        { R"({"type":5})", false, "" },
        { R"({"type":"user_message","session_id":"s1","content":"read x"})", false, "s1" },
        { R"({"type":"create_session","session_id":"s2","project_path":["/"]})", false, "s2" },
        { R"({"type":"user_message","session_id":9})", false, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto before = outbox.sent().size();
        EXPECT_EQ(handle_service_message(c.text, &agent, outbox), c.welcome);
        const auto sent = outbox.sent();
        if (!c.error_session) {
            EXPECT_EQ(sent.size(), before);
            continue;
        }
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back()["type"], "error");
        EXPECT_EQ(sent.back()["session_id"], c.error_session);
    }
}

// Each message as the service link sends it: through the wire text, then parsed again.
class WireOutbox : public Outbox {
public:
    void send(ordered_json message) override
    {
        json parsed = json::parse(wire_text(message));
        std::lock_guard lock(m_mutex);
        m_sent.push_back(std::move(parsed));
        m_arrived.notify_all();
    }
    std::optional<json> next()
    {
        std::unique_lock lock(m_mutex);
        if (!m_arrived.wait_for(lock, 30s, [&] { return m_read < m_sent.size(); }))
            return std::nullopt;
        return m_sent[m_read++];
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<json> m_sent;
    std::size_t m_read = 0;
};

// Command output and file names are whatever bytes they are; one that is not UTF-8 must turn
// into a replacement character in the tool result, not into an exception that fails the turn.
TEST(RelayLink, CommandOutputThatIsNotUtf8StillGivesAToolResult)
{
    TempDir project;
    WireOutbox outbox;
    AgentOptions options;
    options.pace = 0ms;
    Agent agent(outbox, options);
    agent.handle({ { "type", "create_session" }, { "session_id", "s1" }, { "project_path", project.path().string() } });
    ASSERT_EQ(outbox.next().value_or(json())["type"], "session_created");
    agent.handle({ { "type", "user_message" }, { "session_id", "s1" }, { "content", "bash printf 'caf\\377 end'" } });
    std::optional<json> result;
    while (auto message = outbox.next()) {
        if ((*message)["type"] == "permission_request") {
            agent.handle({ { "type", "permission_response" }, { "session_id", "s1" }, { "request_id", (*message)["request_id"] },
                { "allowed", true }, { "scope", "once" } });
            continue;
        }
        const json event = message->value("event", json::object());
        if (event.value("kind", "") == "tool_use_result")
            result = event;
        if (event.value("kind", "") == "error")
            FAIL() << event.dump();
        if (event.value("kind", "") == "turn_complete")
            break;
    }
    ASSERT_TRUE(result);
    EXPECT_NE((*result)["result"].get<std::string>().find("caf\xEF\xBF\xBD end"), std::string::npos) << result->dump();
}

}
}
