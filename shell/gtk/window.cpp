#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/page_policy.h"
#include "shell/gtk/webkit_compat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vostrel::shell::gtk {

namespace {

Error shell_error(std::string message)
{
    return Error { ErrorKind::Shell, std::move(message) };
}

std::string asset_uri(std::string_view path)
{
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return std::string(asset_scheme) + "://" + std::string(asset_host) + "/" + std::string(path);
}

int logical(double value)
{
    return std::max(1, static_cast<int>(std::lround(value)));
}

void set_icon(GtkWindow* window, Icon const& icon)
{
    if (icon.empty() || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4)
        return;
    // g_bytes_new copies the pixels; the pixbuf holds its own reference.
    Handle<GBytes*, g_bytes_unref> bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(icon.width), static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
    gtk_window_set_icon(window, pixbuf.get());
}

}

GtkBackendWindow::GtkBackendWindow(GtkBackend& backend, WindowAttributes const& attributes, WebKitWebContext* context)
    : m_backend(backend)
    , m_label(attributes.label)
    , m_on_navigation(attributes.on_navigation)
    , m_on_new_window(attributes.on_new_window)
    , m_on_load_failed(attributes.on_load_failed)
{
    // GTK keeps toplevels in its own list; this is a second reference.
    m_window = GObjectPtr<GtkWindow>::add_ref(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    GtkWindow* window = m_window.get();
    gtk_window_set_title(window, attributes.title.c_str());
    // The size and the minimum size (size hints) are set once the menu bar
    // is in place, below: they are the web view's, and the bar adds to them.
    m_min_inner_size = attributes.min_inner_size;
    set_icon(window, backend.context().default_window_icon);

    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    if (attributes.user_agent)
        webkit_settings_set_user_agent(settings.get(), attributes.user_agent->c_str());
    compat::configure_settings(settings.get());

    auto scripts = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    for (auto const& source : attributes.main_frame_init_scripts) {
        Handle<WebKitUserScript*, webkit_user_script_unref> script(webkit_user_script_new(source.c_str(),
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(scripts.get(), script.get());
    }

    // A new web view is floating; add_ref sinks it, the box adds its own.
    m_webview = GObjectPtr<WebKitWebView>::add_ref(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", context,
        "settings", settings.get(),
        "user-content-manager", scripts.get(),
        nullptr)));

    // A vertical box, so that a menu bar can go above the web view.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(m_webview.get()), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    m_box = box;
    render_menu_bar(backend.menu_of(m_label));
    gtk_window_set_default_size(window, logical(attributes.inner_size.width), logical(attributes.inner_size.height) + menu_bar_height());

    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), this);
    gtk_widget_add_events(GTK_WIDGET(window), GDK_PROPERTY_CHANGE_MASK);
    g_signal_connect(window, "property-notify-event", G_CALLBACK(on_property), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_webview.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_webview.get(), "create", G_CALLBACK(on_create), this);
    filter_context_menus(m_webview.get());
    show_script_dialogs(m_webview.get());
    answer_permission_requests(m_webview.get(), context, attributes.notification_origins);
    attach_bridge();
    // What the page may start on the desktop (page_policy.h).
    m_page_policy = std::make_unique<PagePolicy>(window, m_webview.get(), context);
    attach_page_controls();
    attach_web_process_watch();
    attach_file_drop();

    std::string uri = std::visit(
        [](auto const& content) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(content)>, AssetPath>)
                return asset_uri(content.path);
            else
                return content.href();
        },
        attributes.content);
    m_page_policy->program_loads(uri);
    m_start_uri = uri;
    webkit_web_view_load_uri(m_webview.get(), uri.c_str());
}

GtkBackendWindow::~GtkBackendWindow()
{
    // Waiters still here belong to a loop that has ended: dropped.
    remove_sources();
    detach_file_drop();
    if (!m_destroyed) {
        g_signal_handlers_disconnect_by_data(m_window.get(), this);
        g_signal_handlers_disconnect_by_data(m_webview.get(), this);
    }
}

Result<void> GtkBackendWindow::require_alive() const
{
    if (m_destroyed)
        return shell_error("the window \"" + m_label + "\" no longer exists");
    return {};
}

int GtkBackendWindow::scale() const
{
    return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(m_window.get())));
}

gboolean GtkBackendWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data)
{
    auto* self = static_cast<GtkBackendWindow*>(data);
    // The event carries the client area's size; the frame's corner (the
    // outer position) is asked for when the batch is reported.
    self->m_configured_width = event->width;
    self->m_configured_height = event->height;
    self->schedule_report();
    return FALSE;
}

