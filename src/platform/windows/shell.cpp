// The Windows shell: one frameless Win32 window with a WebView2 controller filling it, the
// embedded UI served under the app's own scheme, and the command bridge over the web view's
// message channel. The portable rules (origin gate, permission set, navigation policy, asset
// lookup) live in src/app and src/assets; this file only converts WebView2's values to them.

#include "platform/shell.h"
#include <windows.h>

#include <deque>
#include <dwmapi.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <shellapi.h>
#include <shlwapi.h>
#include <shobjidl.h>
#include <vector>
#include <windowsx.h>

#include "app/drag_drop.h"
#include "app/work_queue.h"
#include "assets/assets.h"
#include "platform/windows/com.h"
#include "platform/windows/os_windows.h"
#include "platform/windows/webview2.h"

namespace velkari::platform {

namespace {

using namespace webview2;

constexpr wchar_t k_window_class[] = L"VelkariMainWindow";
constexpr UINT k_run_queued = WM_APP + 1;
// A task from the worker thread, whose std::function travels in the message's lparam.
constexpr UINT k_run_posted = WM_APP + 2;
constexpr UINT_PTR k_close_timer = 1;
// The icon's resource identifier in app.rc.
constexpr int k_icon_resource = 1;

// Hands links with target "_blank" to the system's default handler instead of the web view.
// Only the first enclosing link of the clicked element counts. The reply is not awaited: the
// host refuses addresses outside the grant and there is nothing to tell the user.
constexpr const wchar_t* k_link_rule_script = LR"js((() => {
  const install = () => document.body.addEventListener("click", (event) => {
    const link = event.target instanceof Element ? event.target.closest("a") : null;
    if (!link) return;
    const url = link.href;
    if (!url || link.target !== "_blank") return;
    if (!["http://", "https://", "mailto:", "tel:"].some((prefix) => url.startsWith(prefix))) return;
    event.preventDefault();
    window.chrome.webview.postMessage({ id: "link-rule", message: { facility: "open_url", args: { url } } });
  });
  if (document.readyState === "interactive" || document.readyState === "complete") install();
  else document.addEventListener("DOMContentLoaded", install, { once: true });
})();)js";

// Told to the page when the user closes the window. Listeners that have something to finish
// pass a promise to waitUntil; the host closes when they have all settled (the page says so
// with a "before-close-done" message) or after k_before_close_limit_ms.
constexpr const wchar_t* k_before_close_script = LR"js((() => {
  let dispatching = true;
  const waits = [];
  const detail = Object.freeze({
    waitUntil(promise) {
      if (!dispatching) throw new Error("waitUntil must be called while velkari:before-close is dispatched");
      waits.push(Promise.resolve(promise));
    },
  });
  window.dispatchEvent(new CustomEvent("velkari:before-close", { detail }));
  dispatching = false;
  Promise.allSettled(waits).then(() => window.chrome.webview.postMessage({ id: "before-close-done" }));
})();)js";

constexpr UINT k_before_close_limit_ms = 3000;

// Files dragged over the window. WebView2 gives the page File objects without paths, so the page
// tells the host about the drag and hands the dropped files over as extra message objects, whose
// paths the host reads; the host then reports the drag to the UI as "velkari:drag-drop" events,
// as on every platform. The listeners capture, so no part of the page can swallow them, and a
// drop never navigates away.
constexpr const wchar_t* k_drag_drop_script = LR"js((() => {
  const carriesFiles = (event) => Array.from(event.dataTransfer?.types ?? []).includes("Files");
  const post = (type, files) => {
    const message = { id: "drag-drop", type };
    if (files) window.chrome.webview.postMessageWithAdditionalObjects(message, files);
    else window.chrome.webview.postMessage(message);
  };
  let depth = 0;
  window.addEventListener("dragenter", (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    if (depth++ === 0) post("enter");
  }, true);
  window.addEventListener("dragover", (event) => {
    if (carriesFiles(event)) event.preventDefault();
  }, true);
  window.addEventListener("dragleave", (event) => {
    if (!carriesFiles(event) || depth === 0) return;
    if (--depth === 0) post("leave");
  }, true);
  window.addEventListener("drop", (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    depth = 0;
    post("drop", event.dataTransfer.files);
  }, true);
})();)js";

std::wstring config_script(const std::string& service_origin)
{
    app::Json config = app::Json::object();
    config["serviceOrigin"] = service_origin;
    return wide_from_utf8("window.__VELKARI_CONFIG__ = Object.freeze(" + app::serialise(config) + ");");
}

// A string WebView2 allocated for us, freed with the allocator it came from.
struct CoText {
    LPWSTR text = nullptr;
    CoText() = default;
    CoText(const CoText&) = delete;
    CoText& operator=(const CoText&) = delete;
    ~CoText() { CoTaskMemFree(text); }
    std::string utf8() const { return text ? utf8_from_wide(text) : std::string(); }
};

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

