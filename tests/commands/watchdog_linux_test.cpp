// POSIX-only checks of how the daemon is started: detached into its own session, not our
// child (so it never becomes our zombie), and without the host's open descriptors.
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "support.h"

namespace velkari::testing {
namespace {

namespace cmd = velkari::commands;
using namespace std::chrono_literals;

using WatchdogPosixTest = CommandTest;

pid_t parent_of(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command name, which is in parentheses and may hold spaces.
    auto const rest = line.substr(line.rfind(')') + 2);
    char state = 0;
    int parent = 0;
    std::sscanf(rest.c_str(), "%c %d", &state, &parent);
    return parent;
}

TEST_F(WatchdogPosixTest, DaemonIsDetachedAndInheritsNoDescriptors)
{
    // A descriptor without close-on-exec, as a toolkit might leave one.
    int const leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    auto started = cmd::start_watchdog(*os, VELKARI_DAEMON_GRACEFUL);
    ::close(leaked);
    ASSERT_TRUE(started) << started.error();
    for (int i = 0; i < 100 && !fs::exists(data / "watchdog.pid"); ++i)
        std::this_thread::sleep_for(50ms);
    auto const pid = static_cast<pid_t>(std::stol(slurp(data / "watchdog.pid")));

    EXPECT_NE(::getsid(pid), ::getsid(0)) << "the daemon shares the host's session";
    EXPECT_NE(parent_of(pid), ::getpid()) << "the daemon is the host's child and would become its zombie";
    std::set<int> descriptors;
    for (auto const& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        descriptors.insert(std::stoi(entry.path().filename().string()));
    EXPECT_EQ(descriptors.count(leaked), 0u) << "the host's descriptor " << leaked << " reached the daemon";

    EXPECT_TRUE(cmd::stop_watchdog(*os));
}

}
}