gboolean GtkBackendWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    auto* self = static_cast<GtkBackendWindow*>(data);
    if (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED)
        self->m_awaiting_maximize = false;
    if (self->m_awaiting_fullscreen && bool(event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) == *self->m_awaiting_fullscreen)
        self->m_awaiting_fullscreen.reset();
    self->schedule_report();
    return FALSE;
}

gboolean GtkBackendWindow::on_map(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* self = static_cast<GtkBackendWindow*>(data);
    self->m_awaiting_map = false;
    self->schedule_report();
    return FALSE;
}

gboolean GtkBackendWindow::on_property(GtkWidget*, GdkEventProperty* event, gpointer data)
{
    // The frame's size comes in a property of its own, after the move.
    static GdkAtom const frame_extents = gdk_atom_intern_static_string("_NET_FRAME_EXTENTS");
    if (event->atom == frame_extents)
        static_cast<GtkBackendWindow*>(data)->schedule_report();
    return FALSE;
}

void GtkBackendWindow::schedule_report()
{
    // A window manager changes a window in steps, each with events of its
    // own (the client window moved, the frame's extents, the state); in
    // between, the frame's corner GTK computes is wrong. The geometry is
    // reported once the window has been still for a moment.
    if (m_report_source)
        g_source_remove(m_report_source);
    m_report_source = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkBackendWindow*>(data);
            self->m_report_source = 0;
            self->report_geometry();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkBackendWindow::report_geometry()
{
    if (m_destroyed)
        return;
    int s = scale();
    // With the default (north-west) gravity this is the frame's outer
    // top-left corner on the root window, as the window manager placed it.
    gint x = 0, y = 0;
    gtk_window_get_position(m_window.get(), &x, &y);
    if (m_awaiting_position && *m_awaiting_position == std::pair { x, y })
        m_awaiting_position.reset();
    if (m_awaiting_size && *m_awaiting_size == std::pair { m_configured_width, m_configured_height })
        m_awaiting_size.reset();

    // A window that was never configured has no geometry to report yet.
    if (m_configured_width >= 0) {
        PhysicalPosition position { x * s, y * s };
        // The inner size is the web view's: the menu bar is not part of it.
        PhysicalSize size { static_cast<std::uint32_t>(std::max(0, m_configured_width * s)),
            static_cast<std::uint32_t>(std::max(0, (m_configured_height - menu_bar_height()) * s)) };
        std::string label = m_label;
        BackendHost& host = m_backend.host();
        bool moved = position != m_last_position;
        bool resized = size != m_last_size;
        m_last_position = position;
        m_last_size = size;
        // The host may end the window while it hears of the move.
        if (moved)
            host.on_window_event(label, WindowMoved { position });
        if (resized && !m_destroyed)
            host.on_window_event(label, WindowResized { size });
    }
    if (!m_destroyed)
        check_settled();
}

bool GtkBackendWindow::awaiting_answers() const
{
    return m_awaiting_map || m_awaiting_position || m_awaiting_size || m_awaiting_maximize || m_awaiting_fullscreen;
}

void GtkBackendWindow::after_geometry_events(std::function<void()> done)
{
    m_geometry_waiters.push_back(std::move(done));
    // A window manager may ignore a request or answer it with something
    // else (a position kept on screen, a size it limits): the waiters are
    // released after two seconds whatever came.
    if (!m_deadline_source) {
        m_deadline_source = g_timeout_add(
            2000,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<GtkBackendWindow*>(data);
                self->m_deadline_source = 0;
                self->release_waiters();
                return G_SOURCE_REMOVE;
            },
            this);
    }
    check_settled();
}

