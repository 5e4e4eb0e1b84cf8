// The velkari:// scheme: the page and everything it loads come from the embedded table, served
// from this process, so the web process needs no access to any folder.

#include "app/config.h"
#include "app/rules.h"
#include "assets/assets.h"
#include "platform/linux/linux_shell.h"

namespace velkari::platform {

namespace {

void finish_with_error(WebKitURISchemeRequest* request, GQuark domain, gint code, const char* message)
{
    const glib::Error error(g_error_new_literal(domain, code, message));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

}

void LinuxShell::serve(WebKitURISchemeRequest* request)
{
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto origin = app::origin_of(uri ? uri : "");
    if (!origin || *origin != "velkari://localhost")
        return finish_with_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such application origin");
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto response = assets::serve(path ? path : "", m_context->assets);
    if (!response)
        return finish_with_error(request, G_IO_ERROR, G_IO_ERROR_FAILED, response.error().c_str());
    const auto size = static_cast<gint64>(response->body.size());
    const glib::Bytes bytes(g_bytes_new(response->body.data(), response->body.size()));
    const glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    const glib::Object<WebKitURISchemeResponse> answer(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(answer.get(), response->content_type.c_str());
    webkit_uri_scheme_response_set_status(answer.get(), 200, nullptr);
    // The page's own fetch() sees only these headers, not the content type set above, and the
    // web view reads the page's policy from them. The response takes the headers over.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const auto policy = app::content_security_policy(m_context->config.app_origin, m_context->service_origin);
    for (const auto& [name, value] : app::served_headers(response->content_type, response->body.size(), policy))
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

}
