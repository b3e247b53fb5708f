// What a page may do beyond its own window, answered in one place, per
// origin, and never by asking the user: the window's notification origins
// (WindowAttributes::notification_origins) may show desktop notifications,
// which WebKit hands to the desktop's notification service; every other
// request (location, camera, microphone, device lists, pointer lock, the
// clipboard, storage of other sites, notifications of any other origin) is
// refused as it comes, and a page that asks what it may do hears the same.
// A click on a notification brings the window forward (and WebKit tells
// the page).
//
// The notification origins are granted on the web context, which WebKit
// tells every web process as it starts: their pages find
// Notification.permission "granted" and never ask. The context is shared by
// every window: what one window grants, the others' pages of that origin
// have too.

#include "shell/gtk/gtk_backend.h"

#include <set>
#include <string>

namespace vostrel::shell::gtk {

namespace {

using OriginSet = std::set<std::string>;

constexpr char const* origins_key = "vostrel-notification-origins";

OriginSet* notification_origins(GObject* context)
{
    return static_cast<OriginSet*>(g_object_get_data(context, origins_key));
}

void tell_web_processes(WebKitWebContext* context)
{
    GList* allowed = nullptr;
    if (auto* origins = notification_origins(G_OBJECT(context))) {
        for (auto const& origin : *origins) {
            if (auto* security_origin = webkit_security_origin_new_for_uri(origin.c_str()))
                allowed = g_list_prepend(allowed, security_origin);
        }
    }
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

bool may_notify(WebKitWebView* webview, WebKitSecurityOrigin* origin)
{
    auto* origins = notification_origins(G_OBJECT(webkit_web_view_get_context(webview)));
    if (!origins || !origin)
        return false;
    GCharHandle text(webkit_security_origin_to_string(origin));
    return text && origins->contains(text.get());
}

gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request, gpointer)
{
    // Notification.requestPermission() still asks, also where the web
    // process was told the origin's answer. WebKit does not say which frame
    // asked: the page the window shows is the one judged (the navigation
    // policy keeps frames of other sites out, the sign-in provider's aside).
    bool granted = false;
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        char const* uri = webkit_web_view_get_uri(webview);
        if (auto* origin = uri ? webkit_security_origin_new_for_uri(uri) : nullptr) {
            granted = may_notify(webview, origin);
            webkit_security_origin_unref(origin);
        }
    }
    if (granted)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_query_permission_state(WebKitWebView* webview, WebKitPermissionStateQuery* query, gpointer)
{
    bool granted = g_strcmp0(webkit_permission_state_query_get_name(query), "notifications") == 0
        && may_notify(webview, webkit_permission_state_query_get_security_origin(query));
    webkit_permission_state_query_finish(query, granted ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
}

void on_notification_clicked(WebKitNotification*, gpointer data)
{
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(data));
    if (gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel))
        gtk_window_present(GTK_WINDOW(toplevel));
}

gboolean on_show_notification(WebKitWebView* webview, WebKitNotification* notification, gpointer)
{
    // Disconnected by itself when the web view goes first.
    g_signal_connect_object(notification, "clicked", G_CALLBACK(on_notification_clicked), webview, static_cast<GConnectFlags>(0));
    // WebKit's own handler shows it.
    return FALSE;
}

}

void answer_permission_requests(WebKitWebView* webview, WebKitWebContext* context, std::vector<URL> const& origins)
{
    GObject* object = G_OBJECT(context);
    if (!notification_origins(object)) {
        g_object_set_data_full(object, origins_key, new OriginSet, [](gpointer data) { delete static_cast<OriginSet*>(data); });
        g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(tell_web_processes), nullptr);
    }
    auto* known = notification_origins(object);
    auto before = known->size();
    for (auto const& url : origins) {
        // An opaque origin ("null") names no site.
        if (auto origin = url.origin(); origin != "null")
            known->insert(std::move(origin));
    }
    // Web processes already running hear of the new ones too.
    if (known->size() != before)
        tell_web_processes(context);

    g_signal_connect(webview, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(webview, "query-permission-state", G_CALLBACK(on_query_permission_state), nullptr);
    g_signal_connect(webview, "show-notification", G_CALLBACK(on_show_notification), nullptr);
}

}
