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
    auto const* request = reinterpret_cast<CloseRequest const*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == request->pid)
        PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

}

Outcome<void> WindowsOs::start_detached(std::filesystem::path const& program)
{
    // The program's own path is the whole command line: the daemon gets no arguments.
    std::wstring command_line = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, create_no_window, nullptr, nullptr, &startup,
            &process))
        return std::unexpected(windows_error_text(GetLastError()));
    // Released at once: the daemon is not tracked and outlives the host.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

ProcessState WindowsOs::probe_process(std::uint32_t pid)
{
    if (pid == 0)
        return ProcessState::Gone;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) {
        // Access denied means a process exists that we may not look at: not our daemon.
        return GetLastError() == ERROR_ACCESS_DENIED ? ProcessState::Foreign : ProcessState::Gone;
    }
    ProcessState state = ProcessState::Foreign;
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process, &exit_code) || exit_code != STILL_ACTIVE) {
        state = ProcessState::Gone;
    } else {
        std::wstring image(32768, L'\0');
        DWORD length = static_cast<DWORD>(image.size());
        if (QueryFullProcessImageNameW(process, 0, image.data(), &length)) {
            image.resize(length);
            auto const name = std::filesystem::path(image).filename().wstring();
            auto const daemon = wide_from_utf8(daemon_executable_name());
            // File names on Windows compare without regard to case.
            if (CompareStringOrdinal(name.c_str(), static_cast<int>(name.size()), daemon.c_str(), static_cast<int>(daemon.size()), TRUE)
                == CSTR_EQUAL)
                state = ProcessState::Daemon;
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