// The scheme registration WebView2 asks the options object for: the app's scheme, with a host,
// treated as a secure context, and allowed to be requested by the app's own origin only.
class SchemeRegistration final : public com::Object<ICoreWebView2CustomSchemeRegistration> {
public:
    SchemeRegistration(std::wstring scheme, std::wstring allowed_origin)
        : com::Object<ICoreWebView2CustomSchemeRegistration>(k_iid_custom_scheme_registration)
        , m_scheme(std::move(scheme))
        , m_allowed_origin(std::move(allowed_origin))
    {
    }

    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override
    {
        if (!name)
            return E_POINTER;
        *name = co_copy(m_scheme);
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override { return get(value, m_secure); }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override { return put(m_secure, value); }
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override
    {
        if (!count || !origins)
            return E_POINTER;
        *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
        if (!*origins)
            return E_OUTOFMEMORY;
        (*origins)[0] = co_copy(m_allowed_origin);
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override
    {
        m_allowed_origin = count > 0 && origins && origins[0] ? origins[0] : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override { return get(value, m_authority); }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override { return put(m_authority, value); }

private:
    ~SchemeRegistration() = default;
    static HRESULT get(BOOL* out, BOOL value)
    {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }
    static HRESULT put(BOOL& field, BOOL value)
    {
        field = value;
        return S_OK;
    }
    std::wstring m_scheme;
    std::wstring m_allowed_origin;
    BOOL m_secure = TRUE;
    BOOL m_authority = TRUE;
};

// The environment options: nothing set but the custom scheme registration.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
public:
    explicit EnvironmentOptions(SchemeRegistration* registration)
        : m_registration(com::Ptr<SchemeRegistration>::retain(registration))
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, k_iid_environment_options))
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        else if (IsEqualGUID(riid, k_iid_environment_options4))
            *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return empty(value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return empty(value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override
    {
        if (!value)
            return E_POINTER;
        // The first runtime with both custom scheme registrations and the dropped files' paths;
        // an older one refuses to start rather than run without them.
        *value = co_copy(L"1.0.1774.30");
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override
    {
        if (!allow)
            return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override
    {
        if (!count || !registrations)
            return E_POINTER;
        if (!m_registration) {
            *count = 0;
            *registrations = nullptr;
            return S_OK;
        }
        *registrations = static_cast<ICoreWebView2CustomSchemeRegistration**>(CoTaskMemAlloc(sizeof(void*)));
        if (!*registrations)
            return E_OUTOFMEMORY;
        m_registration->AddRef();
        (*registrations)[0] = m_registration.get();
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override { return E_NOTIMPL; }

private:
    ~EnvironmentOptions() = default;
    static HRESULT empty(LPWSTR* value)
    {
        if (!value)
            return E_POINTER;
        *value = co_copy(L"");
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    com::Ptr<SchemeRegistration> m_registration;
    std::atomic<ULONG> m_references { 1 };
};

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

class WindowsShell final : public Shell {
public:
    WindowsShell(HMODULE loader, CreateEnvironmentWithOptions create)
        : m_loader(loader)
        , m_create_environment(create)
    {
    }
    ~WindowsShell() override
    {
        m_web_view.reset();
        m_controller.reset();
        m_environment.reset();
        // The loader stays loaded: WebView2 may still release objects from its own threads.
    }

    void register_facility(app::FacilityGroup group) override { m_groups.push_back(group); }
    void set_command_handler(CommandHandler handler) override { m_handler = std::move(handler); }
    std::expected<void, std::string> run(const ShellContext& context) override;

private:
    static LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);
    LRESULT on_window_message(UINT, WPARAM, LPARAM);

    std::expected<void, std::string> create_window();
    void start_web_view();
    void on_controller(ICoreWebView2Controller* controller);
    void fail(std::string reason);
    void resize_web_view();
    int resize_border() const;

    void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    void on_drag_drop(const std::string& type, ICoreWebView2WebMessageReceivedEventArgs* args);
    void answer(const app::Json& id, const app::Outcome& outcome);
    void post_from_worker(std::function<void()> task);
    void run_facility(const app::Json& id, const app::FacilityRequest& request);
    std::optional<std::string> open_url(const std::string& url);
    app::Outcome open_dialog(const app::OpenDialogOptions& options);
    app::Outcome save_dialog(const app::SaveDialogOptions& options);
    void start_drag();
    void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
    void decide(ICoreWebView2NavigationStartingEventArgs* args, app::Frame frame);
    void request_close();
    void later(std::function<void()> task);

    HMODULE m_loader;
    CreateEnvironmentWithOptions m_create_environment;
    std::vector<app::FacilityGroup> m_groups;
    CommandHandler m_handler;
    const ShellContext* m_context = nullptr;
    HWND m_window = nullptr;
    com::Ptr<ICoreWebView2Environment> m_environment;
    com::Ptr<ICoreWebView2Controller> m_controller;
    com::Ptr<ICoreWebView2> m_web_view;
    std::optional<std::string> m_failure;
    std::deque<std::function<void()>> m_queued;
    bool m_closing = false;
    // Declared last so that it stops first: its worker posts to the window.
    app::WorkQueue m_work { [this](std::function<void()> task) { post_from_worker(std::move(task)); } };
};

void WindowsShell::post_from_worker(std::function<void()> task)
{
    // PostMessage is the one call that is safe from another thread; once the window is gone it
    // fails, and the task is dropped with nobody left to answer.
    auto* heap = new std::function<void()>(std::move(task));
    if (!m_window || !PostMessageW(m_window, k_run_posted, 0, reinterpret_cast<LPARAM>(heap)))
        delete heap;
}

LRESULT CALLBACK WindowsShell::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        static_cast<WindowsShell*>(create->lpCreateParams)->m_window = window;
    }
    auto* shell = reinterpret_cast<WindowsShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!shell)
        return DefWindowProcW(window, message, wparam, lparam);
    return shell->on_window_message(message, wparam, lparam);
}

int WindowsShell::resize_border() const
{
    const UINT dpi = GetDpiForWindow(m_window);
    return GetSystemMetricsForDpi(SM_CXFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
}

LRESULT WindowsShell::on_window_message(UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_NCCALCSIZE:
        // The whole window is client area: no caption and no visible frame. The style keeps
        // WS_THICKFRAME, which gives the system shadow, snapping and the resize edges. A
        // maximised window reaches past the monitor by its frame, which is taken off again.
        if (wparam == TRUE) {
            if (IsZoomed(m_window)) {
                auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
                const int border = resize_border();
                InflateRect(&params->rgrc[0], -border, -border);
            }
            return 0;
        }
        break;
    case WM_NCHITTEST: {
        if (IsZoomed(m_window))
            return HTCLIENT;
        POINT point { GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam) };
        RECT rect;
        GetWindowRect(m_window, &rect);
        const int border = resize_border();
        const bool left = point.x < rect.left + border, right = point.x >= rect.right - border;
        const bool top = point.y < rect.top + border, bottom = point.y >= rect.bottom - border;
        if (top && left)
            return HTTOPLEFT;
        if (top && right)
            return HTTOPRIGHT;
        if (bottom && left)
            return HTBOTTOMLEFT;
        if (bottom && right)
            return HTBOTTOMRIGHT;
        if (left)
            return HTLEFT;
        if (right)
            return HTRIGHT;
        if (top)
            return HTTOP;
        if (bottom)
            return HTBOTTOM;
        return HTCLIENT;
    }
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        if (m_context) {
            const UINT dpi = GetDpiForWindow(m_window);
            info->ptMinTrackSize.x = MulDiv(m_context->config.window.min_width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
            info->ptMinTrackSize.y = MulDiv(m_context->config.window.min_height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
        }
        return 0;
    }
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(m_window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
            suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE: resize_web_view(); return 0;
    case WM_MOVE:
        if (m_controller)
            m_controller->NotifyParentWindowPositionChanged();
        return 0;
    case k_run_queued:
        while (!m_queued.empty()) {
            auto task = std::move(m_queued.front());
            m_queued.pop_front();
            task();
        }
        return 0;
    case k_run_posted: {
        const std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
        (*task)();
        return 0;
    }
    case WM_CLOSE: request_close(); return 0;
    case WM_TIMER:
        if (wparam == k_close_timer) {
            KillTimer(m_window, k_close_timer);
            DestroyWindow(m_window);
        }
        return 0;
    case WM_DESTROY:
        if (m_controller)
            m_controller->Close();
        PostQuitMessage(0);
        return 0;
    default: break;
    }
    return DefWindowProcW(m_window, message, wparam, lparam);
}

void WindowsShell::request_close()
{
    // The page gets a chance to finish what it must (the daemon the user chose not to keep);
    // a second close request, or the page's answer, or the time limit ends the window.
    if (m_closing || !m_web_view) {
        DestroyWindow(m_window);
        return;
    }
    m_closing = true;
    m_web_view->ExecuteScript(k_before_close_script, nullptr);
    SetTimer(m_window, k_close_timer, k_before_close_limit_ms, nullptr);
}

void WindowsShell::later(std::function<void()> task)
{
    // Dialogs and the move loop run their own message loops; they are started once WebView2's
    // event handler has returned, never from inside it.
    m_queued.push_back(std::move(task));
    PostMessageW(m_window, k_run_queued, 0, 0);
}

void WindowsShell::resize_web_view()
{
    if (!m_controller)
        return;
    RECT bounds;
    GetClientRect(m_window, &bounds);
    // A band as wide as the resize edge is left to the window itself, so that the edges stay
    // reachable for resizing while the web view fills the rest.
    if (!IsZoomed(m_window)) {
        const int border = resize_border();
        InflateRect(&bounds, -border, -border);
    }
    m_controller->put_Bounds(bounds);
}

std::expected<void, std::string> WindowsShell::create_window()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class {};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &WindowsShell::window_procedure;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(k_icon_resource));
    window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(k_icon_resource), IMAGE_ICON,
        GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    // The page's own background colour, so that the resize band around the web view and the
    // moment before the page paints do not flash a light frame around the dark UI.
    window_class.hbrBackground = CreateSolidBrush(RGB(0x1a, 0x1a, 0x1a));
    window_class.lpszClassName = k_window_class;
    if (!RegisterClassExW(&window_class))
        return std::unexpected("the window class could not be registered: " + windows_error_text(GetLastError()));

    const auto& config = m_context->config.window;
    const std::wstring title = wide_from_utf8(config.title);
    // Created hidden at the default place, so that its own monitor's scale is known before it
    // is sized (the sizes are logical pixels) and centred.
    HWND window = CreateWindowExW(0, k_window_class, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
        CW_USEDEFAULT, nullptr, nullptr, instance, this);
    if (!window)
        return std::unexpected("the window could not be created: " + windows_error_text(GetLastError()));

    const int dpi = static_cast<int>(GetDpiForWindow(window));
    const int width = MulDiv(config.width, dpi, USER_DEFAULT_SCREEN_DPI);
    const int height = MulDiv(config.height, dpi, USER_DEFAULT_SCREEN_DPI);
    MONITORINFO monitor { .cbSize = sizeof(MONITORINFO), .rcMonitor = {}, .rcWork = {}, .dwFlags = 0 };
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    const int x = work.left + ((work.right - work.left) - width) / 2;
    const int y = work.top + ((work.bottom - work.top) - height) / 2;
    SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_FRAMECHANGED);

