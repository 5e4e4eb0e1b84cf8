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

// cmd.exe by its full path in the system folder. Named bare, it would be looked up in the
// working directory (the project folder, which anyone's repository may fill) and on PATH first.
std::wstring system_shell()
{
    std::wstring folder(MAX_PATH, L'\0');
    UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length >= folder.size()) {
        folder.resize(length);
        length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    }
    if (length == 0 || length >= folder.size())
        return {};
    folder.resize(length);
    return folder + L"\\cmd.exe";
}

bool valid_utf8(std::string_view bytes)
{
    return bytes.empty()
        || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

// The bytes of a UTF-8 sequence that a cut at the output limit left unfinished at the end.
std::size_t unfinished_utf8_tail(std::string_view bytes)
{
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// cmd.exe and the console programs it starts write in the console's code page (an OEM page
// such as 437 or 866), not in UTF-8. Output that is valid UTF-8 already (from programs that
// write it, or after "chcp 65001") is kept as it is; anything else is decoded from the code
// page the command's console used, in which every byte is some character, so the result is
// always valid UTF-8 and one stray byte can never fail the tool call.
std::string decode_command_output(std::string bytes, bool cut, UINT code_page)
{
    if (cut)
        bytes.resize(bytes.size() - unfinished_utf8_tail(bytes));
    if (valid_utf8(bytes))
        return bytes;
    const int length = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (length <= 0)
        return bytes; // An unknown code page: the wire's own replacement handles the bytes.
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
    return narrow(wide);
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
        return std::unexpected(windows_error(error) + ": " + utf8_of(path));
    }
    BY_HANDLE_FILE_INFORMATION info {};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(file);
        return std::unexpected("Not a regular file: " + utf8_of(path));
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
            return std::unexpected(windows_error(error) + ": " + utf8_of(path));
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
        return std::unexpected(windows_error(GetLastError()) + ": " + utf8_of(path));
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
        return std::unexpected(windows_error(failure) + ": " + utf8_of(path));
    }
    return {};
}

std::expected<void, std::string> replace_file(const fs::path& path, const std::string& content)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return std::unexpected("Not a regular file: " + utf8_of(path));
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
    // With /s, cmd.exe removes exactly the first and the last quote of what follows /c and
    // runs everything between as written, so a command with quotes of its own ("C:\my tools\x"
    // "a & b") keeps them; /d skips the AutoRun commands a user may have set for consoles.
    const std::wstring shell = system_shell();
    std::wstring line = L"\"" + shell + L"\" /d /s /c \"" + widen(command) + L"\"";
    PROCESS_INFORMATION process {};
    const BOOL started = !shell.empty()
        && CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
            directory.c_str(), &startup, &process);
    const DWORD start_error = started ? 0 : shell.empty() ? ERROR_PATH_NOT_FOUND : GetLastError();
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
    // CREATE_NO_WINDOW gives the command a console of its own, which starts in the system's
    // OEM code page (whatever console this daemon may have been started from), so that is the
    // page its output is in unless the command changed it.
    outcome.output = decode_command_output(std::move(outcome.output), outcome.output_cut, GetOEMCP());
    return outcome;
}

}
