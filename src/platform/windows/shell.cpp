// The Windows shell's start and run: the WebView2 loader found beside the program, the message
// loop, failure, and the tasks that must wait until WebView2's event handler has returned.

#include <windows.h>

#include <filesystem>

#include "platform/windows/windows_shell.h"

namespace velkari::platform {

LPWSTR co_copy(std::wstring_view text)
{
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy) {
        text.copy(copy, text.size());
        copy[text.size()] = L'\0';
    }
    return copy;
}

std::string hresult_text(HRESULT result) { return windows_error_text(static_cast<unsigned long>(result)); }

namespace {

std::wstring executable_folder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return L"";
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::filesystem::path(path).parent_path().wstring();
}

}

WindowsShell::~WindowsShell()
{
    m_web_view.reset();
    m_controller.reset();
    m_environment.reset();
    // The loader stays loaded: WebView2 may still release objects from its own threads.
}

void WindowsShell::post_from_worker(std::function<void()> task)
{
    // PostMessage is the one call that is safe from another thread; once the window is gone it
    // fails, and the task is dropped with nobody left to answer.
    auto* heap = new std::function<void()>(std::move(task));
    if (!m_window || !PostMessageW(m_window, k_run_posted, 0, reinterpret_cast<LPARAM>(heap)))
        delete heap;
}

void WindowsShell::defer(std::move_only_function<void()> task)
{
    // Dialogs, the move loop and the default handler's launch run message loops of their own;
    // they start once WebView2's event handler has returned, never from inside it.
    m_deferred.push_back(std::move(task));
    PostMessageW(m_window, k_run_deferred, 0, 0);
}

void WindowsShell::run_deferred()
{
    while (!m_deferred.empty()) {
        auto task = std::move(m_deferred.front());
        m_deferred.pop_front();
        task();
    }
}

void WindowsShell::fail(std::string reason)
{
    if (!m_failure)
        m_failure = std::move(reason);
    if (m_window)
        DestroyWindow(m_window);
    else
        PostQuitMessage(1);
}

std::expected<void, std::string> WindowsShell::run(const ShellContext& context)
{
    m_context = &context;
    if (auto created = create_window(); !created)
        return created;
    start_web_view();

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // A read that runs is let finish, as it uses the os layer that the caller destroys next.
    m_work.stop();
    m_context = nullptr;
    if (m_failure)
        return std::unexpected(*m_failure);
    return {};
}

std::expected<std::unique_ptr<Shell>, std::string> make_shell(int&, char**&)
{
    // Libraries loaded from here on come from the program's folder and the system's only, never
    // from the current folder or the search path, where a library of a known name could be
    // slipped in.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // Logical sizes are scaled per monitor by the window itself; without this the system would
    // stretch a bitmap of the window and blur the page. The manifest says so too (velkari.manifest);
    // this call is refused harmlessly when it already has.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com))
        return std::unexpected("COM could not be initialised: " + hresult_text(com));

    // The loader is taken from the program's own folder only, and what it needs in turn from its
    // own folder and the system's, never through the search order.
    const std::filesystem::path loader_path = std::filesystem::path(executable_folder()) / L"WebView2Loader.dll";
    HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!loader)
        return std::unexpected("the WebView2 loader (WebView2Loader.dll) was not found beside the program ("
            + utf8_from_wide(loader_path.wstring()) + "): " + windows_error_text(GetLastError()));
    auto create = reinterpret_cast<webview2::CreateEnvironmentWithOptions>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create)
        return std::unexpected(std::string("the WebView2 loader (WebView2Loader.dll) has no CreateCoreWebView2EnvironmentWithOptions"));
    return std::make_unique<WindowsShell>(loader, create);
}

void report_fatal(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    // A program without a console shows its failure in a message box. Tests and services that
    // run it without anyone at the screen ask for the printed line alone.
    const auto quiet = WindowsOs().environment_variable("VELKARI_NO_FATAL_DIALOG");
    if (quiet && !quiet->empty())
        return;
    const std::wstring message = wide_from_utf8(text);
    MessageBoxW(nullptr, message.c_str(), L"Velkari", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}