    // A one-pixel glass margin is what makes the system draw its shadow around a window
    // without a visible frame. Where composition is off there is no shadow to ask for.
    const MARGINS margins { 1, 1, 1, 1 };
    DwmExtendFrameIntoClientArea(window, &margins);

    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    SetForegroundWindow(window);
    return {};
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

void WindowsShell::start_web_view()
{
    const std::string& origin = std::string(m_context->config.app_origin);
    const auto scheme_end = origin.find("://");
    const std::wstring scheme = wide_from_utf8(origin.substr(0, scheme_end));
    // The development server's page is plain http and needs no scheme of ours.
    com::Ptr<SchemeRegistration> registration;
    if (m_context->config.ui_source == app::UiSource::EmbeddedTable)
        *registration.put() = new SchemeRegistration(scheme, wide_from_utf8(origin));
    com::Ptr<EnvironmentOptions> options;
    *options.put() = new EnvironmentOptions(registration.get());

    auto on_environment = com::make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
        k_iid_environment_completed_handler, [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            if (FAILED(result) || !environment) {
                fail(result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                        ? std::string("the WebView2 Runtime is not installed (install the Microsoft Edge WebView2 Runtime)")
                        : "the WebView2 Runtime could not start: " + hresult_text(result));
                return S_OK;
            }
            m_environment = com::Ptr<ICoreWebView2Environment>::retain(environment);
            auto controller_ready
                = com::make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
                    k_iid_controller_completed_handler, [this](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                        if (FAILED(result) || !controller) {
                            fail("the web view could not be created: " + hresult_text(result));
                            return S_OK;
                        }
                        on_controller(controller);
                        return S_OK;
                    });
            const HRESULT created = environment->CreateCoreWebView2Controller(m_window, controller_ready.get());
            if (FAILED(created))
                fail("the web view could not be created: " + hresult_text(created));
            return S_OK;
        });

    const HRESULT started = m_create_environment(nullptr, nullptr, options.get(), on_environment.get());
    if (FAILED(started)) {
        fail(started == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                ? std::string("the WebView2 Runtime is not installed (install the Microsoft Edge WebView2 Runtime)")
                : "the WebView2 Runtime could not start: " + hresult_text(started));
    }
}

