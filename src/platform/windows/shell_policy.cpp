// The policies that keep the web view to the app's origin: which navigations load, which go to
// the system's default handler instead, that no second window opens, and which permissions the
// page has. The rules themselves are app/rules; these handlers only convert WebView2's values.

#include <windows.h>

#include <cstdio>

#include "app/rules.h"
#include "platform/windows/windows_shell.h"

namespace velkari::platform {

using namespace webview2;

void WindowsShell::add_policy_handlers(ICoreWebView2* view)
{
    EventRegistrationToken token {};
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
                    open_externally(url);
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
}

void WindowsShell::open_externally(const std::string& url)
{
    // The default handler's launch may run a message loop of its own, which must not happen
    // inside the web view's event handler.
    defer([this, url] {
        if (auto error = open_url(url))
            std::fprintf(stderr, "velkari: %s\n", error->c_str());
    });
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
    case app::NavigationVerdict::Allow:
        // A new page in the main frame: answers still due to the old one must not reach it.
        if (frame == app::Frame::Main)
            ++m_page;
        return;
    case app::NavigationVerdict::OpenExternally:
        args->put_Cancel(TRUE);
        open_externally(url);
        return;
    case app::NavigationVerdict::Refuse: args->put_Cancel(TRUE); return;
    }
}

}
