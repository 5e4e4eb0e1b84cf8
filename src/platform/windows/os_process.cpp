// Starting, testing and stopping the daemon for the Win32 backend. The process interfaces are
// used directly rather than "tasklist" and "taskkill": the answers and the waiting schedule
// are the same, no console tool has to be started and parsed, and the test works where the
// tool's PID filter prints nothing.
#include <windows.h>

#include "platform/windows/os_windows.h"

namespace velkari::platform {
namespace {

constexpr DWORD create_no_window = 0x08000000;

struct CloseRequest {
    DWORD pid;
};

BOOL CALLBACK post_close(HWND window, LPARAM context)
{
    const auto* request = reinterpret_cast<const CloseRequest*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == request->pid)
        PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

}

namespace {

// Whether the host runs in a job that lets its children leave it. A child of a job is in the
// job too, and a job set to end its processes with its last handle (as terminals and some
// launchers set theirs) would end the daemon with the host; asking for breakaway where the
// job forbids it makes CreateProcess fail, so it is asked for only where it is allowed.
bool job_allows_breakaway()
{
    BOOL in_job = FALSE;
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) || !in_job)
        return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
    if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr))
        return false;
    return (limits.BasicLimitInformation.LimitFlags & (JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK)) != 0;
}

// The path of a file with every link and junction resolved, for comparing two names of one file.
std::optional<std::wstring> final_path(const std::filesystem::path& path)
{
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::wstring resolved(32768, L'\0');
    DWORD const length = GetFinalPathNameByHandleW(file, resolved.data(), static_cast<DWORD>(resolved.size()), FILE_NAME_NORMALIZED);
    CloseHandle(file);
    if (length == 0 || length >= resolved.size())
        return std::nullopt;
    resolved.resize(length);
    return resolved;
}

bool same_name(const std::wstring& a, const std::wstring& b)
{
    // File names on Windows compare without regard to case.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}

Outcome<void> WindowsOs::start_detached(const std::filesystem::path& program)
{
    // The program's own path is the whole command line: the daemon gets no arguments.
    std::wstring command_line = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    DWORD flags = create_no_window;
    if (job_allows_breakaway())
        flags |= CREATE_BREAKAWAY_FROM_JOB;
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &process))
        return std::unexpected(windows_error_text(GetLastError()));
    // Released at once: the daemon is not tracked and outlives the host.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

ProcessState WindowsOs::probe_process(std::uint32_t pid, const std::optional<std::filesystem::path>& daemon_binary)
{
    if (pid == 0)
        return ProcessState::Gone;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (!process) {
        // Access denied means a process exists that we may not look at: not our daemon.
        return GetLastError() == ERROR_ACCESS_DENIED ? ProcessState::Foreign : ProcessState::Gone;
    }
    ProcessState state = ProcessState::Foreign;
    // A process handle is signalled once the process has ended. The exit code cannot tell:
    // a process that ended with code 259 reads exactly like one still running.
    if (WaitForSingleObject(process, 0) != WAIT_TIMEOUT) {
        state = ProcessState::Gone;
    } else {
        std::wstring image(32768, L'\0');
        DWORD length = static_cast<DWORD>(image.size());
        if (QueryFullProcessImageNameW(process, 0, image.data(), &length)) {
            image.resize(length);
            const auto name = std::filesystem::path(image).filename().wstring();
            const auto daemon = wide_from_utf8(daemon_executable_name());
            if (same_name(name, daemon)) {
                state = ProcessState::Daemon;
            } else if (daemon_binary) {
                // An install may reach the daemon through a link of another name.
                const auto running = final_path(image);
                const auto found = final_path(*daemon_binary);
                if (running && found && same_name(*running, *found))
                    state = ProcessState::Daemon;
            }
        }
    }
    CloseHandle(process);
    return state;
}

void WindowsOs::request_close(std::uint32_t pid)
{
    // A close request is WM_CLOSE to the process's top-level windows, as a non-forced
    // "taskkill /PID" sends it; the daemon keeps a hidden window to receive it.
    CloseRequest request { pid };
    EnumWindows(post_close, reinterpret_cast<LPARAM>(&request));
}

void WindowsOs::force_kill(std::uint32_t pid)
{
    if (pid == 0)
        return;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (!process)
        return;
    TerminateProcess(process, 1);
    CloseHandle(process);
}

}
