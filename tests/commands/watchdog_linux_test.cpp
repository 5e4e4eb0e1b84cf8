// POSIX-only checks of how the daemon is started and recognised: in its own session, never
// left as our zombie, without the host's open descriptors, and recognised through an install
// that reaches it by a symbolic link of another name.
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/linux/os_linux.h"
#include "support.h"

namespace velkari::testing {
namespace {

namespace cmd = velkari::commands;
using namespace std::chrono_literals;

using WatchdogPosixTest = CommandTest;

char state_of(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command name, which is in parentheses and may hold spaces.
    const auto rest = line.substr(line.rfind(')') + 2);
    char state = 0;
    int parent = 0;
    std::sscanf(rest.c_str(), "%c %d", &state, &parent);
    return state;
}

// Waits until the process is gone from the process table, zombies included.
bool vanishes(pid_t pid)
{
    for (int i = 0; i < 100; ++i) {
        if (!fs::exists("/proc/" + std::to_string(pid)))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

pid_t wait_for_pid(const fs::path& data)
{
    for (int i = 0; i < 100 && !fs::exists(data / "watchdog.pid"); ++i)
        std::this_thread::sleep_for(50ms);
    const auto text = slurp(data / "watchdog.pid");
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

TEST_F(WatchdogPosixTest, DaemonHasItsOwnSessionInheritsNoDescriptorsAndLeavesNoZombie)
{
    // A descriptor without close-on-exec, as a toolkit might leave one.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    auto started = cmd::start_watchdog(*m_os, m_os->locate_daemon_at(VELKARI_DAEMON_GRACEFUL));
    ::close(leaked);
    ASSERT_TRUE(started) << started.error();
    const auto pid = wait_for_pid(m_data);
    ASSERT_GT(pid, 0);

    EXPECT_NE(::getsid(pid), ::getsid(0)) << "the daemon shares the host's session";
    std::set<int> descriptors;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        descriptors.insert(std::stoi(entry.path().filename().string()));
    EXPECT_EQ(descriptors.count(leaked), 0u) << "the host's descriptor " << leaked << " reached the daemon";

    EXPECT_TRUE(cmd::stop_watchdog(*m_os));
    EXPECT_TRUE(vanishes(pid)) << "the ended daemon lingers in state " << state_of(pid);
}

// The host sets some variables for its own start-up only (the shell's GPU switches); the daemon
// gets the user's environment without them, but with everything else, a name that merely begins
// like one of them included.
TEST_F(WatchdogPosixTest, DaemonGetsTheEnvironmentWithoutTheHostsOwnVariables)
{
    ::setenv("VELKARI_TEST_HOST_ONLY", "1", 1);
    ::setenv("VELKARI_TEST_HOST_ONLY_NOT", "kept", 1);
    platform::keep_from_children("VELKARI_TEST_HOST_ONLY");
    auto started = cmd::start_watchdog(*m_os, m_os->locate_daemon_at(VELKARI_DAEMON_GRACEFUL));
    ASSERT_TRUE(started) << started.error();
    const auto pid = wait_for_pid(m_data);
    ASSERT_GT(pid, 0);

    std::set<std::string> variables;
    std::ifstream environ_file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(environ_file, entry, '\0');)
        variables.insert(entry);
    EXPECT_EQ(variables.count("VELKARI_TEST_HOST_ONLY=1"), 0u);
    EXPECT_EQ(variables.count("VELKARI_TEST_HOST_ONLY_NOT=kept"), 1u);
    EXPECT_EQ(variables.count("APPDATA=" + m_appdata.string()), 1u) << "the daemon lost the user's environment";

    EXPECT_TRUE(cmd::stop_watchdog(*m_os));
    EXPECT_TRUE(vanishes(pid));
}

TEST_F(WatchdogPosixTest, DaemonReachedThroughASymbolicLinkIsRecognised)
{
    // The installed name is a link to a file of another name, as a distribution may lay it out.
    const auto real = m_scratch / "lib" / "velkari-agent-1.0";
    fs::create_directories(real.parent_path());
    fs::copy_file(VELKARI_DAEMON_GRACEFUL, real);
    const auto resources = m_scratch / "share" / "velkari-desktop";
    fs::create_directories(resources);
    fs::create_symlink(real, resources / "velkari");
    m_os->overrides.resources = resources;

    auto found = cmd::find_daemon_binary(*m_os);
    ASSERT_TRUE(found);
    ASSERT_TRUE(cmd::start_watchdog(*m_os, found->get<std::string>()));
    const auto pid = wait_for_pid(m_data);
    ASSERT_GT(pid, 0);

    // Not recognised, the host would start a second daemon and could never stop the first.
    EXPECT_EQ(cmd::check_watchdog_running(*m_os).value().dump(), R"({"running":true,"pid":)" + std::to_string(pid) + "}");
    EXPECT_TRUE(cmd::stop_watchdog(*m_os));
    EXPECT_EQ(m_os->close_requests, 1);
    EXPECT_TRUE(vanishes(pid));
}

TEST_F(WatchdogPosixTest, LinksAreJudgedByTheFileTheyReach)
{
    const auto resources = m_scratch / "share";
    fs::create_directories(resources);
    m_os->overrides.resources = resources;
    const auto daemon = resources / "velkari";
    const auto script = m_scratch / "payload.sh";
    spit(script, "#!/bin/sh\ntouch " + (m_scratch / "ran").string() + "\n");
    fs::permissions(script, fs::perms::owner_all);
    struct Case {
        const char* name;
        fs::path target; // what the located daemon's name links to, or empty for no link
        fs::path requested;
        std::string error; // empty: started
    };
    const std::string refused = " is not the daemon this application found";
    const std::vector<Case> cases = {
        // A link of the page's own making that leads elsewhere is refused for what it reaches.
        { "link to another program", VELKARI_DAEMON_GRACEFUL, m_scratch / "to-payload", "(refused)" },
        // The located daemon gone (a dangling link): the system's own text, for that path only.
        { "located daemon dangling", m_scratch / "gone", daemon, "Failed to start watchdog: No such file or directory" },
        { "other path, daemon dangling", m_scratch / "gone", script, "(refused)" },
    };
    fs::create_symlink(script, m_scratch / "to-payload");
    for (const auto& c : cases) {
        fs::remove(daemon);
        fs::create_symlink(c.target, daemon);
        auto result = cmd::start_watchdog(*m_os, c.requested.string());
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error == "(refused)" ? "Failed to start watchdog: " + c.requested.string() + refused : c.error)
            << c.name;
    }
    EXPECT_EQ(m_os->starts, 0);
    EXPECT_FALSE(fs::exists(m_scratch / "ran"));
}

}
}
