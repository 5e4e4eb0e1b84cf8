// Starting, testing and stopping the daemon process for the POSIX backend.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/linux/os_linux.h"

extern char** environ;

namespace velkari::platform {
namespace {

// kill() takes a signed pid, where 0 and negative values address process groups or every
// process of the user. A pid from the file that does not fit a positive pid_t can therefore
// never be passed on.
std::optional<pid_t> as_process_id(std::uint32_t pid)
{
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX))
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool is_alive(pid_t pid)
{
    // EPERM means the process exists but belongs to someone else.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}

namespace {

std::vector<std::string>& own_variables()
{
    static std::vector<std::string> names;
    return names;
}

}

void keep_from_children(const char* name) { own_variables().push_back(std::string(name) + "="); }

std::vector<char*> child_environment()
{
    std::vector<char*> list;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (std::ranges::none_of(own_variables(), [&](const std::string& prefix) { return text.starts_with(prefix); }))
            list.push_back(*entry);
    }
    list.push_back(nullptr);
    return list;
}

Outcome<void> LinuxOs::start_detached(const std::filesystem::path& program)
{
    // posix_spawn rather than fork: the host has toolkit threads, and a forked copy of a
    // multi-threaded process may only call async-signal-safe functions, which is easy to get
    // wrong and impossible to check. glibc reports a failed exec as the spawn's own result.
    const std::string file = program.string();
    char* const argv[] = { const_cast<char*>(file.c_str()), nullptr };

    posix_spawnattr_t attributes;
    if (const int rc = ::posix_spawnattr_init(&attributes); rc != 0)
        return std::unexpected(errno_text(rc));
    posix_spawn_file_actions_t actions;
    if (const int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) {
        ::posix_spawnattr_destroy(&attributes);
        return std::unexpected(errno_text(rc));
    }
    auto release = [&] {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    };

    // The daemon runs in a session of its own, so that closing the host's terminal or process
    // group does not end it, with default signal handling and nothing blocked, whatever the
    // host's toolkit set up for itself, so that a close request reaches it.
    sigset_t none;
    ::sigemptyset(&none);
    sigset_t defaults;
    ::sigemptyset(&defaults);
    for (int sig : { SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD })
        ::sigaddset(&defaults, sig);
    int rc = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigmask(&attributes, &none);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The toolkit's descriptors (display connection, web-process sockets) must not live on in
    // the daemon. glibc closes them with close_range and, on a kernel without it, walks
    // /proc/self/fd instead; a failure to close fails the spawn rather than leaking.
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (rc != 0) {
        release();
        return std::unexpected(errno_text(rc));
    }

    pid_t daemon = 0;
    const std::vector<char*> environment = child_environment();
    rc = ::posix_spawn(&daemon, argv[0], &actions, &attributes, argv, environment.data());
    release();
    if (rc != 0)
        return std::unexpected(errno_text(rc));

    // The daemon is our child until the host ends. A waiter collects its exit status so that
    // a daemon that ends while the host runs does not linger as a zombie; when the host ends
    // first, the system adopts the daemon and the waiter ends with the host.
    std::thread([daemon] {
        int status = 0;
        while (::waitpid(daemon, &status, 0) < 0 && errno == EINTR) { }
    }).detach();
    return {};
}

ProcessState LinuxOs::probe_process(std::uint32_t pid, const std::optional<std::filesystem::path>& daemon_binary)
{
    const auto id = as_process_id(pid);
    if (!id || !is_alive(*id))
        return ProcessState::Gone;
    // The running image is how the daemon is told apart from a program that got its pid
    // later. /proc/<pid>/exe names the image with every link resolved, and it is readable
    // only for our own processes, which is exactly the set the host may have started.
    std::error_code error;
    auto image = std::filesystem::read_symlink("/proc/" + std::to_string(*id) + "/exe", error);
    if (error)
        return ProcessState::Foreign;
    auto text = image.string();
    // An executable replaced on disk (an update) while running is reported with this suffix.
    constexpr std::string_view k_deleted = " (deleted)";
    if (text.ends_with(k_deleted))
        text.resize(text.size() - k_deleted.size());
    image = text;
    // An install may reach the daemon through a symbolic link whose name differs from the
    // file's own, so the found daemon is compared after resolving its links.
    if (daemon_binary) {
        const auto resolved = std::filesystem::weakly_canonical(*daemon_binary, error);
        if (!error && resolved == image)
            return ProcessState::Daemon;
    }
    return image.filename() == daemon_executable_name() ? ProcessState::Daemon : ProcessState::Foreign;
}

void LinuxOs::request_close(std::uint32_t pid)
{
    if (auto id = as_process_id(pid))
        ::kill(*id, SIGTERM);
}

void LinuxOs::force_kill(std::uint32_t pid)
{
    if (auto id = as_process_id(pid))
        ::kill(*id, SIGKILL);
}

}