void WindowsShell::on_controller(ICoreWebView2Controller* controller)
{
    m_controller = com::Ptr<ICoreWebView2Controller>::retain(controller);
    if (FAILED(controller->get_CoreWebView2(m_web_view.put())) || !m_web_view)
        return fail("the web view could not be created");
    ICoreWebView2* view = m_web_view.get();
    const bool automation = m_context->config.automation == app::Automation::On;
    // The view shows the page's own colour until the page paints, as the band around it does,
    // instead of the runtime's white; runtimes too old to offer it keep their white.
    com::Ptr<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(controller->QueryInterface(k_iid_controller2, reinterpret_cast<void**>(controller2.put()))) && controller2)
        controller2->put_DefaultBackgroundColor(Color { .A = 0xff, .R = 0x1a, .G = 0x1a, .B = 0x1a });

    com::Ptr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreDevToolsEnabled(automation ? TRUE : FALSE);
    }

    EventRegistrationToken token {};
    auto on_message
        = com::make_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>(
            k_iid_web_message_received_handler, [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                on_web_message(args);
                return S_OK;
            });
    view->add_WebMessageReceived(on_message.get(), &token);

    auto on_navigation = [this](app::Frame frame) {
        return com::make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>(
            k_iid_navigation_starting_handler, [this, frame](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                decide(args, frame);
                return S_OK;
            });
    };
    view->add_NavigationStarting(on_navigation(app::Frame::Main).get(), &token);
    view->add_FrameNavigationStarting(on_navigation(app::Frame::Sub).get(), &token);

    auto on_new_window
        = com::make_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>(
            k_iid_new_window_requested_handler, [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                // No second window ever opens: marked handled without a new web view, the request
                // is dropped, and an address the grant allows goes to the default handler instead,
                // but only when the user's own click asked for it, never a script by itself.
                args->put_Handled(TRUE);
                CoText uri;
                args->get_Uri(&uri.text);
                const std::string url = uri.utf8();
                BOOL user = FALSE;
                if (FAILED(args->get_IsUserInitiated(&user)))
                    user = FALSE;
                const auto kind = user ? app::NavigationKind::NewWindowByUser : app::NavigationKind::NewWindow;
                if (app::decide_navigation(url, app::Frame::Main, kind, m_context->config.app_origin)
                    == app::NavigationVerdict::OpenExternally)
                    open_url(url);
                return S_OK;
            });
    view->add_NewWindowRequested(on_new_window.get(), &token);

    auto on_permission
        = com::make_handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs*>(
            k_iid_permission_requested_handler, [this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
                CoText uri;
                args->get_Uri(&uri.text);
                PermissionKind kind = PermissionKind::UnknownPermission;
                args->get_PermissionKind(&kind);
                app::PermissionKind ours = app::PermissionKind::Other;
                app::CaptureDevices devices;
                if (kind == PermissionKind::Notifications)
                    ours = app::PermissionKind::Notifications;
                else if (kind == PermissionKind::Microphone || kind == PermissionKind::Camera) {
                    ours = app::PermissionKind::Capture;
                    devices.audio = kind == PermissionKind::Microphone;
                    devices.video = kind == PermissionKind::Camera;
                }
                const bool allowed = app::permission_allowed(ours, devices, uri.utf8(), m_context->config.app_origin);
                args->put_State(allowed ? PermissionState::Allow : PermissionState::Deny);
                return S_OK;
            });
    view->add_PermissionRequested(on_permission.get(), &token);

    if (m_context->config.ui_source == app::UiSource::EmbeddedTable) {
        const std::wstring filter = wide_from_utf8(std::string(m_context->config.app_origin) + "/*");
        view->AddWebResourceRequestedFilter(filter.c_str(), WebResourceContext::All);
        auto on_resource
            = com::make_handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>(
                k_iid_web_resource_requested_handler, [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                    serve(args);
                    return S_OK;
                });
        view->add_WebResourceRequested(on_resource.get(), &token);
    }

    view->AddScriptToExecuteOnDocumentCreated(config_script(m_context->service_origin).c_str(), nullptr);
    view->AddScriptToExecuteOnDocumentCreated(k_link_rule_script, nullptr);
    if (m_context->config.window.file_drop)
        view->AddScriptToExecuteOnDocumentCreated(k_drag_drop_script, nullptr);

    controller->put_IsVisible(TRUE);
    resize_web_view();
    const std::wstring start = wide_from_utf8(m_context->config.start_url);
    if (FAILED(view->Navigate(start.c_str())))
        fail("the page could not be opened");
}

