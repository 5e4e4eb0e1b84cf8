#pragma once

// The Win32 + WebView2 shell, shared by the files that build it up by concern:
//   shell.cpp                start-up (the loader), the run loop, failure and deferred tasks;
//   environment_options.cpp  the COM objects WebView2 asks for its options and our scheme;
//   shell_window.cpp         the frameless window: its procedure, size, close sequence, moves;
//   shell_view.cpp           the web view's creation, settings, page scripts, focus, recovery;
//   shell_policy.cpp         where navigations and new windows go, and the page's permissions;
//   shell_scheme.cpp         the app's scheme that serves the embedded table;
//   shell_bridge.cpp         the page's {id, message} envelope, the answers and the links;
//   shell_drop.cpp           files dragged onto the window;
//   shell_dialogs.cpp        the open and save dialogs.
// Messages are gated and routed by app/bridge, facilities run by app/facility_runner, and the
// page scripts' text is app/page_scripts; this shell converts between WebView2's values and them.

#include <windows.h>

#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/facility_runner.h"
#include "app/work_queue.h"
#include "platform/shell.h"
#include "platform/windows/com.h"
#include "platform/windows/os_windows.h"
#include "platform/windows/webview2.h"

namespace velkari::platform {

// A string WebView2 allocated for us, freed with the allocator it came from.
struct CoText {
    LPWSTR text = nullptr;
    CoText() = default;
    CoText(const CoText&) = delete;
    CoText& operator=(const CoText&) = delete;
    ~CoText() { CoTaskMemFree(text); }
    std::string utf8() const { return text ? utf8_from_wide(text) : std::string(); }
};

// A copy WebView2 frees itself (CoTaskMemAlloc); null when memory ran out.
LPWSTR co_copy(std::wstring_view text);
std::string hresult_text(HRESULT result);

class WindowsShell final : public Shell, private app::FacilityHost {
public:
    WindowsShell(HMODULE loader, webview2::CreateEnvironmentWithOptions create)
        : m_loader(loader)
        , m_create_environment(create)
    {
    }
    ~WindowsShell() override;

    void register_facility(app::FacilityGroup group) override { m_groups.push_back(group); }
    void set_command_handler(CommandHandler handler) override { m_handler = std::move(handler); }
    std::expected<void, std::string> run(const ShellContext& context) override;

private:
    // shell.cpp
    void fail(std::string reason);
    void post_from_worker(std::function<void()> task);
    void defer(std::move_only_function<void()> task) override;
    void run_deferred();

    // shell_window.cpp
    static LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);
    LRESULT on_window_message(UINT, WPARAM, LPARAM);
    std::expected<void, std::string> create_window();
    void resize_web_view();
    int resize_border() const;
    SIZE work_area_size() const;
    void request_close();
    void minimize() override;
    void toggle_maximize() override;
    void close() override { request_close(); }
    void request_attention(bool on) override;
    void start_drag() override;
    void set_background(app::Rgb colour) override;
    void paint_background(app::Rgb colour);

    // shell_view.cpp
    std::expected<std::wstring, std::string> prepare_data_folder();
    std::string file_in_the_way(const std::string& path) const;
    std::string data_folder_denied() const;
    std::string environment_failure(HRESULT result) const;
    void start_web_view();
    void on_controller(webview2::ICoreWebView2Controller* controller);
    void add_page_scripts();
    void open_start_page();
    void recover(webview2::ProcessFailedKind kind);

    // shell_policy.cpp
    void add_policy_handlers(webview2::ICoreWebView2* view);
    void decide(webview2::ICoreWebView2NavigationStartingEventArgs* args, app::Frame frame);
    void open_externally(const std::string& url);

    // shell_scheme.cpp
    void serve(webview2::ICoreWebView2WebResourceRequestedEventArgs* args);

    // shell_bridge.cpp
    void on_web_message(webview2::ICoreWebView2WebMessageReceivedEventArgs* args);
    void answer(const app::Json& id, const app::Outcome& outcome, unsigned page);
    std::optional<std::string> open_url(const std::string& url) override;

    // shell_drop.cpp
    void on_drag_drop(const std::string& type, webview2::ICoreWebView2WebMessageReceivedEventArgs* args);

    // shell_dialogs.cpp
    void open_dialog(const app::OpenDialogOptions& options, app::FacilityAnswer answer) override;
    void save_dialog(const app::SaveDialogOptions& options, app::FacilityAnswer answer) override;
    app::Outcome show_open_dialog(const app::OpenDialogOptions& options);
    app::Outcome show_save_dialog(const app::SaveDialogOptions& options);

    HMODULE m_loader;
    webview2::CreateEnvironmentWithOptions m_create_environment;
    std::vector<app::FacilityGroup> m_groups;
    CommandHandler m_handler;
    const ShellContext* m_context = nullptr;
    HWND m_window = nullptr;
    com::Ptr<webview2::ICoreWebView2Environment> m_environment;
    com::Ptr<webview2::ICoreWebView2Controller> m_controller;
    com::Ptr<webview2::ICoreWebView2> m_web_view;
    std::optional<std::string> m_failure;
    std::string m_data_folder; // where the web view keeps its profile, for the messages about it
    int m_recreations = 0; // new web views after the browser process ended
    unsigned m_views = 0; // web views made so far, so that a late callback can tell it is for an old one
    // Counts the pages the main frame has loaded, so that an answer meant for a page that has
    // since gone (a reload, a new web view) never reaches the next one under a reused id.
    unsigned m_page = 0;
    bool m_minimised = false;
    // The page's background colour: the window class's brush paints it in the resize band around
    // the web view and before the view exists, and the view shows it until the page paints.
    app::Rgb m_background = app::k_default_background;
    HBRUSH m_background_brush = nullptr;
    std::deque<std::move_only_function<void()>> m_deferred;
    bool m_closing = false;
    // Declared last so that it stops first: its worker posts to the window.
    app::WorkQueue m_work { [this](std::function<void()> task) { post_from_worker(std::move(task)); } };
};

// Window messages of our own.
inline constexpr UINT k_run_deferred = WM_APP + 1;
// A task from the worker thread, whose std::function travels in the message's lparam.
inline constexpr UINT k_run_posted = WM_APP + 2;
inline constexpr UINT_PTR k_close_timer = 1;

}
