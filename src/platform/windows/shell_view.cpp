// The web view: the environment and controller WebView2 creates for the window (with the
// profile in the user's local application data), the view's settings and page scripts, the
// first page once the scripts are in place, keyboard focus, and recovery when the runtime's
// processes end.

#include <windows.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <shlobj.h>

#include "app/page_scripts.h"
#include "platform/windows/environment_options.h"
#include "platform/windows/windows_shell.h"

namespace velkari::platform {

using namespace webview2;

namespace {

// A browser process that keeps ending is not recovered from for ever: after this many new web
// views the shell gives up and says why.
constexpr int k_recreation_limit = 3;

std::string runtime_missing()
{
    return "the WebView2 Runtime is missing or older than " + utf8_from_wide(k_minimum_runtime)
        + " (install the current Microsoft Edge WebView2 Runtime)";
}

// A runtime version ("120.0.2210.91", perhaps followed by a channel name) compared by its
// numbers; one that cannot be read is not refused, as the loader accepted it.
bool older_than_minimum(std::string_view version)
{
    const auto numbers = [](std::string_view text) {
        std::array<unsigned long, 4> parts {};
        const char* at = text.data();
        const char* end = text.data() + text.size();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const auto [next, error] = std::from_chars(at, end, parts[i]);
            if (error != std::errc())
                return std::optional<std::array<unsigned long, 4>>();
            at = next;
            if (i + 1 < parts.size()) {
                if (at == end || *at != '.')
                    return std::optional<std::array<unsigned long, 4>>();
                ++at;
            }
        }
        return std::optional(parts);
    };
    const auto have = numbers(version);
    const auto need = numbers(utf8_from_wide(k_minimum_runtime));
    return have && need && *have < *need;
}

}

std::expected<std::wstring, std::string> WindowsShell::prepare_data_folder()
{
    // The runtime keeps its profile (storage, caches) in this folder; beside the program it
    // could not write under Program Files, in a read-only folder or for a second user.
    PWSTR base = nullptr;
    const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
    if (FAILED(found)) {
        CoTaskMemFree(base);
        return std::unexpected("the local application-data folder could not be found: " + hresult_text(found));
    }
    const std::filesystem::path folder = std::filesystem::path(base) / L"Velkari" / L"WebView2";
    CoTaskMemFree(base);
    m_data_folder = utf8_from_wide(folder.wstring());
    for (const std::filesystem::path& level : { folder.parent_path(), folder }) {
        if (CreateDirectoryW(level.c_str(), nullptr))
            continue;
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS) {
            const DWORD attributes = GetFileAttributesW(level.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                continue;
            return std::unexpected(file_in_the_way(utf8_from_wide(level.wstring())));
        }
        if (error == ERROR_ACCESS_DENIED)
            return std::unexpected(data_folder_denied());
        return std::unexpected("the web view's data folder " + m_data_folder + " could not be made: " + windows_error_text(error));
    }
    return folder.wstring();
}

std::string WindowsShell::file_in_the_way(const std::string& path) const
{
    return "the web view's data folder " + m_data_folder + " cannot be made: a file named " + path
        + " is in its place (move or remove that file)";
}

std::string WindowsShell::data_folder_denied() const
{
    return "the web view's data folder " + m_data_folder + " cannot be written: access is denied (the folder must be writable by "
        + "the user who runs Velkari)";
}

std::string WindowsShell::environment_failure(HRESULT result) const
{
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return runtime_missing();
    if (result == E_ACCESSDENIED || result == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))
        return data_folder_denied();
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) || result == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS))
        return file_in_the_way(m_data_folder);
    return "the WebView2 Runtime could not start: " + hresult_text(result);
}

void WindowsShell::start_web_view()
{
    const auto data_folder = prepare_data_folder();
    if (!data_folder)
        return fail(data_folder.error());

    const std::string origin(m_context->config.app_origin);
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
                fail(environment_failure(result));
                return S_OK;
            }
            // The loader only promises a compatible runtime, so the one it found is checked.
            CoText version;
            if (SUCCEEDED(environment->get_BrowserVersionString(&version.text)) && older_than_minimum(version.utf8())) {
                fail(runtime_missing() + "; this computer has " + version.utf8());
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

    const HRESULT started = m_create_environment(nullptr, data_folder->c_str(), options.get(), on_environment.get());
    if (FAILED(started))
        fail(environment_failure(started));
}