void WindowsShell::serve(ICoreWebView2WebResourceRequestedEventArgs* args)
{
    com::Ptr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request)
        return;
    CoText uri;
    request->get_Uri(&uri.text);
    std::string path = uri.utf8();
    const std::string origin(m_context->config.app_origin);
    if (path.size() < origin.size() || path.compare(0, origin.size(), origin) != 0)
        return; // not ours: the web view answers it as it would without us
    path.erase(0, origin.size());
    if (const auto end = path.find_first_of("?#"); end != std::string::npos)
        path.erase(end);

    // The Linux host fetches an https image the user asked for on this path; this shell does
    // not fetch yet, so it says so rather than answer the page with the index page.
    const bool remote_image = path == "/remote-image";
    const auto response = remote_image
        ? std::expected<assets::Response, std::string>(std::unexpected("Remote images are not fetched on this system"))
        : assets::serve(path, m_context->assets);
    std::vector<std::uint8_t> body;
    int status = 200;
    std::wstring reason = L"OK";
    std::string content_type = "text/plain; charset=utf-8";
    if (response) {
        body = std::move(response->body);
        content_type = response->content_type;
    } else {
        status = remote_image ? 501 : 500;
        reason = remote_image ? L"Not Implemented" : L"Internal Server Error";
        const std::string& text = response.error();
        body.assign(text.begin(), text.end());
    }
    // Every answer carries the page's policy, the error page too, so that nothing this origin
    // serves runs without it.
    std::wstring headers;
    const auto policy = app::content_security_policy(m_context->config.app_origin, m_context->service_origin);
    for (const auto& [name, value] : app::served_headers(content_type, body.size(), policy)) {
        if (!headers.empty())
            headers += L"\r\n";
        headers += wide_from_utf8(name) + L": " + wide_from_utf8(value);
    }
    com::Ptr<IStream> stream;
    *stream.put() = SHCreateMemStream(body.data(), static_cast<UINT>(body.size()));
    com::Ptr<ICoreWebView2WebResourceResponse> answer;
    if (stream && SUCCEEDED(m_environment->CreateWebResourceResponse(stream.get(), status, reason.c_str(), headers.c_str(), answer.put())))
        args->put_Response(answer.get());
}

