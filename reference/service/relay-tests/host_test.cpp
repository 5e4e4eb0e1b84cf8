// The desktop's own watchdog commands driving the real daemon: the daemon start sequence finds
// the built binary, starts it, sees it running and connected, and stops it with one close
// request.
#include <cstdlib>
#include <gtest/gtest.h>

#include "commands/commands.h"
#include "forwarding_os.h"
#include "harness.h"
#include "platform/os.h"

namespace velkari::relay_tests {
namespace {

// The system backend, counting the stop requests it passes on.
class CountingOs : public testing::ForwardingOs {
public:
    using ForwardingOs::ForwardingOs;
    void request_close(std::uint32_t pid) override
    {
        ++close_requests;
        ForwardingOs::request_close(pid);
    }
    void force_kill(std::uint32_t pid) override
    {
        ++forced_kills;
        ForwardingOs::force_kill(pid);
    }
    int close_requests = 0;
    int forced_kills = 0;
};

// The daemon inherits the host's environment, so the test sets the real one and puts it back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

bool machine_online(WsClient& client, bool online)
{
    return client
        .next_matching([&](const json& m) { return m.value("type", "") == "machines" && m["machines"][0]["online"] == online; }, 15s)
        .has_value();
}

// The desktop binary as the build places it, to check that the built daemon sits where the
// desktop's search looks.
class BuiltDesktopOs : public testing::ForwardingOs {
public:
    using ForwardingOs::ForwardingOs;
    std::optional<std::filesystem::path> executable_path() override { return std::filesystem::path(VELKARI_BUILD_DIR) / "velkari-desktop"; }
    std::optional<std::filesystem::path> resource_dir() override { return std::filesystem::path(VELKARI_BUILD_DIR); }
};

TEST(HostWatchdog, TheBuiltDesktopFindsTheBuiltDaemon)
{
    auto system = platform::make_system_os();
    BuiltDesktopOs os(*system);
    auto found = commands::find_daemon_binary(os);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(fs::path(found->get<std::string>()), fs::path(VELKARI_BUILD_DIR) / "demon" / "dist" / "velkari");
    EXPECT_EQ(read_file(found->get<std::string>()), read_file(VELKARI_DAEMON_PATH)) << "a stale copy of the daemon";
}

TEST(HostWatchdog, StartsSeesAndStopsTheRealDaemon)
{
    TempDir temp;
    MemoryStorage storage;
    storage.add_user(1, "user-token");
    storage.add_machine("m1", 1, "Workstation", "host-machine-token");
    TestService service(storage);
    ScopedEnvironment appdata("APPDATA", (temp.path() / "appdata").string());
    ScopedEnvironment origin("VELKARI_SERVICE_ORIGIN", service.origin());

    auto system = platform::make_system_os();
    CountingOs os(*system);
    ASSERT_TRUE(commands::write_machine_token(os, "host-machine-token"));
    auto client = WsClient::open(service.port(), "/ws/client");
    ASSERT_TRUE(client);
    client->send({ { "type", "client_hello" }, { "user_token", "user-token" } });
    ASSERT_TRUE(machine_online(*client, false));

    // The test runs from inside the build tree, so the development layout is what finds it.
    auto found = commands::find_daemon_binary(os);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(fs::canonical(found->get<std::string>()).filename(), "velkari");
    EXPECT_EQ(fs::path(found->get<std::string>()).parent_path().filename(), "dist");

    auto before = commands::check_watchdog_running(os);
    ASSERT_TRUE(before);
    EXPECT_EQ((*before)["running"], false);

    ASSERT_TRUE(commands::start_watchdog(os, found->get<std::string>()));
    nlohmann::ordered_json status;
    ASSERT_TRUE(eventually(
        [&] {
            auto answer = commands::check_watchdog_running(os);
            status = answer ? *answer : nlohmann::ordered_json();
            return answer && (*answer)["running"] == true;
        },
        3s));
    const int pid = status["pid"].get<int>();
    EXPECT_TRUE(machine_online(*client, true));

    auto stopped = commands::stop_watchdog(os);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(os.close_requests, 1);
    EXPECT_EQ(os.forced_kills, 0) << "the daemon did not end on the close request";
    EXPECT_TRUE(process_gone(pid));
    EXPECT_FALSE(fs::exists(temp.path() / "appdata" / "velkari" / "watchdog.pid"));
    EXPECT_TRUE(machine_online(*client, false));
    auto after = commands::check_watchdog_running(os);
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["running"], false);
}

}
}
