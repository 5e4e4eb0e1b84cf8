// Starting, testing and stopping the daemon process for the POSIX backend.
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/types.h>
#include <sys/wait.h>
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

Outcome<void> LinuxOs::start_detached(std::filesystem::path const& program)
{
    // The daemon must not become our zombie when it ends, and must not share our session, so
    // it is started through an intermediate child that starts it in a new session and exits
    // at once. A close-on-exec pipe tells whether the final exec worked: it stays silent on
    // success and carries errno on failure.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return std::unexpected(errno_text(errno));
    std::string const file = program.string();
    char* const argv[] = { const_cast<char*>(file.c_str()), nullptr };

    pid_t const middle = ::fork();
    if (middle < 0) {
        int const error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(errno_text(error));
    }
    if (middle == 0) {
        // Only async-signal-safe calls from here on: the host has other threads.
        ::close(report[0]);
        ::setsid();
        pid_t const daemon = ::fork();
        if (daemon < 0) {
            int const error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        if (daemon == 0) {
            // The daemon starts with default signal handling and nothing blocked, whatever
            // the host's toolkit set up for itself, so that a close request reaches it.
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int sig : { SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD })
                ::signal(sig, SIG_DFL);
            // The toolkit's descriptors (display connection, web-process sockets) must not
            // live on in the daemon, so every descriptor above the standard three closes at
            // exec. Marking rather than closing keeps the report pipe usable if exec fails.
            ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            ::execve(argv[0], argv, environ);
            int const error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(0);
    }

    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) { }
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error))
        return std::unexpected(errno_text(error));
    return {};
}

ProcessState LinuxOs::probe_process(std::uint32_t pid)
{
    auto const id = as_process_id(pid);
    if (!id || !is_alive(*id))
        return ProcessState::Gone;
    // The executable's name is how the daemon is told apart from a program that got its pid
    // later. /proc/<pid>/exe names the running image even when it was started through a
    // symbolic link, and it is readable only for our own processes, which is exactly the set
    // the host may have started.
    std::error_code error;
    auto image = std::filesystem::read_symlink("/proc/" + std::to_string(*id) + "/exe", error);
    if (error)
        return ProcessState::Foreign;
    auto name = image.filename().string();
    // An executable replaced on disk (an update) while running is reported with this suffix.
    constexpr std::string_view deleted = " (deleted)";
    if (name.ends_with(deleted))
        name.resize(name.size() - deleted.size());
    return name == daemon_executable_name() ? ProcessState::Daemon : ProcessState::Foreign;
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
