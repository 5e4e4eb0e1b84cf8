// Win32-only checks: state files replaced while another process holds them open, the
// liveness test of an ended daemon whose exit code reads like a running one's, and the refusal
// of network and device paths.
#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/windows/os_windows.h"
#include "support.h"

namespace velkari::testing {
namespace {

namespace cmd = velkari::commands;
using namespace std::chrono_literals;

// A handle on the file as an indexer or a virus scanner holds one: open for reading, sharing
// reading and (optionally) writing, but not deletion, so the file cannot be renamed over.
class Holder {
public:
    Holder(const fs::path& path, DWORD share)
        : m_handle(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~Holder()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    bool held() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

using StateFileTest = CommandTest;

TEST_F(StateFileTest, FileHeldOpenWithoutDeleteSharingIsStillReplaced)
{
    ASSERT_TRUE(cmd::write_machine_token(*m_os, "old-token"));
    {
        Holder holder(m_data / "machine_token", FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(holder.held());
        auto written = cmd::write_machine_token(*m_os, "new-token");
        ASSERT_TRUE(written) << written.error();
    }
    EXPECT_EQ(slurp(m_data / "machine_token"), "new-token");
    // A shorter value leaves nothing of the longer one behind.
    {
        Holder holder(m_data / "machine_token", FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(cmd::write_machine_token(*m_os, "short"));
    }
    EXPECT_EQ(slurp(m_data / "machine_token"), "short");
    for (const auto& entry : fs::directory_iterator(m_data))
        EXPECT_EQ(entry.path().filename(), "machine_token") << "a temporary file was left behind";
}

TEST_F(StateFileTest, FileHeldWithoutWriteSharingKeepsItsValueAndTheWriteFails)
{
    ASSERT_TRUE(cmd::write_machine_token(*m_os, "old-token"));
    {
        Holder holder(m_data / "machine_token", FILE_SHARE_READ);
        ASSERT_TRUE(holder.held());
        EXPECT_FALSE(cmd::write_machine_token(*m_os, "new-token"));
    }
    EXPECT_EQ(slurp(m_data / "machine_token"), "old-token");
}

TEST_F(StateFileTest, DaemonThatEndedWithCode259IsNotRunning)
{
    // 259 is the value the system reports for a process that has not ended yet.
    const auto program = platform::path_from_utf8(fixture_program(VELKARI_DAEMON_GRACEFUL));
    std::wstring command_line = L"\"" + program.wstring() + L"\" --exit-after-start 259";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    ASSERT_TRUE(CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    // The handle stays open, so the pid cannot be handed to another process meanwhile.
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    ASSERT_EQ(code, 259u);

    EXPECT_EQ(m_system->probe_process(process.dwProcessId, std::nullopt), platform::ProcessState::Gone);
    EXPECT_EQ(cmd::check_watchdog_running(*m_os).value().dump(), R"({"running":false,"pid":null})");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

TEST_F(StateFileTest, DaemonLeavesTheHostsJobWhereTheJobAllowsIt)
{
    // A job that lets its processes' children leave, as launchers set theirs.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    ASSERT_TRUE(job);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
    if (!AssignProcessToJobObject(job, GetCurrentProcess())) {
        CloseHandle(job);
        GTEST_SKIP() << "this system does not put processes into jobs";
    }
    ASSERT_TRUE(cmd::start_watchdog(*m_os, m_os->locate_daemon_at(fixture_program(VELKARI_DAEMON_GRACEFUL))));
    for (int i = 0; i < 100 && !fs::exists(m_data / "watchdog.pid"); ++i)
        std::this_thread::sleep_for(50ms);
    const auto pid = static_cast<DWORD>(std::stoul(slurp(m_data / "watchdog.pid")));
    HANDLE daemon = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    ASSERT_TRUE(daemon);
    BOOL in_job = TRUE;
    const bool answered = IsProcessInJob(daemon, job, &in_job);
    CloseHandle(daemon);
    EXPECT_TRUE(cmd::stop_watchdog(*m_os));
    CloseHandle(job);
    // Wine keeps jobs but cannot say whether another process is in one; Windows always can.
    if (!answered)
        GTEST_SKIP() << "this system cannot tell which job a process is in";
    EXPECT_FALSE(in_job) << "the daemon would end with the host's job";
}

TEST(NetworkAndDevicePaths, AreRefusedBeforeAnythingOpensThem)
{
    struct Case {
        std::wstring path;
        bool refused;
    };
    const std::vector<Case> cases = {
        { L"\\\\server\\share\\report.txt", true },
        { L"//server/share/report.txt", true },
        { L"\\/server\\share", true },
        { L"/\\server/share", true },
        { L"\\\\?\\UNC\\server\\share\\report.txt", true },
        { L"\\\\.\\pipe\\velkari", true },
        { L"\\\\.\\C:", true },
        { L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x", true },
        { L"\\??\\C:\\Users\\me\\notes.txt", true },
        { L"//?/C:/Users/me/notes.txt", true },
        { L"C:\\Users\\me\\nul", true },
        { L"C:\\Users\\me\\CON.txt", true },
        { L"com1", true },
        { L"C:\\Users\\me\\lpt9 .log", true },
        { L"C:\\Users\\me\\notes.txt", false },
        { L"C:/Users/me/notes.txt", false },
        { L"\\\\?\\C:\\Users\\me\\notes.txt", false },
        { L"notes.txt", false },
        { L"C:\\Users\\me\\console.txt", false },
        { L"C:\\Users\\me\\com10.txt", false },
        { L"\\Users\\me\\notes.txt", false },
    };
    const auto os = platform::make_system_os();
    for (const auto& c : cases) {
        const std::string name = platform::utf8_from_wide(c.path);
        EXPECT_EQ(platform::is_network_or_device_path(c.path), c.refused) << name;
        if (!c.refused)
            continue;
        // The refusal comes at once with its own text, without a network round trip: a share
        // that does not answer would otherwise hold the caller for many seconds.
        const auto start = std::chrono::steady_clock::now();
        const auto read = os->read_file(c.path, platform::k_any_size);
        const auto size = os->file_size(c.path);
        const auto resolved = os->resolve_path(c.path);
        ASSERT_FALSE(read) << name;
        ASSERT_FALSE(size) << name;
        ASSERT_FALSE(resolved) << name;
        EXPECT_EQ(read.error(), "Network and device paths are refused") << name;
        EXPECT_EQ(size.error(), read.error()) << name;
        EXPECT_EQ(resolved.error(), read.error()) << name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << name;
    }
}

TEST_F(StateFileTest, ResolvedPathsAreOrdinaryLocalPaths)
{
    const auto file = m_scratch / "resolve.txt";
    spit(file, "x");
    // The final name comes in the literal namespace; callers compare the ordinary form.
    auto resolved = m_os->resolve_path(file);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_FALSE(resolved->native().starts_with(L"\\\\?\\")) << platform::utf8_from_path(*resolved);
    EXPECT_EQ(m_os->resolve_path(m_scratch / "." / "resolve.txt").value(), *resolved);
    EXPECT_FALSE(m_os->resolve_path(m_scratch / "missing.txt"));
}

}
}