void WindowsShell::decide(ICoreWebView2NavigationStartingEventArgs* args, app::Frame frame)
{
    CoText uri;
    args->get_Uri(&uri.text);
    const std::string url = uri.utf8();
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    // WebView2 does not say whether a navigation came from a link; one the user started in the
    // main frame is treated as a click, which is what the rule needs to tell apart.
    const auto kind = user && frame == app::Frame::Main ? app::NavigationKind::LinkClick : app::NavigationKind::Navigate;
    switch (app::decide_navigation(url, frame, kind, m_context->config.app_origin)) {
    case app::NavigationVerdict::Allow: return;
    case app::NavigationVerdict::OpenExternally:
        args->put_Cancel(TRUE);
        open_url(url);
        return;
    case app::NavigationVerdict::Refuse: args->put_Cancel(TRUE); return;
    }
}

void WindowsShell::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args)
{
    CoText source;
    CoText json;
    args->get_Source(&source.text);
    args->get_WebMessageAsJson(&json.text);
    // The envelope is {id, message}; without an id there is nobody to answer. Calls that want
    // no answer ("link-rule") get one all the same, which the page ignores.
    const app::Json envelope = app::Json::parse(json.utf8(), nullptr, false);
    if (!envelope.is_object() || !envelope.contains("id"))
        return;
    const app::Json& id = envelope["id"];
    if (!(id.is_number_integer() || (id.is_string() && id.get_ref<const std::string&>().size() <= 64)))
        return;
    if (id == "drag-drop") {
        if (app::bridge_allowed(source.utf8(), app::Frame::Main, m_context->config.app_origin) && envelope.contains("type")
            && envelope["type"].is_string())
            on_drag_drop(envelope["type"].get<std::string>(), args);
        return;
    }
    if (id == "before-close-done") {
        if (m_closing && app::bridge_allowed(source.utf8(), app::Frame::Main, m_context->config.app_origin))
            DestroyWindow(m_window);
        return;
    }
    const std::string message = envelope.contains("message") ? app::serialise(envelope["message"]) : std::string();
    // Only the top-level document reaches this event: frames have a channel of their own,
    // which the shell never opens. The page's own address is the one the message names.
    const app::BridgeRoute route
        = app::route_message({ .app_origin = m_context->config.app_origin, .facilities = m_groups, .commands = m_handler },
            { .page_url = source.utf8(), .frame = app::Frame::Main }, message);
    if (const auto* request = std::get_if<app::FacilityRequest>(&route))
        return run_facility(id, *request);
    if (auto* work = std::get_if<app::DeferredWork>(&route)) {
        // The page's call waits for its id while the worker reads; the window goes on meanwhile.
        m_work.run(std::move(*work), [this, id](app::Outcome outcome) { answer(id, outcome); });
        return;
    }
    answer(id, std::get<app::Outcome>(route));
}

