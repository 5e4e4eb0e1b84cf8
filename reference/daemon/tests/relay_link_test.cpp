// What both builds of the daemon's service connection share: the service's close reasons, the
// pauses between attempts, and the handling of each message from the service, which must never
// let a malformed message end the daemon.
#include <gtest/gtest.h>
#include <mutex>

#include "relay_link.h"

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

}
}
