// The Windows build of the reference daemon's lifecycle. It resolves the data directory by
// the host's rule ("APPDATA" joined with "velkari", else the profile folder joined with
// ".velkari"), records its pid in "watchdog.pid" as soon as its hidden top-level window can
// take a close request, and lives until one reaches that window. The relay connection of the
// Linux reference daemon is not part of this build.
//
// The stubborn build ignores the close request so that the forced stop can be tested; it
// ends by itself after two minutes so that a failed test leaves nothing running.
#include <windows.h>

#include <filesystem>
#include <knownfolders.h>
#include <optional>
#include <shlobj.h>
#include <string>

namespace {

std::filesystem::path data_directory()
{
    DWORD const needed = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (needed > 1) {
        std::wstring value(needed, L'\0');
        value.resize(GetEnvironmentVariableW(L"APPDATA", value.data(), needed));
        return std::filesystem::path(value) / L"velkari";
    }
    PWSTR profile = nullptr;
    std::filesystem::path dir;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &profile)))
        dir = std::filesystem::path(profile) / L".velkari";
    CoTaskMemFree(profile);
    return dir;
}

bool write_pid_file(const std::filesystem::path& dir)
{
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    const auto target = dir / L"watchdog.pid";
    const auto temporary = dir / (L"watchdog.pid." + std::to_wstring(GetCurrentProcessId()) + L".tmp");
    const auto text = std::to_string(GetCurrentProcessId());
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size()
        && FlushFileBuffers(file);
    CloseHandle(file);
    if (!ok || !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

constexpr UINT_PTR give_up_timer = 1;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_CLOSE:
#ifdef VELKARI_DAEMON_STUBBORN
        return 0;
#else
        DestroyWindow(window);
        return 0;
#endif
    case WM_TIMER: DestroyWindow(window); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(window, message, w, l);
    }
}

}

// Each way of failing to start has its own exit code, since the daemon has no console to say
// which step went wrong: 2 no window class, 3 no window, 4 no data directory, 5 no pid file.
// "--exit-after-start N" ends it with code N as soon as its pid is published, which the
// watchdog's tests use for an ended daemon whose exit code reads like a running one's.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR arguments, int)
{
    const std::wstring command(arguments ? arguments : L"");
    const std::wstring exit_flag = L"--exit-after-start ";
    std::optional<int> exit_after_start;
    if (command.starts_with(exit_flag))
        exit_after_start = _wtoi(command.c_str() + exit_flag.size());
    WNDCLASSW window_class {};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"VelkariDaemon";
    if (!RegisterClassW(&window_class))
        return 2;
    // A top-level window that is never shown: it exists only to receive the close request.
    HWND window
        = CreateWindowExW(0, window_class.lpszClassName, L"Velkari daemon", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 3;
    // The pid is published only once the window exists: a close request sent as soon as the
    // pid file appears must find a window to reach, or it would be lost and the daemon forced.
    const auto dir = data_directory();
    if (dir.empty())
        return 4;
    if (!write_pid_file(dir))
        return 5;
    if (exit_after_start)
        return *exit_after_start;
#ifdef VELKARI_DAEMON_STUBBORN
    SetTimer(window, give_up_timer, 120000, nullptr);
#endif
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
