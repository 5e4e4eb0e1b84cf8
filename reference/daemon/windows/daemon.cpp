// The Windows build of the reference daemon. It resolves the data directory by the host's rule
// ("APPDATA" joined with "velkari", else the profile folder joined with ".velkari"), records its
// pid in "watchdog.pid" as soon as its hidden top-level window can take a close request, and
// connects this machine to the service with the machine token from the same directory, running
// the demo agent, until a close request reaches that window.
//
// The stubborn build ignores the close request so that the forced stop can be tested; it
// ends by itself after two minutes so that a failed test leaves nothing running.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <shellapi.h>
#include <string>

#include "agent.h"
#include "daemon_log.h"
#include "data_dir.h"
#include "relay_link.h"
#include "utf16.h"
#include "winhttp_connection.h"

using namespace velkari::daemon;

namespace {

constexpr UINT_PTR give_up_timer = 1;
// Posted by the connection when a newer daemon took this machine's place; unlike the close
// request it is obeyed by every build.
constexpr UINT replaced_message = WM_APP + 1;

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
    case replaced_message:
    case WM_TIMER: DestroyWindow(window); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(window, message, w, l);
    }
}

std::optional<std::string> environment(const wchar_t* name)
{
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed <= 1)
        return std::nullopt;
    std::wstring value(needed, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), needed));
    return narrow(value);
}

}

// Each way of failing to start has its own exit code, since the daemon has no console to say
// which step went wrong: 2 no window class, 3 no window, 4 no data directory, 5 no pid file,
// 6 an unknown argument or a service origin it may not use.
// "--exit-after-start N" ends it with code N as soon as its pid is published, which the
// watchdog's tests use for an ended daemon whose exit code reads like a running one's.
// "--service ORIGIN" names the service, as VELKARI_SERVICE_ORIGIN does; without either the
// build's origin is used.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    std::optional<int> exit_after_start;
    std::string origin = environment(L"VELKARI_SERVICE_ORIGIN").value_or(VELKARI_DEFAULT_SERVICE_ORIGIN);
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; arguments && i < count; ++i) {
        const std::wstring argument = arguments[i];
        if (argument == L"--exit-after-start" && i + 1 < count) {
            exit_after_start = _wtoi(arguments[++i]);
        } else if (argument == L"--service" && i + 1 < count) {
            origin = narrow(arguments[++i]);
        } else {
            LocalFree(arguments);
            return 6;
        }
    }
    LocalFree(arguments);
    const auto endpoint = parse_service_origin(origin);
    if (!endpoint)
        return 6;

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
    const auto directory = data_directory();
    if (!directory)
        return 4;
    std::error_code ignored;
    std::filesystem::create_directories(*directory, ignored);
    // Started without a console, the daemon's standard error reaches nobody: its lines go to
    // the data directory's log file as well.
    daemon_log().open_file(*directory);
    if (!write_pid_file(*directory)) {
        log_line("[velkari] Could not write watchdog.pid in the data directory; stopping.");
        return 5;
    }
    if (exit_after_start)
        return *exit_after_start;
#ifdef VELKARI_DAEMON_STUBBORN
    SetTimer(window, give_up_timer, 120000, nullptr);
#endif

    AgentOptions agent_options;
    if (const auto pace = environment(L"VELKARI_DEMO_PACE_MS"))
        agent_options.pace = std::chrono::milliseconds(std::strtol(pace->c_str(), nullptr, 10));
    ConnectionOptions connection_options;
    connection_options.endpoint = *endpoint;
    connection_options.read_machine_token = [dir = *directory] { return read_machine_token(dir); };
    WinHttpConnection connection(connection_options);
    Agent agent(connection, agent_options);
    connection.set_agent(&agent);
    connection.on_replaced([window] { PostMessageW(window, replaced_message, 0, 0); });
    connection.start();

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    connection.stop([] { });
    agent.drop_all();
    remove_own_pid_file(*directory);
    return 0;
}
