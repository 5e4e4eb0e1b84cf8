// The Windows daemon's agent and tools as the relay drives them, run under wine: every message
// goes through the same wire text as on the service link, so a tool result that could not be
// sent would show here as the turn's error. Project folders, file names and command output
// outside ASCII are what a user's machine has and a build machine's ASCII paths never show.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

#include "agent.h"
#include "tools.h"

namespace velkari::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Turns every message into wire text and back, as the connection and the service would.
class WireOutbox : public Outbox {
public:
    void send(ordered_json message) override
    {
        json parsed = json::parse(wire_text(message));
        std::lock_guard lock(m_mutex);
        m_messages.push_back(std::move(parsed));
        m_arrived.notify_all();
    }
    std::optional<json> next(std::chrono::milliseconds timeout = 60s)
    {
        std::unique_lock lock(m_mutex);
        if (!m_arrived.wait_for(lock, timeout, [&] { return !m_messages.empty(); }))
            return std::nullopt;
        json message = std::move(m_messages.front());
        m_messages.pop_front();
        return message;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<json> m_messages;
};

struct Turn {
    std::vector<json> results;
    std::string error;
    bool finished = false;
};

fs::path u8path(std::u8string_view text) { return fs::path(text); }

void write_bytes(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A project folder under the temporary folder with a user's name and a Cyrillic folder name in
// its path, like C:\Users\José\проект; removed after every test.
class WindowsAgentTest : public testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        m_base = fs::path(temp) / ("velkari-agent-" + std::to_string(GetCurrentProcessId()));
        m_project = m_base / u8path(u8"José") / u8path(u8"проект");
        fs::create_directories(m_project);
        AgentOptions options;
        options.pace = 0ms;
        m_agent = std::make_unique<Agent>(m_outbox, options);
        m_agent->handle({ { "type", "create_session" }, { "session_id", "s1" }, { "project_path", utf8_of(m_project) } });
        auto created = m_outbox.next();
        ASSERT_TRUE(created);
        ASSERT_EQ((*created)["type"], "session_created") << created->dump();
    }
    void TearDown() override
    {
        m_agent.reset();
        std::error_code ignored;
        fs::remove_all(m_base, ignored);
    }

    // Sends one message and collects its tool results, allowing what the turn asks for once.
    Turn turn(const std::string& content)
    {
        m_agent->handle({ { "type", "user_message" }, { "session_id", "s1" }, { "content", content }, { "thinking", false } });
        Turn turn;
        while (auto message = m_outbox.next()) {
            if ((*message)["type"] == "permission_request") {
                m_agent->handle({ { "type", "permission_response" }, { "session_id", "s1" }, { "request_id", (*message)["request_id"] },
                    { "allowed", true }, { "scope", "once" } });
                continue;
            }
            if ((*message)["type"] != "session_event")
                continue;
            const json& event = (*message)["event"];
            if (event["kind"] == "tool_use_result")
                turn.results.push_back(event);
            if (event["kind"] == "error") {
                turn.error = event.value("message", "");
                return turn;
            }
            if (event["kind"] == "turn_complete") {
                turn.finished = true;
                return turn;
            }
        }
        return turn;
    }

    fs::path m_base;
    fs::path m_project;
    WireOutbox m_outbox;
    std::unique_ptr<Agent> m_agent;
};

TEST_F(WindowsAgentTest, ProjectFolderOutsideAsciiIsListedReadAndWritten)
{
    const std::string note = "привет, José\r\n";
    write_bytes(m_project / u8path(u8"заметка.txt"), note);

    const Turn listed = turn("list");
    ASSERT_TRUE(listed.finished) << listed.error;
    ASSERT_EQ(listed.results.size(), 1u);
    EXPECT_EQ(listed.results[0]["result"], "заметка.txt\n");

    const Turn read = turn("read заметка.txt");
    ASSERT_TRUE(read.finished) << read.error;
    ASSERT_EQ(read.results.size(), 1u);
    EXPECT_EQ(read.results[0]["result"], note);
    EXPECT_EQ(read.results[0]["isError"], false);

    const Turn written = turn("write черновик/итог.txt готово");
    ASSERT_TRUE(written.finished) << written.error;
    ASSERT_EQ(written.results.size(), 1u);
    EXPECT_EQ(written.results[0]["isError"], false) << written.results[0].dump();
    EXPECT_EQ(read_bytes(m_project / u8path(u8"черновик") / u8path(u8"итог.txt")), "готово");

    const Turn found = turn("glob *.txt");
    ASSERT_TRUE(found.finished) << found.error;
    ASSERT_EQ(found.results.size(), 1u);
    const std::string matches = found.results[0]["result"];
    EXPECT_NE(matches.find("заметка.txt"), std::string::npos) << matches;
    EXPECT_NE(matches.find("итог.txt"), std::string::npos) << matches;
}

// cmd.exe writes in the console's OEM code page and passes on whatever bytes a file holds; the
// turn must still end with the command's result, decoded where it can be and replaced where not.
// The command line itself must reach cmd.exe as written, quotes and "&" included.
TEST_F(WindowsAgentTest, CommandOutputAndQuotingAsTheUserWroteThem)
{
    write_bytes(m_project / "raw.bin", std::string("caf\xff\xfe\x80 end\r\n"));
    write_bytes(m_project / "my tools" / "show.bat", "@echo [%1]\r\n");
    struct Case {
        const char* command;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "echo José & echo проект? & echo done", { "José", "done" } },
        { "type raw.bin", { "caf", " end" } },
        { "\"my tools\\show.bat\" \"a & b\"", { "[\"a & b\"]" } },
        { "echo \"quoted & kept\"", { "\"quoted & kept\"" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Turn ran = turn(std::string("bash ") + c.command);
        ASSERT_TRUE(ran.finished) << ran.error;
        ASSERT_EQ(ran.results.size(), 1u);
        const std::string result = ran.results[0]["result"];
        for (const auto& text : c.expected)
            EXPECT_NE(result.find(text), std::string::npos) << result;
        EXPECT_NE(result.find("exit code: 0"), std::string::npos) << result;
    }
}

// A program named cmd.exe in the daemon's current folder would be found before the system's own
// if cmd.exe were started by name. The impostor here is the daemon itself, which refuses the
// shell's arguments with exit code 6 and prints nothing.
TEST_F(WindowsAgentTest, CommandsRunInTheSystemsOwnShell)
{
    const fs::path planted = m_base / "planted";
    fs::create_directories(planted);
    fs::copy_file(path_from_utf8(VELKARI_IMPOSTOR_EXE), planted / L"cmd.exe");
    wchar_t previous[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(planted.c_str()));
    const Turn ran = turn("bash echo from the real shell");
    SetCurrentDirectoryW(previous);
    ASSERT_TRUE(ran.finished) << ran.error;
    ASSERT_EQ(ran.results.size(), 1u);
    const std::string result = ran.results[0]["result"];
    EXPECT_NE(result.find("\nfrom the real shell"), std::string::npos) << result;
}

}
}
