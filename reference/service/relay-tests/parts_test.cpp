// The pieces under the relay and the daemon that decide safety and stored shape: path
// confinement, diffs, the service origin rule and the transcript of a session.
#include <gtest/gtest.h>

#include "connection.h"
#include "harness.h"
#include "relay_transcript.h"
#include "tools.h"

namespace velkari::relay_tests {
namespace {

using daemon::replace_file;
using daemon::resolve_in_project;
using daemon::unified_diff;

TEST(ProjectPaths, ResolveOnlyInsideTheProject)
{
    TempDir temp;
    const fs::path root = temp.path() / "project";
    write_file(root / "a.txt", "a");
    write_file(root / "sub" / "b.txt", "b");
    write_file(temp.path() / "outside" / "secret.txt", "s");
    write_file(temp.path() / "project-twin" / "c.txt", "c");
    fs::create_symlink(temp.path() / "outside", root / "link-out");
    fs::create_symlink(root / "sub", root / "link-in");

    struct Case {
        std::string path;
        std::optional<fs::path> resolved; // nullopt: refused
    };
    const Case cases[] = {
        {"a.txt", root / "a.txt"},
        {"sub/b.txt", root / "sub" / "b.txt"},
        {"./sub//b.txt", root / "sub" / "b.txt"},
        {"new-file.txt", root / "new-file.txt"},
        {"", root},
        {(root / "a.txt").string(), root / "a.txt"},
        {"link-in/b.txt", root / "sub" / "b.txt"},
        {"../outside/secret.txt", std::nullopt},
        {"sub/../a.txt", std::nullopt},
        {(temp.path() / "outside" / "secret.txt").string(), std::nullopt},
        {(temp.path() / "project-twin" / "c.txt").string(), std::nullopt},
        {"link-out/secret.txt", std::nullopt},
        {"link-out", std::nullopt},
        {std::string("a.txt\0.png", 10), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto resolved = resolve_in_project(root, c.path);
        ASSERT_EQ(resolved.has_value(), c.resolved.has_value()) << (resolved ? resolved->string() : resolved.error());
        if (c.resolved) {
            EXPECT_EQ(*resolved, *c.resolved);
        }
    }
}

TEST(ProjectPaths, ReplaceFileKeepsTheOldContentWhenTheTargetIsNotAFile)
{
    TempDir temp;
    fs::create_directories(temp.path() / "folder");
    EXPECT_FALSE(replace_file(temp.path() / "folder", "x").has_value());
    EXPECT_TRUE(fs::is_directory(temp.path() / "folder"));

    write_file(temp.path() / "file.txt", "old");
    ASSERT_TRUE(replace_file(temp.path() / "file.txt", "new").has_value());
    EXPECT_EQ(read_file(temp.path() / "file.txt"), "new");
    // No sibling is left behind by the atomic replacement.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);
}

TEST(UnifiedDiff, DescribesTheChangedRegionWithContext)
{
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        std::string diff;
    };
    const Case cases[] = {
        {"one line changed in the middle", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\nFIVE\n6\n7\n8\n9\n",
         "--- a/f\n+++ b/f\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+FIVE\n 6\n 7\n 8\n"},
        {"line added at the end", "a\nb\n", "a\nb\nc\n", "--- a/f\n+++ b/f\n@@ -1,2 +1,3 @@\n a\n b\n+c\n"},
        {"first line removed", "a\nb\n", "b\n", "--- a/f\n+++ b/f\n@@ -1,2 +1 @@\n-a\n b\n"},
        {"file emptied", "a\n", "", "--- a/f\n+++ b/f\n@@ -1 +0,0 @@\n-a\n"},
        {"no change", "same\n", "same\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unified_diff("f", c.before, c.after), c.diff);
    }
}

TEST(ServiceOrigin, PlainHttpOnlyForThisComputer)
{
    struct Case {
        const char* origin;
        const char* host; // nullptr: refused
        const char* port;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8787", "127.0.0.1", "8787"},
        {"http://localhost:9000/", "localhost", "9000"},
        {"http://[::1]:8080", "::1", "8080"},
        {"http://127.0.0.1", "127.0.0.1", "80"},
        {"http://example.com:8787", nullptr, nullptr},
        {"https://api.example.com", nullptr, nullptr},
        {"http://127.0.0.1:87x7", nullptr, nullptr},
        {"http://127.0.0.1:8787/path", nullptr, nullptr},
        {"ws://127.0.0.1:8787", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        auto endpoint = daemon::parse_service_origin(c.origin);
        ASSERT_EQ(endpoint.has_value(), c.host != nullptr);
        if (endpoint) {
            EXPECT_EQ(endpoint->host, c.host);
            EXPECT_EQ(endpoint->port, c.port);
        }
    }
}

TEST(RelayTranscript, StoresTheTurnTheWayTheDesktopShowedIt)
{
    service::RelayTranscript transcript;
    auto apply = [&](json event, std::int64_t at) { return transcript.apply(event, at); };
    EXPECT_TRUE(apply({{"kind", "thinking_delta"}, {"text", "Let me "}}, 100).empty());
    apply({{"kind", "thinking_delta"}, {"text", "look."}}, 110);
    apply({{"kind", "tool_use_start"}, {"toolUseId", "t1"}, {"name", "bash"}, {"input", {{"command", "ls"}}}}, 200);
    apply({{"kind", "tool_use_start"}, {"toolUseId", "t2"}, {"name", "read_file"}, {"input", json::object()}}, 250);
    apply({{"kind", "permission_denied"}, {"toolUseId", "t2"}, {"reason", "No"}}, 260);
    apply({{"kind", "text_delta"}, {"text", "Done "}}, 300); // closes t1, which got no result
    apply({{"kind", "text_delta"}, {"text", "now."}}, 310);
    apply({{"kind", "cost_update"}, {"totalCostUsd", 0.1}}, 320);
    auto stored = apply({{"kind", "turn_complete"}}, 400);

    const json expected = {{"blocks",
                            {{{"type", "thinking"}, {"thinking", "Let me look."}, {"startedAt", 100}},
                             {{"type", "tool_use"}, {"toolUseId", "t1"}, {"name", "bash"}, {"input", {{"command", "ls"}}},
                              {"status", "success"}, {"startedAt", 200}, {"durationMs", 100}},
                             {{"type", "tool_use"}, {"toolUseId", "t2"}, {"name", "read_file"}, {"input", json::object()},
                              {"status", "error"}, {"startedAt", 250}, {"result", "No"}, {"durationMs", 10}},
                             {{"type", "text"}, {"text", "Done now."}}}}};
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], expected);
    EXPECT_TRUE(transcript.finish(500).empty()) << "a finished turn is not stored twice";
}

TEST(RelayTranscript, FinishedSubAgentBecomesAReportMessageAfterTheTextBeforeIt)
{
    service::RelayTranscript transcript;
    transcript.apply({{"kind", "text_delta"}, {"text", "Before."}}, 10);
    transcript.apply({{"kind", "agent_spawned"}, {"agentId", "a1"}, {"agentType", "general-purpose"}, {"description", "Survey"}}, 20);
    transcript.apply({{"kind", "agent_child_tool_start"}, {"agentId", "a1"}, {"toolUseId", "c1"}, {"name", "ls"}, {"input", json::object()}}, 30);
    transcript.apply({{"kind", "agent_child_tool_start"}, {"agentId", "ghost"}, {"toolUseId", "c2"}, {"name", "ls"}, {"input", json::object()}}, 31);
    auto stored = transcript.apply({{"kind", "agent_completed"}, {"agentId", "a1"}, {"isError", true}, {"durationMs", 70}, {"toolUseCount", 1}}, 90);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], json({{"blocks", {{{"type", "text"}, {"text", "Before."}}}}}));
    const json& report = stored[1]["blocks"][0];
    EXPECT_EQ(report["type"], "agent");
    EXPECT_EQ(report["agentStatus"], "failed");
    EXPECT_EQ(report["startedAt"], 20);
    ASSERT_EQ(report["childBlocks"].size(), 1u);
    EXPECT_EQ(report["childBlocks"][0]["status"], "success");

    transcript.apply({{"kind", "text_delta"}, {"text", "After."}}, 100);
    auto rest = transcript.finish(110);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0]["blocks"][0]["text"], "After.");
}

}
}
