// The command bridge over WebView2's message channel. The page posts {id, message} and the host
// posts back {id, ok: JSON text} or {id, error: text}; a few ids of the host's own page scripts
// (app/page_scripts) carry other messages. The envelope is decoded once here and the message
// inside it handed to app/bridge as it is.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <shellapi.h>

#include "app/page_scripts.h"
#include "platform/windows/windows_shell.h"

namespace velkari::platform {

using namespace webview2;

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
    if (id == app::k_drag_drop_id) {
        if (app::bridge_allowed(source.utf8(), app::Frame::Main, m_context->config.app_origin) && envelope.contains("type")
            && envelope["type"].is_string())
            on_drag_drop(envelope["type"].get<std::string>(), args);
        return;
    }
    if (id == app::k_before_close_done_id) {
        if (m_closing && app::bridge_allowed(source.utf8(), app::Frame::Main, m_context->config.app_origin))
            DestroyWindow(m_window);
        return;
    }
    static const app::Json k_none;
    const auto inner = envelope.find("message");
    const app::Json& message = inner != envelope.end() ? *inner : k_none;
    // Only the top-level document reaches this event: frames have a channel of their own,
    // which the shell never opens. The page's own address is the one the message names.
    const app::BridgeRoute route
        = app::route_decoded_message({ .app_origin = m_context->config.app_origin, .facilities = m_groups, .commands = m_handler },
            { .page_url = source.utf8(), .frame = app::Frame::Main }, message);
    if (const auto* request = std::get_if<app::FacilityRequest>(&route))
        return app::run_facility(*request, *this, [this, id, page = m_page](const app::Outcome& outcome) { answer(id, outcome, page); });
    if (auto* work = std::get_if<app::DeferredWork>(&route)) {
        // The page's call waits for its id while the worker reads; the window goes on meanwhile.
        m_work.run(std::move(*work), [this, id, page = m_page](app::Outcome outcome) { answer(id, outcome, page); });
        return;
    }
    answer(id, std::get<app::Outcome>(route), m_page);
}

void WindowsShell::answer(const app::Json& id, const app::Outcome& outcome, unsigned page)
{
    // The page that asked may be gone (reloaded, or a new web view); the ids of the next one
    // start again, so the answer is dropped rather than taken for one of its calls.
    if (!m_web_view || page != m_page)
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

}
