// The velkari:// scheme: the page and everything it loads come from the embedded table, served
// from this process, so the web process needs no access to any folder. One path more fetches an
// https image that the user asked to see: the page's policy lets images come only from the app,
// so a picture from elsewhere reaches the page through here, and only by the page's own script.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

constexpr std::string_view k_remote_image_path = "/remote-image";
// The header only a script can send: an image address, a style or a link in the page's markup
// cannot add headers, so nothing drawn from an answer can use this path by itself.
constexpr const char* k_remote_image_header = "X-Velkari-Remote-Image";
// The attachment limit, so that no answer can make the host hold more than a picture's worth.
constexpr std::size_t k_remote_image_limit = std::size_t { 20 } * 1024 * 1024;
constexpr gsize k_read_step = gsize { 64 } * 1024;

struct RemoteImage {
    glib::Object<WebKitURISchemeRequest> request;
    glib::Object<SoupMessage> message;
    glib::Object<GInputStream> body;
    std::string policy;
    std::string content_type;
    std::vector<std::uint8_t> bytes;
};

SoupSession* image_session()
{
    // No cookie jar and no cache: the fetch carries nothing of the user to the image's host.
    static SoupSession* session = soup_session_new_with_options("timeout", 30, "user-agent", "Velkari", nullptr);
    return session;
}

bool is_raster_type(std::string_view type)
{
    return type == "image/png" || type == "image/jpeg" || type == "image/gif" || type == "image/webp";
}

void fail_image(RemoteImage* image, const char* message)
{
    finish_with_error(image->request.get(), G_IO_ERROR, G_IO_ERROR_FAILED, message);
    delete image;
}

void finish_image(RemoteImage* image)
{
    const glib::Bytes bytes(g_bytes_new(image->bytes.data(), image->bytes.size()));
    const glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    const glib::Object<WebKitURISchemeResponse> answer(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(image->bytes.size())));
    webkit_uri_scheme_response_set_content_type(answer.get(), image->content_type.c_str());
    webkit_uri_scheme_response_set_status(answer.get(), 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : app::served_headers(image->content_type, image->bytes.size(), image->policy))
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
    webkit_uri_scheme_request_finish_with_response(image->request.get(), answer.get());
    delete image;
}

void read_image(RemoteImage* image);

void on_image_read(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* image = static_cast<RemoteImage*>(data);
    glib::Error error;
    const glib::Bytes chunk(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, glib::out(error)));
    if (!chunk)
        return fail_image(image, error ? error->message : "Failed to read the image");
    gsize size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk.get(), &size));
    if (size == 0)
        return finish_image(image);
    if (image->bytes.size() + size > k_remote_image_limit)
        return fail_image(image, "The image is larger than 20 MB");
    image->bytes.insert(image->bytes.end(), bytes, bytes + size);
    read_image(image);
}

void read_image(RemoteImage* image)
{
    g_input_stream_read_bytes_async(image->body.get(), k_read_step, G_PRIORITY_DEFAULT, nullptr, on_image_read, image);
}

void on_image_sent(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* image = static_cast<RemoteImage*>(data);
    glib::Error error;
    image->body.reset(soup_session_send_finish(SOUP_SESSION(source), result, glib::out(error)));
    if (!image->body)
        return fail_image(image, error ? error->message : "Failed to fetch the image");
    SoupMessage* message = image->message.get();
    // A redirect may have led elsewhere; what arrives must still come over https.
    if (soup_message_get_status(message) != SOUP_STATUS_OK || g_strcmp0(g_uri_get_scheme(soup_message_get_uri(message)), "https") != 0)
        return fail_image(image, "The image could not be fetched");
    SoupMessageHeaders* headers = soup_message_get_response_headers(message);
    const char* type = soup_message_headers_get_content_type(headers, nullptr);
    if (!type || !is_raster_type(type))
        return fail_image(image, "The address does not hold a picture");
    image->content_type = type;
    if (soup_message_headers_get_content_length(headers) > static_cast<goffset>(k_remote_image_limit))
        return fail_image(image, "The image is larger than 20 MB");
    read_image(image);
}

std::string query_value(const char* uri, const char* key)
{
    const glib::Owned<GUri, g_uri_unref> parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED_QUERY, nullptr));
    const char* query = parsed ? g_uri_get_query(parsed.get()) : nullptr;
    if (!query)
        return {};
    const glib::Owned<GHashTable, g_hash_table_unref> params(g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr));
    const auto* value = params ? static_cast<const char*>(g_hash_table_lookup(params.get(), key)) : nullptr;
    return value ? value : "";
}

void serve_remote_image(WebKitURISchemeRequest* request, const char* uri, std::string policy)
{
    SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
    if (!asked || g_strcmp0(soup_message_headers_get_one(asked, k_remote_image_header), "1") != 0)
        return finish_with_error(
            request, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Remote images are fetched only for the page's own request");
    const std::string source = query_value(uri, "src");
    const glib::Owned<GUri, g_uri_unref> target(g_uri_parse(source.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!target || g_strcmp0(g_uri_get_scheme(target.get()), "https") != 0 || !g_uri_get_host(target.get())
        || !*g_uri_get_host(target.get()))
        return finish_with_error(request, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "Only https images are fetched");
    auto* image = new RemoteImage { .request = glib::Object<WebKitURISchemeRequest>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
        .message = glib::Object<SoupMessage>(soup_message_new_from_uri("GET", target.get())),
        .body = {},
        .policy = std::move(policy),
        .content_type = {},
        .bytes = {} };
    soup_message_headers_replace(
        soup_message_get_request_headers(image->message.get()), "Accept", "image/png,image/jpeg,image/gif,image/webp");
    soup_session_send_async(image_session(), image->message.get(), G_PRIORITY_DEFAULT, nullptr, on_image_sent, image);
}

}

void LinuxShell::serve(WebKitURISchemeRequest* request)
{
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto origin = app::origin_of(uri ? uri : "");
    if (!origin || *origin != "velkari://localhost")
        return finish_with_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such application origin");
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto policy = app::content_security_policy(m_context->config.app_origin, m_context->service_origin);
    if (path && std::string_view(path) == k_remote_image_path)
        return serve_remote_image(request, uri, policy);
    const std::string_view asked = path ? path : "";
    if (asked.starts_with(app::AnswerStore::k_path_prefix)) {
        auto text = m_answers.take(asked);
        if (!text)
            return finish_with_error(request, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such answer");
        return serve_answer(request, std::move(*text));
    }
    auto response = assets::serve(asked, m_context->assets);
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
    for (const auto& [name, value] : app::served_headers(response->content_type, response->body.size(), policy))
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void LinuxShell::serve_answer(WebKitURISchemeRequest* request, std::string text)
{
    // The bytes stay in the one string, which the stream owns from here and frees when WebKit
    // has read it to the end (or given up).
    auto* owned = new std::string(std::move(text));
    const auto size = static_cast<gint64>(owned->size());
    const glib::Bytes bytes(
        g_bytes_new_with_free_func(owned->data(), owned->size(), +[](gpointer data) { delete static_cast<std::string*>(data); }, owned));
    const glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    const glib::Object<WebKitURISchemeResponse> answer(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(answer.get(), "application/json");
    webkit_uri_scheme_response_set_status(answer.get(), 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "application/json");
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

}
