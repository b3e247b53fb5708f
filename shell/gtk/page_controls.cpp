// What a desktop user expects of the page beside the menu bar: the mouse's
// back and forward buttons and Alt+Left/Alt+Right (the Go menu's native
// items) walk the web view's history; Control with the scroll wheel,
// Control+Plus/Equal/Minus/0 (the View menu's native items) change its zoom
// by the steps of shell/zoom.h; and a top-level load that fails is shown
// as the window's hook decides (an embedded page in its place, or WebKit's
// own error page).

#include "shell/gtk/gtk_backend.h"
#include "shell/zoom.h"

#include <cmath>

namespace vostrel::shell::gtk {

namespace {

// The buttons X11 and Wayland number 8 and 9 ("back" and "forward" on a
// mouse that has them).
constexpr guint back_button = 8;
constexpr guint forward_button = 9;

std::string asset_uri_of(std::string_view path)
{
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return std::string(asset_scheme) + "://" + std::string(asset_host) + "/" + std::string(path);
}

// WebKitGTK (libsoup 3) reports a failure to reach the server with GIO's
// own errors: G_IO_ERROR for the connection (refused, timed out,
// unreachable), G_RESOLVER_ERROR for the name.
LoadFailure load_failure_of(GError const* error)
{
    if (!error)
        return LoadFailure::Other;
    if (error->domain == G_RESOLVER_ERROR)
        return error->code == G_RESOLVER_ERROR_NOT_FOUND || error->code == G_RESOLVER_ERROR_TEMPORARY_FAILURE ? LoadFailure::Network
                                                                                                              : LoadFailure::Other;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_TIMED_OUT:
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_HOST_NOT_FOUND:
        case G_IO_ERROR_PROXY_FAILED:
            return LoadFailure::Network;
        default:
            return LoadFailure::Other;
        }
    }
    return LoadFailure::Other;
}

}

void add_other_accelerators(GtkWidget* item, NativeAction action, GtkAccelGroup* group)
{
    auto add = [&](guint keyval) { gtk_widget_add_accelerator(item, "activate", group, keyval, GDK_CONTROL_MASK, GtkAccelFlags(0)); };
    switch (action) {
    case NativeAction::ZoomIn:
        add(GDK_KEY_equal);
        add(GDK_KEY_KP_Add);
        return;
    case NativeAction::ZoomOut:
        add(GDK_KEY_KP_Subtract);
        return;
    case NativeAction::ActualSize:
        add(GDK_KEY_KP_0);
        return;
    default:
        return;
    }
}

void GtkBackendWindow::attach_page_controls()
{
    GtkWidget* view = GTK_WIDGET(m_webview.get());
    gtk_widget_add_events(view, GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    // Connected handlers run before the web view's own: what is taken here
    // never reaches the page.
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), this);
    g_signal_connect(m_webview.get(), "load-failed", G_CALLBACK(on_load_failed), this);
}

gboolean GtkBackendWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data)
{
    auto* self = static_cast<GtkBackendWindow*>(data);
    if (event->type != GDK_BUTTON_PRESS)
        return FALSE;
    if (event->button == back_button) {
        webkit_web_view_go_back(self->m_webview.get());
        return TRUE;
    }
    if (event->button == forward_button) {
        webkit_web_view_go_forward(self->m_webview.get());
        return TRUE;
    }
    return FALSE;
}

gboolean GtkBackendWindow::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data)
{
    auto* self = static_cast<GtkBackendWindow*>(data);
    if (!(event->state & GDK_CONTROL_MASK))
        return FALSE;
    int steps = 0;
    switch (event->direction) {
    case GDK_SCROLL_UP:
        steps = 1;
        break;
    case GDK_SCROLL_DOWN:
        steps = -1;
        break;
    case GDK_SCROLL_SMOOTH: {
        // A touchpad gives fractions of a wheel's notch: one step per
        // notch's worth, up (a negative delta) zooming in.
        gdouble dx = 0, dy = 0;
        gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy);
        self->m_zoom_scroll -= dy;
        steps = static_cast<int>(std::trunc(self->m_zoom_scroll));
        self->m_zoom_scroll -= steps;
        break;
    }
    default:
        // Sideways: no zoom, and no scrolling either while Control is held.
        return TRUE;
    }
    for (; steps > 0; --steps)
        self->zoom(NativeAction::ZoomIn);
    for (; steps < 0; ++steps)
        self->zoom(NativeAction::ZoomOut);
    return TRUE;
}

void GtkBackendWindow::zoom(NativeAction action)
{
    if (m_destroyed)
        return;
    WebKitWebView* view = m_webview.get();
    double level = webkit_web_view_get_zoom_level(view);
    if (action == NativeAction::ActualSize)
        level = 1.0;
    else if (action == NativeAction::ZoomIn)
        level = next_zoom_level(level, ZoomDirection::In);
    else if (action == NativeAction::ZoomOut)
        level = next_zoom_level(level, ZoomDirection::Out);
    webkit_web_view_set_zoom_level(view, level);
}

gboolean GtkBackendWindow::on_load_failed(WebKitWebView* view, WebKitLoadEvent, char const* uri, GError* error, gpointer data)
{
    auto* self = static_cast<GtkBackendWindow*>(data);
    if (!self->m_on_load_failed || !uri)
        return FALSE;
    // A load the navigation policy or the page stopped is no failure to
    // show: WebKit shows nothing for it either.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
        || g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return FALSE;
    auto failed = URL::parse(uri);
    if (!failed)
        return FALSE;
    auto page = self->m_on_load_failed(*failed, load_failure_of(error));
    if (!page || self->m_destroyed)
        return FALSE;
    // The embedded page comes from the asset table as every request for
    // the asset origin does; it is small, so here on the main thread.
    auto answer = self->m_backend.host().serve_asset("/" + page->path);
    if (answer.status != 200)
        return FALSE;
    // The page is the document of the asset origin (its base URI) and the
    // failed URI is its place in the history: "Reload" tries that again.
    auto base = asset_uri_of(page->path);
    webkit_web_view_load_alternate_html(view, answer.body.c_str(), uri, base.c_str());
    return TRUE;
}

Result<void> GtkBackendWindow::go_back()
{
    VOSTREL_TRY_VOID(require_alive());
    webkit_web_view_go_back(m_webview.get());
    return {};
}

Result<void> GtkBackendWindow::go_forward()
{
    VOSTREL_TRY_VOID(require_alive());
    webkit_web_view_go_forward(m_webview.get());
    return {};
}

Result<double> GtkBackendWindow::zoom_level()
{
    VOSTREL_TRY_VOID(require_alive());
    return webkit_web_view_get_zoom_level(m_webview.get());
}

Result<void> GtkBackendWindow::set_zoom_level(double level)
{
    VOSTREL_TRY_VOID(require_alive());
    webkit_web_view_set_zoom_level(m_webview.get(), level);
    return {};
}

}
