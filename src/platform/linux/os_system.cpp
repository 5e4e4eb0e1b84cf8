// Environment, folders, randomness and time for the POSIX backend.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/random.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/linux/os_linux.h"

namespace velkari::platform {

ErrorText errno_text(int error) { return std::generic_category().message(error); }

LinuxOs::LinuxOs(LinuxOsOptions options)
    : m_options(std::move(options))
{
}

std::unique_ptr<Os> make_system_os() { return std::make_unique<LinuxOs>(); }

std::optional<std::string> LinuxOs::environment_variable(std::string_view name)
{
    if (const char* value = std::getenv(std::string(name).c_str()))
        return std::string(value);
    return std::nullopt;
}

std::optional<std::filesystem::path> LinuxOs::profile_dir()
{
    // The user database is asked rather than $HOME, so that a changed or missing HOME in the
    // host's environment cannot move the user's tokens.
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
    passwd entry {};
    passwd* found = nullptr;
    for (;;) {
        const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir)
            return std::nullopt;
        return std::filesystem::path(found->pw_dir);
    }
}

std::optional<std::filesystem::path> LinuxOs::executable_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty())
        return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> LinuxOs::resource_dir()
{
    // The installed layout is <prefix>/bin/velkari-desktop with its resources in
    // <prefix>/share/velkari-desktop.
    auto exe = executable_path();
    if (!exe)
        return std::nullopt;
    return (exe->parent_path() / ".." / "share" / "velkari-desktop").lexically_normal();
}

std::string LinuxOs::daemon_executable_name() { return "velkari"; }

int fill_random(std::span<std::uint8_t> out)
{
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        filled += static_cast<std::size_t>(n);
    }
    return 0;
}

Outcome<void> LinuxOs::random_bytes(std::span<std::uint8_t> out)
{
    if (const int error = fill_random(out); error != 0)
        return std::unexpected(errno_text(error));
    return {};
}

void LinuxOs::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}