void WindowsShell::on_controller(ICoreWebView2Controller* controller)
{
    m_controller = com::Ptr<ICoreWebView2Controller>::retain(controller);
    ++m_views;
    if (FAILED(controller->get_CoreWebView2(m_web_view.put())) || !m_web_view)
        return fail("the web view could not be created");
    ICoreWebView2* view = m_web_view.get();
    const bool automation = m_context->config.automation == app::Automation::On;
    // The view shows the page's own colour until the page paints, as the band around it does,
    // instead of the runtime's white.
    paint_background(m_background);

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

    add_policy_handlers(view);
    auto on_process_failed
        = com::make_handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
            k_iid_process_failed_handler, [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                // Recovery waits until this handler has returned: reloading or closing the web
                // view from inside its own event is not allowed. A web view replaced meanwhile
                // needs none.
                ProcessFailedKind kind = ProcessFailedKind::RenderProcessUnresponsive;
                if (SUCCEEDED(args->get_ProcessFailedKind(&kind)))
                    defer([this, kind, view = m_views] {
                        if (view == m_views)
                            recover(kind);
                    });
                return S_OK;
            });
    view->add_ProcessFailed(on_process_failed.get(), &token);

    // The window shows the web view at once, with the keyboard in it, so that typing works
    // without a click first.
    controller->put_IsVisible(IsIconic(m_window) ? FALSE : TRUE);
    resize_web_view();
    controller->MoveFocus(MoveFocusReason::Programmatic);
    add_page_scripts();
}

void WindowsShell::add_page_scripts()
{
    std::vector<std::string> scripts { app::config_script(m_context->service_origin), app::link_rule_script(app::PageChannel::WebMessage) };
    if (m_context->config.window.file_drop)
        scripts.push_back(app::drag_report_script());
    // WebView2 adds a script to the next document only once its completion has been called;
    // the first page is asked for after the last one, so that no page starts without them.
    auto left = std::make_shared<std::size_t>(scripts.size());
    auto failed = std::make_shared<bool>(false);
    for (const std::string& script : scripts) {
        auto added = com::make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
            k_iid_add_script_completed_handler, [this, left, failed, view = m_views](HRESULT result, LPCWSTR) -> HRESULT {
                // A web view that has since been replaced has nothing more to open.
                if (*failed || view != m_views)
                    return S_OK;
                if (FAILED(result)) {
                    *failed = true;
                    fail("the web view could not be prepared: " + hresult_text(result));
                } else if (--*left == 0) {
                    open_start_page();
                }
                return S_OK;
            });
        const HRESULT result = m_web_view->AddScriptToExecuteOnDocumentCreated(wide_from_utf8(script).c_str(), added.get());
        if (FAILED(result) && !*failed) {
            *failed = true;
            return fail("the web view could not be prepared: " + hresult_text(result));
        }
    }
}

void WindowsShell::open_start_page()
{
    const std::wstring start = wide_from_utf8(m_context->config.start_url);
    if (FAILED(m_web_view->Navigate(start.c_str())))
        fail("the page could not be opened");
}

void WindowsShell::recover(ProcessFailedKind kind)
{
    if (!m_web_view)
        return;
    switch (kind) {
    case ProcessFailedKind::RenderProcessExited:
        // The runtime has shown its error page in the same web view; the app's page comes back.
        std::fprintf(stderr, "velkari: the web view's page process ended; reloading the page\n");
        m_web_view->Reload();
        return;
    case ProcessFailedKind::BrowserProcessExited: {
        // Every object of the old runtime is dead: the window gets a new one, unless it is
        // closing anyway.
        if (m_closing)
            return (void)DestroyWindow(m_window);
        if (++m_recreations > k_recreation_limit)
            return fail("the WebView2 Runtime's browser process ended " + std::to_string(k_recreation_limit + 1) + " times");
        std::fprintf(stderr, "velkari: the web view's browser process ended; starting a new web view\n");
        if (m_controller)
            m_controller->Close();
        m_web_view.reset();
        m_controller.reset();
        m_environment.reset();
        start_web_view();
        return;
    }
    default:
        // An unresponsive page may recover, and the runtime restarts its other processes itself.
        return;
    }
}

}
