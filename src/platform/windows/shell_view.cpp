// The web view: the environment and controller WebView2 creates for the window, the view's
// settings and page scripts, and the policies that keep it to the app's origin: which
// navigations and new windows go where, and which permissions the page has.

#include <windows.h>

#include "app/page_scripts.h"
#include "app/rules.h"
#include "platform/windows/environment_options.h"
#include "platform/windows/windows_shell.h"

namespace velkari::platform {

using namespace webview2;

void WindowsShell::start_web_view()
{
    const std::string& origin = std::string(m_context->config.app_origin);
    const auto scheme_end = origin.find("://");
    const std::wstring scheme = wide_from_utf8(origin.substr(0, scheme_end));
    // The development server's page is plain http and needs no scheme of ours.
    std::optional<SchemeSpec> registration;
    if (m_context->config.ui_source == app::UiSource::EmbeddedTable)
        registration = SchemeSpec { .scheme = scheme, .allowed_origin = wide_from_utf8(origin) };
    const auto options = make_environment_options(std::move(registration));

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

    std::vector<std::string> scripts { app::config_script(m_context->service_origin), app::link_rule_script(app::PageChannel::WebMessage) };
    if (m_context->config.window.file_drop)
        scripts.push_back(app::drag_report_script());
    for (const std::string& script : scripts)
        view->AddScriptToExecuteOnDocumentCreated(wide_from_utf8(script).c_str(), nullptr);

    controller->put_IsVisible(TRUE);
    resize_web_view();
    const std::wstring start = wide_from_utf8(m_context->config.start_url);
    if (FAILED(view->Navigate(start.c_str())))
        fail("the page could not be opened");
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

}
