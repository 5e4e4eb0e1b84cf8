// The daemon's files in the shared data directory: the pid file that the desktop reads while
// the daemon may be writing it.
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "data_dir.h"
#include "support.h"

namespace velkari::daemon {
namespace {

// A child writes its pid file and is killed at a random moment, many times over. The desktop
// must find the previous content or a whole pid, never an empty or partial file.
TEST(PidFile, WriteKilledAtAnyMomentLeavesTheOldOrAWholePid)
{
    TempDir temp;
    std::string current = "1";
    write_file(temp.path() / "watchdog.pid", current);
    std::mt19937 random(1215);
    std::uniform_int_distribution<int> delay_us(0, 800);
    for (int round = 0; round < 300; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(write_pid_file(temp.path()) ? 0 : 1);
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        const std::string text = read_file(temp.path() / "watchdog.pid");
        ASSERT_TRUE(text == current || text == std::to_string(child)) << "round " << round << ": \"" << text << '"';
        current = text;
    }
}

TEST(MachineToken, IsTrimmedAndAnEmptyFileMeansNone)
{
    TempDir temp;
    struct Case {
        std::optional<std::string> content; // nullopt: no file
        std::optional<std::string> token;
    };
    const Case cases[] = {
        { std::nullopt, std::nullopt },
        { "", std::nullopt },
        { " \r\n\t", std::nullopt },
        { "abc", "abc" },
        { "  abc\r\n", "abc" },
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        fs::remove(temp.path() / "machine_token", ignored);
        if (c.content)
            write_file(temp.path() / "machine_token", *c.content);
        EXPECT_EQ(read_machine_token(temp.path()), c.token) << c.content.value_or("(no file)");
    }
}

}
}
