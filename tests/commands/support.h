#pragma once

// Shared pieces of the command tests: a scratch folder per test, an environment guard, and an
// Os that forwards to the real backend while letting a test replace a few answers and count
// what the watchdog asked of the process table.

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "forwarding_os.h"
#include "platform/os.h"

namespace velkari::testing {

namespace fs = std::filesystem;

// The system backend configured for tests (on Linux: the token key in a file under
// `scratch`, never the user's keyring).
std::unique_ptr<platform::Os> make_test_os(const fs::path& scratch);

// Sets or removes an environment variable for the lifetime of the guard.
class EnvGuard {
public:
    EnvGuard(std::string name, std::optional<std::string> value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A fixture program's path: as given when absolute, else beside the test executable.
std::string fixture_program(const char* path);

// The system's text for "file not found", as the backend reports it.
std::string not_found_text();

// Helpers that go around the Os, so that a test checks the disk itself.
std::string slurp(const fs::path&);
void spit(const fs::path&, std::string_view bytes);

// The real backend with optional replacements and counters.
class TestOs : public ForwardingOs {
public:
    using ForwardingOs::ForwardingOs;

    struct Override {
        bool hide_appdata = false;
        std::optional<std::optional<fs::path>> profile;
        std::optional<std::optional<fs::path>> executable;
        std::optional<std::optional<fs::path>> resources;
    } overrides;

    int probes = 0;
    // Files opened for their size or bytes, and paths resolved.
    std::vector<fs::path> opened;
    std::vector<fs::path> resolved;
    int close_requests = 0;
    int forced_kills = 0;
    int starts = 0;
    std::vector<fs::path> started;
    int sleeps = 0;
    std::optional<std::uint32_t> last_probed;

    std::optional<std::string> environment_variable(std::string_view name) override
    {
        if (overrides.hide_appdata && name == "APPDATA")
            return std::nullopt;
        return ForwardingOs::environment_variable(name);
    }
    std::optional<fs::path> profile_dir() override { return overrides.profile ? *overrides.profile : ForwardingOs::profile_dir(); }
    std::optional<fs::path> executable_path() override
    {
        return overrides.executable ? *overrides.executable : ForwardingOs::executable_path();
    }
    std::optional<fs::path> resource_dir() override { return overrides.resources ? *overrides.resources : ForwardingOs::resource_dir(); }
    // Makes the fixture program the daemon the host locates (it lies in the resource folder),
    // since the host starts no other; returns its path as the page would pass it.
    std::string locate_daemon_at(const std::string& program)
    {
        overrides.resources = platform::path_from_utf8(program).parent_path();
        return program;
    }
    platform::Outcome<std::string> read_file(const fs::path& p, std::uint64_t max_size) override
    {
        opened.push_back(p);
        return ForwardingOs::read_file(p, max_size);
    }
    platform::Outcome<std::uint64_t> file_size(const fs::path& p) override
    {
        opened.push_back(p);
        return ForwardingOs::file_size(p);
    }
    platform::Outcome<fs::path> resolve_path(const fs::path& p) override
    {
        resolved.push_back(p);
        return ForwardingOs::resolve_path(p);
    }
    platform::Outcome<void> start_detached(const fs::path& p) override
    {
        ++starts;
        started.push_back(p);
        return ForwardingOs::start_detached(p);
    }
    platform::ProcessState probe_process(std::uint32_t pid, const std::optional<fs::path>& binary) override
    {
        ++probes;
        last_probed = pid;
        return ForwardingOs::probe_process(pid, binary);
    }
    void request_close(std::uint32_t pid) override
    {
        ++close_requests;
        ForwardingOs::request_close(pid);
    }
    void sleep_for(std::chrono::milliseconds d) override
    {
        ++sleeps;
        ForwardingOs::sleep_for(d);
    }
    void force_kill(std::uint32_t pid) override
    {
        ++forced_kills;
        ForwardingOs::force_kill(pid);
    }
};

// A scratch folder with APPDATA pointed into it, so every command works on a private data
// directory: <scratch>/appdata/velkari.
class CommandTest : public ::testing::Test {
protected:
    CommandTest();
    ~CommandTest() override;

    fs::path m_scratch;
    fs::path m_appdata;
    fs::path m_data;
    std::unique_ptr<platform::Os> m_system;
    std::unique_ptr<TestOs> m_os;
    std::optional<EnvGuard> m_appdata_guard;
};

}
