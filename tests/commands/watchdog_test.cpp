// The daemon locator and watchdog against the real process table, with a fixture daemon that
// writes its pid and either ends on the close request or ignores it.
#include <thread>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "support.h"

namespace velkari::testing {
namespace {

namespace cmd = velkari::commands;
using cmd::Json;
using namespace std::chrono_literals;

class WatchdogTest : public CommandTest {
protected:
    // Starts a fixture through the command and waits for the pid it writes.
    std::uint32_t start_fixture(const char* program)
    {
        auto started = cmd::start_watchdog(*m_os, m_os->locate_daemon_at(fixture_program(program)));
        EXPECT_TRUE(started) << (started ? "" : started.error());
        const auto pid_file = m_data / "watchdog.pid";
        for (int i = 0; i < 100 && !fs::exists(pid_file); ++i)
            std::this_thread::sleep_for(50ms);
        auto text = slurp(pid_file);
        EXPECT_FALSE(text.empty()) << "the fixture did not write its pid";
        return text.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(text));
    }

    void reset_counters() { m_os->probes = m_os->close_requests = m_os->forced_kills = m_os->sleeps = 0; }
};

TEST_F(WatchdogTest, DaemonThatEndsOnRequestGetsOneCloseRequestAndNoKill)
{
    const auto pid = start_fixture(VELKARI_DAEMON_GRACEFUL);
    ASSERT_NE(pid, 0u);
    auto status = cmd::check_watchdog_running(*m_os);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->dump(), R"({"running":true,"pid":)" + std::to_string(pid) + "}");

    reset_counters();
    EXPECT_EQ(cmd::stop_watchdog(*m_os).value(), Json(nullptr));
    EXPECT_EQ(m_os->close_requests, 1);
    EXPECT_EQ(m_os->forced_kills, 0);
    EXPECT_LT(m_os->sleeps, 500);
    EXPECT_FALSE(fs::exists(m_data / "watchdog.pid"));
    EXPECT_NE(m_system->probe_process(pid, std::nullopt), platform::ProcessState::Daemon);

    // The same pid file once its process is gone is stale: not running, and kept.
    spit(m_data / "watchdog.pid", std::to_string(pid));
    EXPECT_EQ(cmd::check_watchdog_running(*m_os).value().dump(), R"({"running":false,"pid":null})");
    EXPECT_TRUE(fs::exists(m_data / "watchdog.pid"));
}

