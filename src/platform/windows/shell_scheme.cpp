// The app's scheme: requests for the app's origin are answered from the embedded table, each
// answer with the page's policy.

#include <windows.h>

#include <shlwapi.h>

#include "app/rules.h"
#include "assets/assets.h"
#include "platform/windows/windows_shell.h"

namespace velkari::platform {

using namespace webview2;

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

}
