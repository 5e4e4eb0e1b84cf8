#include "tools.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#ifndef _WIN32
#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#else
#include <windows.h>

#include <map>
#include <mutex>

#include "windows/utf16.h"
#endif

namespace velkari::daemon {

namespace {

// Tool output goes to the desktop in one message; these caps keep that message reasonable.
constexpr std::size_t k_max_read_bytes = 256uz * 1024;
constexpr std::size_t k_max_command_output = 1024uz * 1024;
constexpr std::size_t k_max_listed_matches = 200;
// A command that neither ends nor is cancelled is stopped after this long, so a forgotten
// "tail -f" cannot hold a session forever.
constexpr auto k_command_time_limit = std::chrono::minutes(10);

#ifndef _WIN32
std::string system_error(int error) { return std::strerror(error); }
#endif

bool is_inside(const fs::path& root, const fs::path& path)
{
    auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

bool looks_binary(std::string_view bytes) { return bytes.substr(0, 8192).find('\0') != std::string_view::npos; }

bool skipped_directory(const fs::path& path)
{
    const auto name = path.filename().string();
    return name == ".git" || name == "node_modules";
}

}

std::expected<fs::path, std::string> resolve_in_project(const fs::path& project_root, const std::string& relative)
{
    if (relative.find('\0') != std::string::npos)
        return std::unexpected("Invalid path");
    const fs::path requested(relative.empty() ? "." : relative);
    for (const auto& part : requested)
        if (part == "..")
            return std::unexpected("Paths may not contain \"..\": " + relative);

    std::error_code ec;
    const fs::path joined = requested.is_absolute() ? requested : project_root / requested;
    // Symbolic links on the way are followed here, so the check below sees where the path
    // really leads, not how it is spelled.
    fs::path resolved = fs::weakly_canonical(joined, ec);
    if (ec)
        return std::unexpected(ec.message() + ": " + relative);
    if (!is_inside(project_root, resolved))
        return std::unexpected("Path is outside the project folder: " + relative);
    return resolved;
}

std::string display_path(const fs::path& project_root, const fs::path& path)
{
    auto relative = path.lexically_relative(project_root);
    return relative.empty() ? path.string() : relative.string();
}

ToolOutcome list_directory(const fs::path& root, const std::string& path)
{
    auto resolved = resolve_in_project(root, path);
    if (!resolved)
        return { resolved.error(), true };
    std::error_code ec;
    if (!fs::is_directory(*resolved, ec))
        return { "Not a folder: " + (path.empty() ? std::string(".") : path), true };
    std::vector<std::string> names;
    for (fs::directory_iterator it(*resolved, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (it->is_directory(ec) && !it->is_symlink(ec))
            name += "/";
        names.push_back(std::move(name));
    }
    if (ec)
        return { ec.message(), true };
    std::sort(names.begin(), names.end());
    std::string result;
    for (const auto& name : names)
        result += name + "\n";
    return { result.empty() ? "(empty folder)" : result, false };
}

ToolOutcome read_file(const fs::path& root, const std::string& path)
{
    auto resolved = resolve_in_project(root, path);
    if (!resolved)
        return { resolved.error(), true };
    auto content = read_file_head(*resolved, k_max_read_bytes);
    if (!content)
        return { content.error(), true };
    auto& found = *content;
    if (!found)
        return { "File not found: " + path, true };
    auto& [text, total] = *found;
    if (looks_binary(text))
        return { "(binary file, " + std::to_string(total) + " bytes)", false };
    if (total > text.size())
        text += "\n... (" + std::to_string(total - text.size()) + " more bytes not shown)";
    return { text, false };
}

ToolOutcome glob_files(const fs::path& root, const std::string& pattern, const std::atomic<bool>& cancelled)
{
    if (pattern.empty())
        return { "A pattern is needed, for example: glob *.txt", true };
    // A pattern without a slash matches file names anywhere in the tree; with a slash it
    // matches the path relative to the project.
    const bool by_name = pattern.find('/') == std::string::npos;
    std::vector<std::string> matches;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && !cancelled && matches.size() < k_max_listed_matches; it.increment(ec)) {
        if (it->is_directory(ec) && skipped_directory(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string relative = it->path().lexically_relative(root).string();
        const std::string subject = by_name ? it->path().filename().string() : relative;
        if (matches_pattern(pattern, subject, !by_name))
            matches.push_back(relative);
    }
    if (cancelled)
        return { "Cancelled", true };
    std::sort(matches.begin(), matches.end());
    std::string result;
    for (const auto& match : matches)
        result += match + "\n";
    return { result.empty() ? "No files match " + pattern : result, false };
}

ToolOutcome grep_files(const fs::path& root, const std::string& needle, const std::string& path, const std::atomic<bool>& cancelled)
{
    if (needle.empty())
        return { "Text to search for is needed, for example: grep TODO", true };
    auto start = resolve_in_project(root, path);
    if (!start)
        return { start.error(), true };

    std::vector<fs::path> files;
    std::error_code ec;
    if (fs::is_regular_file(*start, ec)) {
        files.push_back(*start);
    } else {
        fs::recursive_directory_iterator it(*start, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end && !cancelled; it.increment(ec)) {
            if (it->is_directory(ec) && skipped_directory(it->path())) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file(ec) && !it->is_symlink(ec))
                files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
    }

    std::string result;
    std::size_t count = 0;
    for (const auto& file : files) {
        if (cancelled)
            return { "Cancelled", true };
        std::ifstream in(file, std::ios::binary);
        std::string line;
        for (int number = 1; std::getline(in, line) && count < k_max_listed_matches; ++number) {
            if (line.find('\0') != std::string::npos)
                break;
            if (line.find(needle) == std::string::npos)
                continue;
            result += display_path(root, file) + ":" + std::to_string(number) + ": " + line + "\n";
            ++count;
        }
    }
    if (count == k_max_listed_matches)
        result += "... (more matches not shown)\n";
    return { result.empty() ? "No matches for " + needle : result, false };
}

#ifndef _WIN32
std::expected<std::optional<FileHead>, std::string> read_file_head(const fs::path& path, std::size_t limit)
{
    // O_NONBLOCK so that opening a FIFO without a writer returns at once instead of stalling
    // the session's worker; the kind check below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<FileHead> {};
        return std::unexpected(system_error(errno) + ": " + path.string());
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected("Not a regular file: " + path.string());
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
            return std::unexpected(system_error(error) + ": " + path.string());
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    head.bytes.resize(used);
    return std::optional<FileHead> { std::move(head) };
}

#endif

std::expected<std::optional<std::string>, std::string> snapshot_file(const fs::path& path)
{
    auto head = read_file_head(path, std::numeric_limits<std::size_t>::max());
    if (!head)
        return std::unexpected(head.error());
    auto& found = *head;
    if (!found)
        return std::optional<std::string> {};
    return std::optional<std::string> { std::move(found->bytes) };
}

#ifndef _WIN32
std::expected<void, std::string> replace_file(const fs::path& path, const std::string& content)
{
    struct stat existing {};
    const bool exists = ::lstat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode))
        return std::unexpected("Not a regular file: " + path.string());

    // Built with appends: "literal" + std::string trips a false GCC 12 warning at -O3.
    std::string temporary_name = ".";
    temporary_name += path.filename().string();
    temporary_name += ".velkari-tmp";
    const fs::path temporary = path.parent_path() / temporary_name;
    const mode_t mode = exists ? (existing.st_mode & 07777) : 0644;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return std::unexpected(system_error(errno) + ": " + path.string());
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return std::unexpected(system_error(error) + ": " + path.string());
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(system_error(error) + ": " + path.string());
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(system_error(error) + ": " + path.string());
    }
    return {};
}

#endif

namespace {

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string hunk_range(std::size_t start, std::size_t count)
{
    // Unified diffs name an empty range by the line before it.
    if (count == 0)
        return std::to_string(start) + ",0";
    if (count == 1)
        return std::to_string(start + 1);
    return std::to_string(start + 1) + "," + std::to_string(count);
}

}

std::string unified_diff(const std::string& name, const std::string& before, const std::string& after)
{
    const auto a = split_lines(before);
    const auto b = split_lines(after);
    // The demo's edits change one region, so the lines that differ lie between the common
    // beginning and the common end; that region becomes one hunk.
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    if (prefix == a.size() && prefix == b.size())
        return {};

    constexpr std::size_t k_context = 3;
    const std::size_t lead = std::min(prefix, k_context);
    const std::size_t trail = std::min(suffix, k_context);
    const std::size_t a_start = prefix - lead;
    const std::size_t a_count = lead + (a.size() - prefix - suffix) + trail;
    const std::size_t b_count = lead + (b.size() - prefix - suffix) + trail;

    std::string diff = "--- a/" + name + "\n+++ b/" + name + "\n";
    diff += "@@ -" + hunk_range(a_start, a_count) + " +" + hunk_range(a_start, b_count) + " @@\n";
    for (std::size_t i = a_start; i < prefix; ++i)
        diff += " " + a[i] + "\n";
    for (std::size_t i = prefix; i < a.size() - suffix; ++i)
        diff += "-" + a[i] + "\n";
    for (std::size_t i = prefix; i < b.size() - suffix; ++i)
        diff += "+" + b[i] + "\n";
    for (std::size_t i = a.size() - suffix; i < a.size() - suffix + trail; ++i)
        diff += " " + a[i] + "\n";
    return diff;
}

std::expected<std::string, std::string> apply_edit(const std::string& text, const std::string& old_text, const std::string& new_text)
{
    if (old_text.empty())
        return std::unexpected("The text to replace is empty");
    const auto at = text.find(old_text);
    if (at == std::string::npos)
        return std::unexpected("Text not found in the file: " + old_text);
    std::string result = text;
    result.replace(at, old_text.size(), new_text);
    return result;
}

#ifndef _WIN32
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

#else

namespace {

std::string windows_error(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = length ? narrow(std::wstring(text, length)) : "error " + std::to_string(error);
    LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ' || result.back() == '.'))
        result.pop_back();
    return result;
}

// The jobs of running commands by their process ids, so that another thread can end a command
// with everything it started.
std::mutex g_jobs_mutex;
std::map<int, HANDLE> g_jobs;

}

std::expected<std::optional<FileHead>, std::string> read_file_head(const fs::path& path, std::size_t limit)
{
    // A reparse point (a symbolic link or junction) at the final component is not followed, and
    // anything but an ordinary disk file (a pipe, a device) is refused.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::optional<FileHead> {};
        return std::unexpected(windows_error(error) + ": " + path.string());
    }
    BY_HANDLE_FILE_INFORMATION info {};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(file);
        return std::unexpected("Not a regular file: " + path.string());
    }
    // No more than the size at opening is read, as on every system.
    FileHead head;
    head.total_size = static_cast<std::size_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    head.bytes.resize(std::min(head.total_size, limit));
    std::size_t used = 0;
    while (used < head.bytes.size()) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(head.bytes.size() - used, 1 << 20));
        if (!ReadFile(file, head.bytes.data() + used, want, &n, nullptr)) {
            const DWORD error = GetLastError();
            CloseHandle(file);
            return std::unexpected(windows_error(error) + ": " + path.string());
        }
        if (n == 0)
            break;
        used += n;
    }
    CloseHandle(file);
    head.bytes.resize(used);
    return std::optional<FileHead> { std::move(head) };
}

