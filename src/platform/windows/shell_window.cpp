// The frameless window: its class and procedure (no caption, the system's resize edges and
// shadow kept), its first size and place, the web view's bounds, the close sequence (the page
// may finish its work first) and the window operations the page's title bar asks for.

#include <windows.h>

#include <algorithm>
#include <dwmapi.h>
#include <windowsx.h>

#include "app/page_scripts.h"
#include "platform/windows/windows_shell.h"

namespace velkari::platform {

namespace {

constexpr wchar_t k_window_class[] = L"VelkariMainWindow";
// The icon's resource identifier in the executable's resource script.
constexpr int k_icon_resource = 1;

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
            // The minimum never exceeds the monitor's work area: at a large scale on a small
            // screen the window must still fit between the taskbar and the top.
            const UINT dpi = GetDpiForWindow(m_window);
            const SIZE work = work_area_size();
            info->ptMinTrackSize.x = std::min(
                MulDiv(m_context->config.window.min_width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI), static_cast<int>(work.cx));
            info->ptMinTrackSize.y = std::min(
                MulDiv(m_context->config.window.min_height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI), static_cast<int>(work.cy));
        }
        return 0;
    }
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(m_window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
            suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        // A minimised window has no client area: the web view is hidden (the runtime then lowers
        // its work) instead of being given a size below zero, and shown again on restore.
        if (wparam == SIZE_MINIMIZED) {
            m_minimised = true;
            if (m_controller)
                m_controller->put_IsVisible(FALSE);
            return 0;
        }
        if (m_minimised) {
            m_minimised = false;
            if (m_controller)
                m_controller->put_IsVisible(TRUE);
        }
        resize_web_view();
        return 0;
    // The keyboard goes into the page whenever the window becomes active or gets the focus, so
    // that typing works after start and after Alt+Tab without a click first.
    case WM_ACTIVATE:
        if (LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0 && m_controller)
            m_controller->MoveFocus(webview2::MoveFocusReason::Programmatic);
        break;
    case WM_SETFOCUS:
        if (m_controller)
            m_controller->MoveFocus(webview2::MoveFocusReason::Programmatic);
        return 0;
    case WM_MOVE:
        if (m_controller)
            m_controller->NotifyParentWindowPositionChanged();
        return 0;
    case k_run_deferred: run_deferred(); return 0;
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
    const std::wstring script = wide_from_utf8(app::before_close_script(app::PageChannel::WebMessage));
    m_web_view->ExecuteScript(script.c_str(), nullptr);
    SetTimer(m_window, k_close_timer, app::k_before_close_limit_ms, nullptr);
}

SIZE WindowsShell::work_area_size() const
{
    MONITORINFO monitor { .cbSize = sizeof(MONITORINFO), .rcMonitor = {}, .rcWork = {}, .dwFlags = 0 };
    GetMonitorInfoW(MonitorFromWindow(m_window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    return { monitor.rcWork.right - monitor.rcWork.left, monitor.rcWork.bottom - monitor.rcWork.top };
}

void WindowsShell::resize_web_view()
{
    if (!m_controller || IsIconic(m_window))
        return;
    RECT bounds;
    GetClientRect(m_window, &bounds);
    // A band as wide as the resize edge is left to the window itself, so that the edges stay
    // reachable for resizing while the web view fills the rest.
    if (!IsZoomed(m_window)) {
        const int border = resize_border();
        InflateRect(&bounds, -border, -border);
    }
    // A window smaller than its two bands gets an empty web view, never one of negative size.
    bounds.right = std::max(bounds.right, bounds.left);
    bounds.bottom = std::max(bounds.bottom, bounds.top);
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
    // The page's own background colour as the last run kept it, so that the resize band around
    // the web view and the moment before the page paints do not flash a frame of another colour.
    m_background = m_context->background;
    m_background_brush = CreateSolidBrush(RGB(m_background.red, m_background.green, m_background.blue));
    window_class.hbrBackground = m_background_brush;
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

    // The first size is clamped to the monitor's work area: 800 logical pixels are taller than a
    // small laptop's screen, and a window reaching under the taskbar hides the composer.
    const int dpi = static_cast<int>(GetDpiForWindow(window));
    MONITORINFO monitor { .cbSize = sizeof(MONITORINFO), .rcMonitor = {}, .rcWork = {}, .dwFlags = 0 };
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    const int width = std::min(MulDiv(config.width, dpi, USER_DEFAULT_SCREEN_DPI), static_cast<int>(work.right - work.left));
    const int height = std::min(MulDiv(config.height, dpi, USER_DEFAULT_SCREEN_DPI), static_cast<int>(work.bottom - work.top));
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

void WindowsShell::minimize() { ShowWindow(m_window, SW_MINIMIZE); }

void WindowsShell::toggle_maximize() { ShowWindow(m_window, IsZoomed(m_window) ? SW_RESTORE : SW_MAXIMIZE); }

void WindowsShell::set_background(app::Rgb colour)
{
    // The page reports its colour at every start; only a change is written to disk.
    const bool changed = colour != m_background;
    paint_background(colour);
    if (changed && m_context->keep_background)
        m_context->keep_background(colour);
}

void WindowsShell::paint_background(app::Rgb colour)
{
    m_background = colour;
    if (m_window) {
        // The class's brush paints every erase of the window, so the new one replaces it there and
        // the old one is freed only once the class no longer uses it.
        if (HBRUSH brush = CreateSolidBrush(RGB(colour.red, colour.green, colour.blue))) {
            SetClassLongPtrW(m_window, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush));
            if (m_background_brush)
                DeleteObject(m_background_brush);
            m_background_brush = brush;
        }
        InvalidateRect(m_window, nullptr, TRUE);
    }
    // Runtimes too old to offer the view's default colour keep their own until the page paints.
    com::Ptr<webview2::ICoreWebView2Controller2> controller2;
    if (m_controller && SUCCEEDED(m_controller->QueryInterface(webview2::k_iid_controller2, reinterpret_cast<void**>(controller2.put())))
        && controller2)
        controller2->put_DefaultBackgroundColor(webview2::Color { .A = 0xff, .R = colour.red, .G = colour.green, .B = colour.blue });
}

void WindowsShell::request_attention(bool on)
{
    FLASHWINFO flash { .cbSize = sizeof(FLASHWINFO),
        .hwnd = m_window,
        .dwFlags = on ? static_cast<DWORD>(FLASHW_TRAY | FLASHW_TIMERNOFG) : static_cast<DWORD>(FLASHW_STOP),
        .uCount = 0,
        .dwTimeout = 0 };
    FlashWindowEx(&flash);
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

}
