#include <windows.h>

#include <map>
#include <mutex>

#include "tools.h"
#include "tools_limits.h"
#include "windows/utf16.h"

namespace velkari::daemon {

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

std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view content, std::uint32_t)
{
    const fs::path temporary = temporary_sibling(path, GetCurrentProcessId());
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

std::expected<void, std::string> replace_file(const fs::path& path, const std::string& content)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return std::unexpected("Not a regular file: " + path.string());
    return write_file_atomically(path, content, 0);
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

}