// Paths of the files a drop handed over, in the order the page listed them.
std::vector<std::string> dropped_paths(ICoreWebView2WebMessageReceivedEventArgs* args)
{
    std::vector<std::string> paths;
    com::Ptr<ICoreWebView2WebMessageReceivedEventArgs2> with_objects;
    if (FAILED(args->QueryInterface(k_iid_web_message_received_args2, reinterpret_cast<void**>(with_objects.put()))) || !with_objects)
        return paths;
    com::Ptr<ICoreWebView2ObjectCollectionView> objects;
    if (FAILED(with_objects->get_AdditionalObjects(objects.put())) || !objects)
        return paths;
    UINT32 count = 0;
    objects->get_Count(&count);
    for (UINT32 i = 0; i < count; ++i) {
        com::Ptr<IUnknown> object;
        com::Ptr<ICoreWebView2File> file;
        if (FAILED(objects->GetValueAtIndex(i, object.put())) || !object
            || FAILED(object->QueryInterface(k_iid_file, reinterpret_cast<void**>(file.put()))) || !file)
            continue;
        CoText path;
        if (SUCCEEDED(file->get_Path(&path.text)) && path.text && *path.text)
            paths.push_back(path.utf8());
    }
    return paths;
}

void WindowsShell::on_drag_drop(const std::string& type, ICoreWebView2WebMessageReceivedEventArgs* args)
{
    app::DragDropEvent event { app::DragDropType::Enter, {} };
    if (type == "leave")
        event.type = app::DragDropType::Leave;
    else if (type == "drop") {
        // A drop whose files have no paths (anything but files from disk) ends the drag instead,
        // so the UI's drop area does not stay open.
        event.paths = dropped_paths(args);
        event.type = event.paths.empty() ? app::DragDropType::Leave : app::DragDropType::Drop;
        // Dropped files are the user's choice, so the page may read them.
        if (m_context->grant_file) {
            for (const auto& path : event.paths)
                m_context->grant_file(path);
        }
    } else if (type != "enter")
        return;
    const std::wstring script = wide_from_utf8(app::drag_drop_script(event));
    m_web_view->ExecuteScript(script.c_str(), nullptr);
}

void WindowsShell::answer(const app::Json& id, const app::Outcome& outcome)
{
    if (!m_web_view)
        return;
    // The result stays JSON text inside the reply, so the page parses it once, with its fields
    // in the order the host wrote them.
    app::Json reply = app::Json::object();
    reply["id"] = id;
    if (outcome)
        reply["ok"] = *outcome;
    else
        reply["error"] = outcome.error();
    const std::wstring text = wide_from_utf8(app::serialise(reply));
    m_web_view->PostWebMessageAsJson(text.c_str());
}

void WindowsShell::run_facility(const app::Json& id, const app::FacilityRequest& request)
{
    switch (request.kind) {
    case app::FacilityKind::OpenUrl:
        if (auto error = open_url(request.url))
            return answer(id, std::unexpected(*error));
        return answer(id, "null");
    case app::FacilityKind::OpenDialog: later([this, id, options = request.dialog] { answer(id, open_dialog(options)); }); return;
    case app::FacilityKind::SaveDialog: later([this, id, options = request.save] { answer(id, save_dialog(options)); }); return;
    case app::FacilityKind::WindowMinimize: ShowWindow(m_window, SW_MINIMIZE); return answer(id, "null");
    case app::FacilityKind::WindowToggleMaximize:
        ShowWindow(m_window, IsZoomed(m_window) ? SW_RESTORE : SW_MAXIMIZE);
        return answer(id, "null");
    case app::FacilityKind::WindowClose:
        answer(id, "null");
        later([this] { request_close(); });
        return;
    case app::FacilityKind::WindowRequestAttention: {
        FLASHWINFO flash { .cbSize = sizeof(FLASHWINFO),
            .hwnd = m_window,
            .dwFlags = request.attention ? static_cast<DWORD>(FLASHW_TRAY | FLASHW_TIMERNOFG) : static_cast<DWORD>(FLASHW_STOP),
            .uCount = 0,
            .dwTimeout = 0 };
        FlashWindowEx(&flash);
        return answer(id, "null");
    }
    case app::FacilityKind::WindowStartDrag:
        answer(id, "null");
        later([this] { start_drag(); });
        return;
    }
}

