// The daemon's log file in the data directory: the only place a daemon started without a
// console can tell what went wrong, so it must hold the lines, stay small and never hold the
// machine token.
#include <gtest/gtest.h>

#include "daemon_log.h"
#include "data_dir.h"
#include "support.h"

namespace velkari::daemon {
namespace {

TEST(DaemonLog, TokenNeverReachesTheFileAndOneOlderFileIsKept)
{
    TempDir temp;
    write_file(temp.path() / "machine_token", "  secret-token-123\r\n");
    ASSERT_EQ(read_machine_token(temp.path()), "secret-token-123");
    // Reading the token is what registers it with the daemon's own log.
    EXPECT_EQ(daemon_log().redacted("hello secret-token-123 secret-token-123!"), "hello [token] [token]!");

    DaemonLog log(200);
    log.open_file(temp.path());
    log.add_secret("tok-abc");
    log.line("[velkari] first tok-abc line");
    const std::string first = read_file(temp.path() / "daemon.log");
    EXPECT_NE(first.find("[velkari] first [token] line\n"), std::string::npos) << first;
    EXPECT_EQ(first.find("tok-abc"), std::string::npos) << first;

    // Past the limit the file moves aside, replacing the older one, and a new one begins.
    for (int i = 0; i < 20; ++i)
        log.line("line " + std::to_string(i) + " of some length to fill the file");
    const std::string newest = read_file(temp.path() / "daemon.log");
    const std::string older = read_file(temp.path() / "daemon.log.1");
    EXPECT_LE(newest.size(), 200u);
    EXPECT_LE(older.size(), 200u);
    EXPECT_NE(newest.find("line 19 "), std::string::npos) << newest;
    EXPECT_FALSE(older.empty());
    EXPECT_FALSE(fs::exists(temp.path() / "daemon.log.2"));
}

}
}
