#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools.h"
#include "tools_limits.h"

extern char** environ;

namespace velkari::daemon {

namespace {

std::string system_error(int error) { return std::strerror(error); }

}

std::expected<std::optional<FileHead>, std::string> read_file_head(const fs::path& path, std::size_t limit)
{
    // O_NONBLOCK so that opening a FIFO without a writer returns at once instead of stalling
    // the session's worker; the kind check below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<FileHead> {};
        return std::unexpected(system_error(errno) + ": " + utf8_of(path));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected("Not a regular file: " + utf8_of(path));
    }
    // No more than the size at opening, and no more than asked for, is read: a file that grows
    // meanwhile cannot make the read go on, and a huge file costs only the part that is shown.
    FileHead head;
    head.total_size = static_cast<std::size_t>(info.st_size);
    head.bytes.resize(std::min(head.total_size, limit));
    std::size_t used = 0;
    while (used < head.bytes.size()) {
        const ssize_t n = ::read(fd, head.bytes.data() + used, head.bytes.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return std::unexpected(system_error(error) + ": " + utf8_of(path));
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    head.bytes.resize(used);
    return std::optional<FileHead> { std::move(head) };
}

std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view content, std::uint32_t mode)
{
    const fs::path temporary = temporary_sibling(path, static_cast<std::uint64_t>(::getpid()));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return std::unexpected(system_error(errno) + ": " + utf8_of(path));
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return std::unexpected(system_error(error) + ": " + utf8_of(path));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(system_error(error) + ": " + utf8_of(path));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(system_error(error) + ": " + utf8_of(path));
    }
    // Flushing the folder makes the rename itself survive a power loss; the new content is
    // already in place, so a failure here is not reported.
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::expected<void, std::string> replace_file(const fs::path& path, const std::string& content)
{
    struct stat existing {};
    const bool exists = ::lstat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode))
        return std::unexpected("Not a regular file: " + utf8_of(path));
    return write_file_atomically(path, content, exists ? (existing.st_mode & 07777) : 0644);
}

bool matches_pattern(const std::string& pattern, const std::string& subject, bool whole_path)
{
    return fnmatch(pattern.c_str(), subject.c_str(), whole_path ? FNM_PATHNAME : 0) == 0;
}

void kill_command_group(int group)
{
    if (group > 0)
        ::kill(-group, SIGKILL);
}

std::expected<CommandOutcome, std::string> run_command(
    const fs::path& directory, const std::string& command, const std::function<void(int)>& on_started, const std::atomic<bool>& cancelled)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(system_error(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    // Nothing of the daemon (its service connection above all) leaks into the command.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The daemon ignores some signals for itself; the command gets the ordinary behaviour.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : { SIGPIPE, SIGHUP, SIGINT, SIGTERM, SIGQUIT })
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    std::string argument = command;
    char sh[] = "sh";
    char dash_c[] = "-c";
    char* argv[] = { sh, dash_c, argument.data(), nullptr };
    pid_t pid = 0;
    const int spawn_error = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (spawn_error != 0) {
        ::close(fds[0]);
        return std::unexpected(system_error(spawn_error));
    }
    on_started(pid);

    CommandOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + k_command_time_limit;
    bool exited = false;
    bool eof = false;
    char buffer[16384];
    while (!eof) {
        if ((cancelled || std::chrono::steady_clock::now() > deadline) && !outcome.killed) {
            ::kill(-pid, SIGKILL);
            outcome.killed = true;
        }
        pollfd poller { fds[0], POLLIN, 0 };
        const int ready = ::poll(&poller, 1, exited ? 0 : 100);
        if (ready > 0) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n > 0) {
                const std::size_t room = k_max_command_output - std::min(k_max_command_output, outcome.output.size());
                outcome.output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
                outcome.output_cut = outcome.output_cut || static_cast<std::size_t>(n) > room;
                continue;
            }
            if (n == 0 || errno != EINTR)
                eof = true;
            continue;
        }
        if (exited)
            break; // The shell is gone and nothing more is readable now.
        // Look without reaping: while the shell is an unreaped zombie its pid, and so its
        // process group id, cannot be reused, so the group kill below hits only its own.
        siginfo_t info {};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            exited = true;
    }
    ::close(fds[0]);
    // Background children of the command would otherwise outlive the tool call unseen.
    ::kill(-pid, SIGKILL);
    on_started(0);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (WIFEXITED(status))
        outcome.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome.exit_code = 128 + WTERMSIG(status);
    return outcome;
}

}
