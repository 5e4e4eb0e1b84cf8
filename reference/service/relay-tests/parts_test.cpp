// The relay's transcript of a session: the stored shape of a conversation.
#include <gtest/gtest.h>

#include "harness.h"
#include "relay_transcript.h"

namespace velkari::relay_tests {
namespace {

TEST(RelayTranscript, StoresTheTurnTheWayTheDesktopShowedIt)
{
    service::RelayTranscript transcript;
    auto apply = [&](const json& event, std::int64_t at) { return transcript.apply(event, at); };
    EXPECT_TRUE(apply({ { "kind", "thinking_delta" }, { "text", "Let me " } }, 100).empty());
    apply({ { "kind", "thinking_delta" }, { "text", "look." } }, 110);
    apply({ { "kind", "tool_use_start" }, { "toolUseId", "t1" }, { "name", "bash" }, { "input", { { "command", "ls" } } } }, 200);
    apply({ { "kind", "tool_use_start" }, { "toolUseId", "t2" }, { "name", "read_file" }, { "input", json::object() } }, 250);
    apply({ { "kind", "permission_denied" }, { "toolUseId", "t2" }, { "reason", "No" } }, 260);
    apply({ { "kind", "text_delta" }, { "text", "Done " } }, 300); // closes t1, which got no result
    apply({ { "kind", "text_delta" }, { "text", "now." } }, 310);
    apply({ { "kind", "cost_update" }, { "totalCostUsd", 0.1 } }, 320);
    auto stored = apply({ { "kind", "turn_complete" } }, 400);

    const json expected = { { "blocks",
        { { { "type", "thinking" }, { "thinking", "Let me look." }, { "startedAt", 100 } },
            { { "type", "tool_use" }, { "toolUseId", "t1" }, { "name", "bash" }, { "input", { { "command", "ls" } } },
                { "status", "success" }, { "startedAt", 200 }, { "durationMs", 100 } },
            { { "type", "tool_use" }, { "toolUseId", "t2" }, { "name", "read_file" }, { "input", json::object() }, { "status", "error" },
                { "startedAt", 250 }, { "result", "No" }, { "durationMs", 10 } },
            { { "type", "text" }, { "text", "Done now." } } } } };
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], expected);
    EXPECT_TRUE(transcript.finish(500).empty()) << "a finished turn is not stored twice";
}

TEST(RelayTranscript, FinishedSubAgentBecomesAReportMessageAfterTheTextBeforeIt)
{
    service::RelayTranscript transcript;
    transcript.apply({ { "kind", "text_delta" }, { "text", "Before." } }, 10);
    transcript.apply(
        { { "kind", "agent_spawned" }, { "agentId", "a1" }, { "agentType", "general-purpose" }, { "description", "Survey" } }, 20);
    transcript.apply(
        { { "kind", "agent_child_tool_start" }, { "agentId", "a1" }, { "toolUseId", "c1" }, { "name", "ls" }, { "input", json::object() } },
        30);
    transcript.apply({ { "kind", "agent_child_tool_start" }, { "agentId", "ghost" }, { "toolUseId", "c2" }, { "name", "ls" },
                         { "input", json::object() } },
        31);
    auto stored = transcript.apply(
        { { "kind", "agent_completed" }, { "agentId", "a1" }, { "isError", true }, { "durationMs", 70 }, { "toolUseCount", 1 } }, 90);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], json({ { "blocks", { { { "type", "text" }, { "text", "Before." } } } } }));
    const json& report = stored[1]["blocks"][0];
    EXPECT_EQ(report["type"], "agent");
    EXPECT_EQ(report["agentStatus"], "failed");
    EXPECT_EQ(report["startedAt"], 20);
    ASSERT_EQ(report["childBlocks"].size(), 1u);
    EXPECT_EQ(report["childBlocks"][0]["status"], "success");

    transcript.apply({ { "kind", "text_delta" }, { "text", "After." } }, 100);
    auto rest = transcript.finish(110);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0]["blocks"][0]["text"], "After.");
}

}
}
