// The local asset origin on WebKitGTK: a URI scheme of our own on the web
// context. WebKit asks on the main thread; the answer is made on a worker of
// the task runtime (decompressing is work the main thread should not wait
// for) and handed back to the main thread, where WebKit objects live.

#include "shell/gtk/gtk_backend.h"

#include <libsoup/soup.h>

namespace vostrel::shell::gtk {

namespace {

// What travels from the main thread to the worker and back.
struct PendingRequest {
    // Our own reference, taken on the main thread and dropped there.
    WebKitURISchemeRequest* request { nullptr };
    std::string path;
    AssetResponse response;
};

void finish(PendingRequest& pending)
{
    auto& answer = pending.response;
    // The stream owns a copy of the body; the response holds the stream.
    Handle<GBytes*, g_bytes_unref> bytes(g_bytes_new(answer.body.data(), answer.body.size()));
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
    if (!answer.content_type.empty())
        webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    // Only the headers the answer names; the response takes the header set.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto const& [name, value] : answer.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (!answer.content_type.empty())
        soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(pending.request, response.get());
}

// The request URI's path and query, as the page asked for them (still
// percent-encoded). the bare origin ("vostrel-asset://vostrel-desktop.invalid") gives "".
std::string request_path(WebKitURISchemeRequest* request)
{
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos)
        return {};
    uri.remove_prefix(scheme_end + 3);
    auto path_start = uri.find_first_of("/?#");
    if (path_start == std::string_view::npos)
        return {};
    uri.remove_prefix(path_start);
    return std::string(uri.substr(0, uri.find('#')));
}

void on_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto& host = *static_cast<BackendHost*>(data);
    g_object_ref(request);
    auto* pending = new PendingRequest { request, request_path(request), {} };
    host.spawn([pending, &host] {
        pending->response = host.serve_asset(pending->path);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer done) -> gboolean {
                auto* answered = static_cast<PendingRequest*>(done);
                finish(*answered);
                g_object_unref(answered->request);
                delete answered;
                return G_SOURCE_REMOVE;
            },
            pending, nullptr);
    });
}

}

void register_asset_scheme(WebKitWebContext* context, BackendHost& host)
{
    std::string scheme(asset_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, &host, nullptr);
    // Secure: the launcher page is a secure context like an https page.
    // CORS-enabled: its fetch to the hosted application is an ordinary
    // cross-origin request, not refused outright for an unknown scheme.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}