void GtkBackendWindow::check_settled()
{
    if (m_geometry_waiters.empty())
        return;
    // Once every request is answered, the window manager may still send a
    // configure event or two (a frame added, a state applied after the
    // map): the waiters go once the window has been quiet for a moment.
    if (m_quiet_source) {
        g_source_remove(m_quiet_source);
        m_quiet_source = 0;
    }
    if (awaiting_answers())
        return;
    m_quiet_source = g_timeout_add(
        150,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkBackendWindow*>(data);
            self->m_quiet_source = 0;
            self->release_waiters();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkBackendWindow::release_waiters()
{
    if (m_quiet_source) {
        g_source_remove(m_quiet_source);
        m_quiet_source = 0;
    }
    if (m_deadline_source) {
        g_source_remove(m_deadline_source);
        m_deadline_source = 0;
    }
    auto waiters = std::move(m_geometry_waiters);
    m_geometry_waiters.clear();
    for (auto& done : waiters)
        done();
}

void GtkBackendWindow::remove_sources()
{
    for (guint* source : { &m_report_source, &m_quiet_source, &m_deadline_source }) {
        if (*source) {
            g_source_remove(*source);
            *source = 0;
        }
    }
}

gboolean GtkBackendWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* self = static_cast<GtkBackendWindow*>(data);
    self->m_backend.host().on_window_event(self->m_label, WindowCloseRequested {});
    // Nothing keeps a window open: the close goes on to "destroy".
    return FALSE;
}

void GtkBackendWindow::on_destroy(GtkWidget*, gpointer data)
{
    auto* self = static_cast<GtkBackendWindow*>(data);
    self->m_destroyed = true;
    g_signal_handlers_disconnect_by_data(self->m_window.get(), self);
    g_signal_handlers_disconnect_by_data(self->m_webview.get(), self);
    // No more geometry comes: whoever waits for it goes on now.
    self->remove_sources();
    self->release_waiters();
    if (self->m_popup) {
        gtk_widget_destroy(GTK_WIDGET(self->m_popup.get()));
        self->m_popup.reset();
    }
    std::string label = self->m_label;
    GtkBackend& backend = self->m_backend;
    // Forgotten first, so that the host no longer finds the window while it
    // hears of its end; the object itself goes on the next loop turn.
    backend.forget_window(*self);
    backend.host().on_window_event(label, WindowDestroyed {});
}

gboolean GtkBackendWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* self = static_cast<GtkBackendWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE; // responses (downloads among them) keep WebKit's handling
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    PagePolicy::Deciding deciding(*self->m_page_policy, action);

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Ignoring the action means WebKit never emits "create" for it.
        self->ask_new_window(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // Every navigation of this web view comes here, in the top-level page
    // and in frames alike, and each step of a server redirect comes again
    // (webkit_navigation_action_is_redirect), before its request is sent;
    // see webkit_compat.cpp for what was checked.
    if (decide_navigation(self->m_on_navigation, uri ? uri : ""))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* GtkBackendWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    // Requests that skip the new-window policy (window.open from a script)
    // end here; no second web view is ever made.
    auto* self = static_cast<GtkBackendWindow*>(data);
    PagePolicy::Deciding deciding(*self->m_page_policy, action);
    self->ask_new_window(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
}

void GtkBackendWindow::ask_new_window(char const* uri)
{
    // The features a page asked for are not known before a web view exists;
    // the hook gets none.
    decide_new_window(m_on_new_window, uri ? uri : "", WindowFeatures {});
}

Result<void> GtkBackendWindow::show()
{
    VOSTREL_TRY_VOID(require_alive());
    if (!gtk_widget_get_mapped(GTK_WIDGET(m_window.get())))
        m_awaiting_map = true;
    gtk_widget_show_all(GTK_WIDGET(m_window.get()));
    return {};
}

Result<void> GtkBackendWindow::hide()
{
    VOSTREL_TRY_VOID(require_alive());
    gtk_widget_hide(GTK_WIDGET(m_window.get()));
    return {};
}

Result<void> GtkBackendWindow::set_focus()
{
    VOSTREL_TRY_VOID(require_alive());
    // Presenting shows a hidden window too.
    if (!gtk_widget_get_mapped(GTK_WIDGET(m_window.get())))
        m_awaiting_map = true;
    gtk_window_present(m_window.get());
    return {};
}

Result<void> GtkBackendWindow::unminimize()
{
    VOSTREL_TRY_VOID(require_alive());
    gtk_window_deiconify(m_window.get());
    return {};
}

Result<void> GtkBackendWindow::maximize()
{
    VOSTREL_TRY_VOID(require_alive());
    // Before the map the window is simply mapped maximized.
    if (gtk_widget_get_mapped(GTK_WIDGET(m_window.get())) && !gtk_window_is_maximized(m_window.get()))
        m_awaiting_maximize = true;
    gtk_window_maximize(m_window.get());
    return {};
}

Result<void> GtkBackendWindow::set_decorations(bool decorated)
{
    VOSTREL_TRY_VOID(require_alive());
    gtk_window_set_decorated(m_window.get(), decorated);
    return {};
}

Result<void> GtkBackendWindow::set_fullscreen(bool fullscreen)
{
    VOSTREL_TRY_VOID(require_alive());
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(m_window.get()));
    if (gtk_widget_get_mapped(GTK_WIDGET(m_window.get())) && gdk_window
        && bool(gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) != fullscreen)
        m_awaiting_fullscreen = fullscreen;
    if (fullscreen)
        gtk_window_fullscreen(m_window.get());
    else
        gtk_window_unfullscreen(m_window.get());
    return {};
}

Result<void> GtkBackendWindow::set_outer_position(PhysicalPosition position)
{
    VOSTREL_TRY_VOID(require_alive());
    int s = scale();
    int x = position.x / s, y = position.y / s;
    if (gtk_widget_get_mapped(GTK_WIDGET(m_window.get()))) {
        gint now_x = 0, now_y = 0;
        gtk_window_get_position(m_window.get(), &now_x, &now_y);
        if (std::pair { now_x, now_y } != std::pair { x, y })
            m_awaiting_position = std::pair { x, y };
    }
    gtk_window_move(m_window.get(), x, y);
    return {};
}

Result<void> GtkBackendWindow::set_inner_size(PhysicalSize size)
{
    VOSTREL_TRY_VOID(require_alive());
    int s = scale();
    // X11 window sizes are 16-bit numbers; a saved size beyond them would
    // wrap around. The window is the web view and the menu bar above it.
    constexpr std::uint32_t largest = 32767;
    int width = static_cast<int>(std::clamp<std::uint32_t>(size.width / s, 1, largest));
    int height = static_cast<int>(std::clamp<std::uint32_t>(size.height / s, 1, largest)) + menu_bar_height();
    if (gtk_widget_get_mapped(GTK_WIDGET(m_window.get()))) {
        // The window manager stops at the minimum size.
        auto [min_width, min_height] = minimum_window_size();
        std::pair expected { std::max(width, min_width), std::max(height, min_height) };
        if (expected != std::pair { m_configured_width, m_configured_height })
            m_awaiting_size = expected;
    }
    gtk_window_resize(m_window.get(), width, height);
    return {};
}

Result<PhysicalSize> GtkBackendWindow::inner_size()
{
    VOSTREL_TRY_VOID(require_alive());
    int s = scale();
    gint width = 0, height = 0;
    gtk_window_get_size(m_window.get(), &width, &height);
    height -= menu_bar_height();
    return PhysicalSize { static_cast<std::uint32_t>(std::max(0, width * s)), static_cast<std::uint32_t>(std::max(0, height * s)) };
}

Result<PhysicalPosition> GtkBackendWindow::outer_position()
{
    VOSTREL_TRY_VOID(require_alive());
    int s = scale();
    gint x = 0, y = 0;
    gtk_window_get_position(m_window.get(), &x, &y);
    return PhysicalPosition { x * s, y * s };
}

Result<double> GtkBackendWindow::scale_factor()
{
    VOSTREL_TRY_VOID(require_alive());
    return static_cast<double>(scale());
}

Result<bool> GtkBackendWindow::is_maximized()
{
    VOSTREL_TRY_VOID(require_alive());
    return static_cast<bool>(gtk_window_is_maximized(m_window.get()));
}

namespace {

bool has_state(GtkWindow* window, GdkWindowState state)
{
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk_window && (gdk_window_get_state(gdk_window) & state) != 0;
}

}

Result<bool> GtkBackendWindow::is_minimized()
{
    VOSTREL_TRY_VOID(require_alive());
    return has_state(m_window.get(), GDK_WINDOW_STATE_ICONIFIED);
}

Result<bool> GtkBackendWindow::is_visible()
{
    VOSTREL_TRY_VOID(require_alive());
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(m_window.get())));
}