std::expected<void, std::string> replace_file(const fs::path& path, const std::string& content)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return std::unexpected("Not a regular file: " + path.string());
    const fs::path temporary = path.parent_path() / (L"." + path.filename().wstring() + L".velkari-tmp");
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::unexpected(windows_error(GetLastError()) + ": " + path.string());
    std::size_t written = 0;
    bool ok = true;
    while (ok && written < content.size()) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1 << 20));
        ok = WriteFile(file, content.data() + written, want, &n, nullptr) && n > 0;
        written += n;
    }
    ok = ok && FlushFileBuffers(file);
    const DWORD error = ok ? 0 : GetLastError();
    CloseHandle(file);
    if (!ok || !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD failure = ok ? GetLastError() : error;
        DeleteFileW(temporary.c_str());
        return std::unexpected(windows_error(failure) + ": " + path.string());
    }
    return {};
}

bool matches_pattern(const std::string& pattern, const std::string& subject, bool whole_path)
{
    // '*' and '?' over bytes, with backtracking to the last star; character classes are not
    // offered here, and Windows separators count as '/'.
    auto separator = [](char c) { return c == '/' || c == '\\'; };
    std::size_t p = 0, s = 0, star = std::string::npos, resume = 0;
    while (s < subject.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = s;
        } else if (p < pattern.size()
            && ((pattern[p] == '?' && !(whole_path && separator(subject[s]))) || pattern[p] == subject[s]
                || (separator(pattern[p]) && separator(subject[s])))) {
            ++p;
            ++s;
        } else if (star != std::string::npos && !(whole_path && separator(subject[resume]))) {
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

void kill_command_group(int group)
{
    std::lock_guard lock(g_jobs_mutex);
    if (auto job = g_jobs.find(group); job != g_jobs.end())
        TerminateJobObject(job->second, 1);
}

std::expected<CommandOutcome, std::string> run_command(
    const fs::path& directory, const std::string& command, const std::function<void(int)>& on_started, const std::atomic<bool>& cancelled)
{
    SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0))
        return std::unexpected(windows_error(GetLastError()));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE no_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);

    // Every process the command starts stays in its job, which ends them all together.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = no_input;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    std::wstring line = L"cmd.exe /d /c " + widen(command);
    PROCESS_INFORMATION process {};
    const BOOL started = CreateProcessW(
        nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, directory.c_str(), &startup, &process);
    const DWORD start_error = started ? 0 : GetLastError();
    CloseHandle(write_end);
    if (no_input != INVALID_HANDLE_VALUE)
        CloseHandle(no_input);
    if (!started) {
        CloseHandle(read_end);
        if (job)
            CloseHandle(job);
        return std::unexpected(windows_error(start_error));
    }
    if (job)
        AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    const int id = static_cast<int>(process.dwProcessId);
    if (job) {
        std::lock_guard lock(g_jobs_mutex);
        g_jobs[id] = job;
    }
    on_started(id);

    CommandOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + k_command_time_limit;
    char buffer[16384];
    bool exited = false;
    for (;;) {
        if ((cancelled || std::chrono::steady_clock::now() > deadline) && !outcome.killed) {
            if (job)
                TerminateJobObject(job, 1);
            else
                TerminateProcess(process.hProcess, 1);
            outcome.killed = true;
        }
        DWORD available = 0;
        if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr))
            break; // Every writer is gone.
        if (available == 0) {
            // Once the shell is gone and nothing is left to read, a background child that
            // still holds the pipe does not keep the tool call waiting.
            if (exited)
                break;
            exited = WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0;
            continue;
        }
        DWORD n = 0;
        if (!ReadFile(read_end, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) || n == 0)
            break;
        const std::size_t room = k_max_command_output - std::min(k_max_command_output, outcome.output.size());
        outcome.output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        outcome.output_cut = outcome.output_cut || static_cast<std::size_t>(n) > room;
    }
    CloseHandle(read_end);
    on_started(0);
    {
        std::lock_guard lock(g_jobs_mutex);
        g_jobs.erase(id);
    }
    // Background children of the command would otherwise outlive the tool call unseen.
    if (job) {
        TerminateJobObject(job, 1);
        CloseHandle(job);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    outcome.exit_code = static_cast<int>(code);
    return outcome;
}

#endif

}
