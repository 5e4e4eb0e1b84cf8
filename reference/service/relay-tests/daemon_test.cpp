// The daemon as the desktop sees it: a pid file soon after start, a clean end on the close
// request, and a quiet, token-free retry while the service refuses it or is away.
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

#include "harness.h"

namespace velkari::relay_tests {
namespace {

class DaemonLifeTest : public ::testing::Test {
protected:
    fs::path data() const { return m_temp.path() / "appdata" / "velkari"; }
    fs::path log() const { return m_temp.path() / "daemon.log"; }
    std::string pid_text() const { return read_file(data() / "watchdog.pid"); }

    TempDir m_temp;
};

TEST_F(DaemonLifeTest, WritesItsPidAndEndsCleanlyOnTheCloseRequest)
{
    write_file(data() / "machine_token", "unpaired-token");
    // Nothing listens on this origin: the daemon must keep running and retrying regardless.
    DaemonProcess daemon(m_temp.path() / "appdata", "http://127.0.0.1:9", log());
    ASSERT_TRUE(eventually([&] { return pid_text() == std::to_string(daemon.pid()); }, 1500ms))
        << "the desktop checks for the pid file 1500 ms after starting the daemon";
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(daemon.running());

    const int status = daemon.terminate(5s);
    ASSERT_NE(status, -1) << "the daemon ignored the close request";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(data() / "watchdog.pid"));
    // Its own pid file only: the token and everything else stays (its log, should it have
    // written one, is its own file and stays too).
    EXPECT_EQ(read_file(data() / "machine_token"), "unpaired-token");
    for (const auto& entry : fs::directory_iterator(data()))
        EXPECT_TRUE(entry.path().filename() == "machine_token" || entry.path().filename() == "daemon.log") << entry.path();
}

TEST_F(DaemonLifeTest, EndsCleanlyOnACloseRequestSentTheMomentItsPidFileAppears)
{
    DaemonProcess daemon(m_temp.path() / "appdata", "http://127.0.0.1:9", log());
    // Poll far faster than the shared helper, so that the request lands as close as possible to
    // the moment the file is written: the desktop may stop the daemon that early.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pid_text() != std::to_string(daemon.pid()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(200us);
    ASSERT_EQ(pid_text(), std::to_string(daemon.pid()));

    const int status = daemon.terminate(5s);
    ASSERT_NE(status, -1) << "the daemon ignored the close request";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal itself, not by its own shutdown";
    EXPECT_FALSE(fs::exists(data() / "watchdog.pid"));
}

TEST_F(DaemonLifeTest, LeavesAPidFileThatNamesAnotherDaemon)
{
    DaemonProcess daemon(m_temp.path() / "appdata", "http://127.0.0.1:9", log());
    ASSERT_TRUE(eventually([&] { return pid_text() == std::to_string(daemon.pid()); }, 1500ms));
    write_file(data() / "watchdog.pid", "424242");
    ASSERT_NE(daemon.terminate(5s), -1);
    EXPECT_EQ(pid_text(), "424242");
}

TEST_F(DaemonLifeTest, WaitsForPairingAndConnectsOnceTheTokenIsWritten)
{
    MemoryStorage storage;
    storage.add_user(1, "user-token");
    storage.add_machine("m1", 1, "Workstation", "the-real-machine-token");
    TestService service(storage);
    write_file(data() / "machine_token", "a-revoked-machine-token");
    DaemonProcess daemon(m_temp.path() / "appdata", service.origin(), log());

    auto client = WsClient::open(service.port(), "/ws/client");
    ASSERT_TRUE(client);
    client->send({ { "type", "client_hello" }, { "user_token", "user-token" } });
    auto first = client->next_matching([](const json& m) { return m.value("type", "") == "machines"; });
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["machines"][0]["online"], false);
    // Refused tokens are retried (pairing again replaces the file), without ever being logged.
    ASSERT_TRUE(eventually([&] { return read_file(log()).find("refused") != std::string::npos; }));

    write_file(data() / "machine_token", "the-real-machine-token");
    auto online
        = client->next_matching([](const json& m) { return m.value("type", "") == "machines" && m["machines"][0]["online"] == true; }, 15s);
    EXPECT_TRUE(online);
    ASSERT_NE(daemon.terminate(), -1);
    const std::string output = read_file(log());
    EXPECT_EQ(output.find("a-revoked-machine-token"), std::string::npos);
    EXPECT_EQ(output.find("the-real-machine-token"), std::string::npos);
}

TEST_F(DaemonLifeTest, ASecondDaemonForTheSameMachineTakesOverAndTheFirstStops)
{
    MemoryStorage storage;
    storage.add_user(1, "user-token");
    storage.add_machine("m1", 1, "Workstation", "machine-token");
    TestService service(storage);
    write_file(data() / "machine_token", "machine-token");
    DaemonProcess first(m_temp.path() / "appdata", service.origin(), log());
    auto client = WsClient::open(service.port(), "/ws/client");
    client->send({ { "type", "client_hello" }, { "user_token", "user-token" } });
    ASSERT_TRUE(
        client->next_matching([](const json& m) { return m.value("type", "") == "machines" && m["machines"][0]["online"] == true; }, 15s));

    DaemonProcess second(m_temp.path() / "appdata", service.origin(), log());
    EXPECT_TRUE(eventually([&] { return !first.running(); })) << "two daemons would fight over the machine";
    EXPECT_TRUE(second.running());
    EXPECT_TRUE(eventually([&] { return pid_text() == std::to_string(second.pid()); }));
    ASSERT_NE(second.terminate(), -1);
}

}
}