Result<bool> GtkBackendWindow::is_decorated()
{
    VOSTREL_TRY_VOID(require_alive());
    return static_cast<bool>(gtk_window_get_decorated(m_window.get()));
}

Result<bool> GtkBackendWindow::is_resizable()
{
    VOSTREL_TRY_VOID(require_alive());
    return static_cast<bool>(gtk_window_get_resizable(m_window.get()));
}

Result<bool> GtkBackendWindow::is_fullscreen()
{
    VOSTREL_TRY_VOID(require_alive());
    return has_state(m_window.get(), GDK_WINDOW_STATE_FULLSCREEN);
}

Result<std::string> GtkBackendWindow::title()
{
    VOSTREL_TRY_VOID(require_alive());
    char const* text = gtk_window_get_title(m_window.get());
    return std::string(text ? text : "");
}

Result<void> GtkBackendWindow::navigate(URL const& url)
{
    VOSTREL_TRY_VOID(require_alive());
    m_page_policy->program_loads(url.href());
    webkit_web_view_load_uri(m_webview.get(), url.href().c_str());
    return {};
}

Result<void> GtkBackendWindow::reload()
{
    VOSTREL_TRY_VOID(require_alive());
    if (char const* uri = webkit_web_view_get_uri(m_webview.get()))
        m_page_policy->program_loads(uri);
    webkit_web_view_reload(m_webview.get());
    return {};
}

Result<std::string> GtkBackendWindow::current_url()
{
    VOSTREL_TRY_VOID(require_alive());
    char const* uri = webkit_web_view_get_uri(m_webview.get());
    return std::string(uri ? uri : "");
}

}