void WindowsShell::start_drag()
{
    // The call can arrive after the button was released; starting the move loop then would
    // leave the window stuck to the pointer.
    if ((GetAsyncKeyState(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000) == 0)
        return;
    ReleaseCapture();
    SendMessageW(m_window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

std::optional<std::string> WindowsShell::open_url(const std::string& url)
{
    // The automation executable can be told to write the address down instead, so that tests
    // see what would have been opened; the product has no such switch.
    if (m_context->config.automation == app::Automation::On) {
        if (const auto log = WindowsOs().environment_variable("VELKARI_TEST_OPEN_URL_LOG"); log && !log->empty()) {
            std::ofstream(std::filesystem::path(wide_from_utf8(*log)), std::ios::app) << url << '\n';
            return std::nullopt;
        }
    }
    // The address is the one argument: no verb arguments, no command line, no shell parsing.
    const std::wstring address = wide_from_utf8(url);
    SHELLEXECUTEINFOW info {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = m_window;
    info.lpVerb = L"open";
    info.lpFile = address.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info))
        return "Failed to open " + url + ": " + windows_error_text(GetLastError());
    return std::nullopt;
}

app::Outcome WindowsShell::save_dialog(const app::SaveDialogOptions& options)
{
    com::Ptr<IFileSaveDialog> dialog;
    HRESULT result = CoCreateInstance(
        CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog, reinterpret_cast<void**>(dialog.put()));
    if (FAILED(result))
        return std::unexpected("Failed to open the dialog: " + hresult_text(result));
    FILEOPENDIALOGOPTIONS flags = 0;
    dialog->GetOptions(&flags);
    // Replacing a file the user did not mean to lose is asked about before the dialog answers.
    flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_OVERWRITEPROMPT;
    dialog->SetOptions(flags);
    if (options.title) {
        const std::wstring title = wide_from_utf8(*options.title);
        dialog->SetTitle(title.c_str());
    }
    if (options.default_name) {
        const std::wstring name = wide_from_utf8(*options.default_name);
        dialog->SetFileName(name.c_str());
    }
    result = dialog->Show(m_window);
    if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return std::string("null");
    if (FAILED(result))
        return std::unexpected("Failed to open the dialog: " + hresult_text(result));
    com::Ptr<IShellItem> item;
    if (FAILED(result = dialog->GetResult(item.put())))
        return std::unexpected("Failed to open the dialog: " + hresult_text(result));
    LPWSTR path = nullptr;
    if (FAILED(result = item->GetDisplayName(SIGDN_FILESYSPATH, &path)))
        return std::unexpected("Failed to open the dialog: " + hresult_text(result));
    const std::string chosen = utf8_from_wide(path);
    CoTaskMemFree(path);
    // The user chose this path to save to, so the page may write it, once.
    if (m_context->grant_save)
        m_context->grant_save(chosen);
    return app::serialise(app::Json(chosen));
}

app::Outcome WindowsShell::open_dialog(const app::OpenDialogOptions& options)
{
    com::Ptr<IFileOpenDialog> dialog;
    HRESULT result = CoCreateInstance(
        CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put()));
    if (FAILED(result))
        return std::unexpected("Failed to open the dialog: " + hresult_text(result));
    FILEOPENDIALOGOPTIONS flags = 0;
    dialog->GetOptions(&flags);
    flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
    if (options.directory)
        flags |= FOS_PICKFOLDERS;
    else
        flags |= FOS_FILEMUSTEXIST;
    if (options.multiple)
        flags |= FOS_ALLOWMULTISELECT;
    dialog->SetOptions(flags);
    if (options.title) {
        const std::wstring title = wide_from_utf8(*options.title);
        dialog->SetTitle(title.c_str());
    }
    result = dialog->Show(m_window);
    if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return std::string("null");
    if (FAILED(result))
        return std::unexpected("Failed to open the dialog: " + hresult_text(result));

    com::Ptr<IShellItemArray> items;
    if (FAILED(result = dialog->GetResults(items.put())))
        return std::unexpected("Failed to open the dialog: " + hresult_text(result));
    DWORD count = 0;
    items->GetCount(&count);
    app::Json paths = app::Json::array();
    for (DWORD i = 0; i < count; ++i) {
        com::Ptr<IShellItem> item;
        if (FAILED(items->GetItemAt(i, item.put())))
            continue;
        LPWSTR path = nullptr;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
            const std::string chosen = utf8_from_wide(path);
            CoTaskMemFree(path);
            // The user chose these files, so the page may read them; a chosen folder is a
            // project folder, which the host never reads.
            if (!options.directory && m_context->grant_file)
                m_context->grant_file(chosen);
            paths.push_back(chosen);
        }
    }
    return app::serialise(paths);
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

}

std::expected<std::unique_ptr<Shell>, std::string> make_shell(int&, char**&)
{
    // Logical sizes are scaled per monitor by the window itself; without this the system would
    // stretch a bitmap of the window and blur the page.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com))
        return std::unexpected("COM could not be initialised: " + hresult_text(com));

    // The loader is taken from the program's own folder only, never from the search path, so a
    // library of the same name elsewhere cannot be slipped in.
    const std::filesystem::path loader_path = std::filesystem::path(executable_folder()) / L"WebView2Loader.dll";
    HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loader)
        return std::unexpected("the WebView2 loader (WebView2Loader.dll) was not found beside the program ("
            + utf8_from_wide(loader_path.wstring()) + "): " + windows_error_text(GetLastError()));
    auto create = reinterpret_cast<CreateEnvironmentWithOptions>(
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