TEST_F(WatchdogTest, DaemonThatIgnoresTheRequestIsForcedAfterFiveSecondsOfChecks)
{
    const auto pid = start_fixture(VELKARI_DAEMON_STUBBORN);
    ASSERT_NE(pid, 0u);
    reset_counters();
    EXPECT_EQ(cmd::stop_watchdog(*m_os).value(), Json(nullptr));
    EXPECT_EQ(m_os->close_requests, 1);
    // It looked many times, every few milliseconds, before it forced the daemon.
    EXPECT_GT(m_os->sleeps, 100);
    EXPECT_EQ(m_os->forced_kills, 1);
    EXPECT_FALSE(fs::exists(m_data / "watchdog.pid"));
    for (int i = 0; i < 50 && m_system->probe_process(pid, std::nullopt) == platform::ProcessState::Daemon; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(m_system->probe_process(pid, std::nullopt), platform::ProcessState::Daemon);
}

TEST_F(WatchdogTest, WithoutAPidFileNothingIsProbedOrSignalled)
{
    EXPECT_EQ(cmd::stop_watchdog(*m_os).value(), Json(nullptr));
    EXPECT_EQ(cmd::check_watchdog_running(*m_os).value().dump(), R"({"running":false,"pid":null})");
    EXPECT_EQ(m_os->probes + m_os->close_requests + m_os->forced_kills, 0);
}

TEST_F(WatchdogTest, PidReusedByAnotherProgramIsLeftAlone)
{
    // This test program is alive but is not the daemon: exactly what a reused pid looks like.
    const auto self = static_cast<std::uint32_t>(
#ifdef _WIN32
        _getpid()
#else
        ::getpid()
#endif
    );
    spit(m_data / "watchdog.pid", std::to_string(self) + "\n");
    EXPECT_EQ(m_system->probe_process(self, std::nullopt), platform::ProcessState::Foreign);
    EXPECT_EQ(cmd::check_watchdog_running(*m_os).value().dump(), R"({"running":false,"pid":null})");
    EXPECT_EQ(cmd::stop_watchdog(*m_os).value(), Json(nullptr));
    EXPECT_EQ(m_os->close_requests, 0);
    EXPECT_EQ(m_os->forced_kills, 0);
    EXPECT_FALSE(fs::exists(m_data / "watchdog.pid"));
}

TEST_F(WatchdogTest, PidFileParsing)
{
    struct Case {
        std::string content;
        std::optional<std::uint32_t> pid; // the pid probed, when the content parses
        std::string error; // the rejection, when it does not
    };
    const std::vector<Case> cases = {
        { " 1234\n", 1234, "" },
        { "+1234", 1234, "" },
        { "\t+0042\r\n", 42, "" },
        { "4294967295", 4294967295u, "" },
        { "0", 0, "" },
        { "-1", std::nullopt, "invalid digit found in string" },
        { "+", std::nullopt, "invalid digit found in string" },
        { "12 34", std::nullopt, "invalid digit found in string" },
        { "0x10", std::nullopt, "invalid digit found in string" },
        { "", std::nullopt, "cannot parse integer from empty string" },
        { " \n", std::nullopt, "cannot parse integer from empty string" },
        { "4294967296", std::nullopt, "number too large to fit in target type" },
        { "99999999999x", std::nullopt, "number too large to fit in target type" },
    };
    for (const auto& c : cases) {
        spit(m_data / "watchdog.pid", c.content);
        m_os->last_probed.reset();
        auto status = cmd::check_watchdog_running(*m_os);
        auto stop = cmd::stop_watchdog(*m_os);
        if (c.pid) {
            ASSERT_TRUE(status) << '"' << c.content << "\": " << status.error();
            EXPECT_EQ(m_os->last_probed, c.pid) << '"' << c.content << '"';
            EXPECT_TRUE(stop) << '"' << c.content << '"';
        } else {
            ASSERT_FALSE(status) << '"' << c.content << '"';
            EXPECT_EQ(status.error(), c.error) << '"' << c.content << '"';
            ASSERT_FALSE(stop);
            EXPECT_EQ(stop.error(), c.error);
            EXPECT_TRUE(fs::exists(m_data / "watchdog.pid")) << "a rejected pid file is kept";
        }
    }
    // No pid here names the daemon, so nothing was ever signalled, not even for 0 or the
    // largest value, which would address whole process groups on POSIX.
    EXPECT_EQ(m_os->close_requests + m_os->forced_kills, 0);
}

TEST_F(WatchdogTest, StartsOnlyTheDaemonItLocatedItself)
{
    const auto daemon = m_os->locate_daemon_at(fixture_program(VELKARI_DAEMON_GRACEFUL));
    const auto name = m_os->daemon_executable_name();
    // Programs a page could name: a real program elsewhere, a copy of the daemon itself in
    // another folder, something that does not exist, and nothing at all.
    const auto elsewhere = m_scratch / "elsewhere" / name;
    fs::create_directories(elsewhere.parent_path());
    fs::copy_file(platform::path_from_utf8(daemon), elsewhere);
    const std::vector<std::string> refused = {
        fixture_program(VELKARI_DAEMON_STUBBORN),
        platform::utf8_from_path(elsewhere),
        platform::utf8_from_path(m_scratch / "missing" / name),
        "",
    };
    for (const auto& path : refused) {
        auto result = cmd::start_watchdog(*m_os, path);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error(), "Failed to start watchdog: " + path + " is not the daemon this application found");
    }
    EXPECT_EQ(m_os->starts, 0);

    // Without any daemon found, not even the path the page believes in is started.
    m_os->overrides.resources = m_scratch / "no-resources";
    m_os->overrides.executable = m_scratch / "no-exe" / "host";
    EXPECT_FALSE(cmd::start_watchdog(*m_os, daemon));
    EXPECT_EQ(m_os->starts, 0);

    // Another spelling of the located daemon is the same file and starts it, by its own path.
    m_os->locate_daemon_at(daemon);
    const auto dotted = platform::utf8_from_path(platform::path_from_utf8(daemon).parent_path() / "." / name);
    ASSERT_TRUE(cmd::start_watchdog(*m_os, dotted));
    ASSERT_EQ(m_os->started.size(), 1u);
    EXPECT_EQ(m_os->started[0], m_system->resolve_path(platform::path_from_utf8(daemon)).value());
    for (int i = 0; i < 100 && !fs::exists(m_data / "watchdog.pid"); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(cmd::stop_watchdog(*m_os));
}

TEST_F(WatchdogTest, FindsTheDaemonInEachLayoutInSearchOrder)
{
    const auto name = m_os->daemon_executable_name();
    const auto root = m_scratch / "tree";
    const auto resources = root / "res";
    const auto app = root / "app";
    struct Case {
        const char* layout;
        std::vector<fs::path> present;
        fs::path host; // the running executable
        std::optional<fs::path> expected;
    };
    const fs::path seven_deep = root / "src" / "l1" / "l2" / "l3" / "l4" / "l5" / "l6" / "l7";
    const std::vector<Case> cases = {
        { "resources/binaries", { resources / "binaries" / name, resources / name, app / name }, app / "host",
            resources / "binaries" / name },
        { "resources", { resources / name, app / name }, app / "host", resources / name },
        { "beside the host", { app / name, app / "binaries" / name }, app / "host", app / name },
        { "binaries beside the host", { app / "binaries" / name }, app / "host", app / "binaries" / name },
        { "build folder seven levels below packages", { root / "src" / "packages" / "demon" / "dist" / name }, seven_deep / "host",
            root / "src" / "packages" / "demon" / "dist" / name },
        { "build folder seven levels below demon/dist", { root / "src" / "demon" / "dist" / name }, seven_deep / "host",
            root / "src" / "demon" / "dist" / name },
        { "build folder eight levels below", { root / "packages" / "demon" / "dist" / name }, seven_deep / "host", std::nullopt },
        { "nothing anywhere", {}, app / "host", std::nullopt },
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        for (const auto& file : c.present)
            spit(file, "");
        m_os->overrides.executable = c.host;
        m_os->overrides.resources = resources;
        auto found = cmd::find_daemon_binary(*m_os);
        if (c.expected) {
            ASSERT_TRUE(found) << c.layout << ": " << found.error();
            EXPECT_EQ(found->get<std::string>(), platform::utf8_from_path(*c.expected)) << c.layout;
        } else {
            ASSERT_FALSE(found) << c.layout << ": " << found->dump();
            EXPECT_EQ(found.error(), "velkari binary not found. Searched resource dir, exe dir, and dev path.") << c.layout;
        }
    }
}

TEST_F(WatchdogTest, UnknownExecutableAndResourceFolderSkipTheirSteps)
{
    const auto name = m_os->daemon_executable_name();
    spit(m_scratch / "res" / name, "");
    m_os->overrides.executable = std::optional<fs::path> {};
    m_os->overrides.resources = m_scratch / "res";
    EXPECT_EQ(cmd::find_daemon_binary(*m_os).value(), Json(platform::utf8_from_path(m_scratch / "res" / name)));

    m_os->overrides.resources = std::optional<fs::path> {};
    EXPECT_FALSE(cmd::find_daemon_binary(*m_os));
}

}
}
