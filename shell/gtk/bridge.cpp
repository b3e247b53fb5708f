// The page-to-native bridge on WebKitGTK, the program's side.
//
// How a call gets here: WebKit loads the page bridge's web extension
// (shell/gtk/bridge/web_extension.cpp) into every web process. It defines
// `window.__VOSTREL_INVOKE__` in the main frame of every document and sends
// each call as a WebKit user message with a reply, together with the URL of
// the document that made it, read in the web process from that document at
// the moment of the call. The web view's own URI is not used for this: it
// changes as soon as a navigation starts, and a page that calls and then
// navigates at once would be judged by the page it goes to.
//
// Each message is checked for its shape here; the rest of its checking
// (reading, classifying, access) is the host's bridge (shell/bridge).

#include "shell/gtk/bridge/protocol.h"
#include "shell/gtk/gtk_backend.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vostrel::shell::gtk {

namespace protocol = bridge_protocol;

namespace {

Error shell_error(std::string message)
{
    return Error { ErrorKind::Shell, std::move(message) };
}

// A GVariant string must be UTF-8; anything else is mended, not dropped.
GCharHandle valid_text(std::string const& text)
{
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return GCharHandle(g_strndup(text.data(), text.size()));
    return GCharHandle(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

std::filesystem::path executable_folder()
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

bool has_state(GtkWindow* window, GdkWindowState state)
{
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk_window && (gdk_window_get_state(gdk_window) & state) != 0;
}

bool prefers_dark()
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return false;
    gboolean dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
    GCharHandle theme_name(theme);
    if (dark)
        return true;
    if (!theme_name)
        return false;
    GCharHandle lower(g_ascii_strdown(theme_name.get(), -1));
    return std::string_view(lower.get()).find("dark") != std::string_view::npos;
}

Monitor monitor_of(GdkMonitor* monitor)
{
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    return Monitor {
        .position = { area.x * scale, area.y * scale },
        .size = { static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale) },
        .scale_factor = static_cast<double>(scale),
        .work_area = {},
    };
}

}

std::string attach_page_bridge(WebKitWebContext* context)
{
    auto folder = executable_folder() / protocol::extension_folder;
    std::error_code error;
    if (!std::filesystem::is_regular_file(folder / protocol::extension_file, error)) {
        std::fprintf(stderr, "page bridge unavailable: %s is missing\n", (folder / protocol::extension_file).c_str());
        std::fflush(stderr);
        return {};
    }
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    return folder.string();
}

void GtkBackendWindow::attach_bridge()
{
    g_signal_connect(m_webview.get(), "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(m_webview.get(), "load-changed", G_CALLBACK(on_load_changed), this);
}

gboolean GtkBackendWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data)
{
    if (g_strcmp0(webkit_user_message_get_name(message), protocol::call_message) != 0)
        return FALSE;
    auto* self = static_cast<GtkBackendWindow*>(data);
    // Our own reference until the reply is sent; the message may be
    // floating, so the reference is added, not sunk.
    auto held = GObjectPtr<WebKitUserMessage>::adopt(WEBKIT_USER_MESSAGE(g_object_ref(message)));
    PageReply reply([held](PageAnswer answer) {
        struct Sending {
            GObjectPtr<WebKitUserMessage> message;
            PageAnswer answer;
        };
        // WebKit objects live on the main thread: an answer made elsewhere
        // is handed there (at once when this is the main thread).
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer pointer) -> gboolean {
                auto* sending = static_cast<Sending*>(pointer);
                auto text = valid_text(sending->answer.text);
                GVariant* parameters = g_variant_new(protocol::answer_format, sending->answer.ok ? TRUE : FALSE, text.get());
                webkit_user_message_send_reply(sending->message.get(), webkit_user_message_new(protocol::answer_message, parameters));
                return G_SOURCE_REMOVE;
            },
            new Sending { held, std::move(answer) }, [](gpointer pointer) { delete static_cast<Sending*>(pointer); });
    });

    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::call_format))) {
        reply.answer(PageAnswer::error("invalid bridge message: not a call"));
        return TRUE;
    }
    guint64 document = 0;
    char const* origin = nullptr;
    char const* text = nullptr;
    g_variant_get(parameters, "(t&s&s)", &document, &origin, &text);
    PageMessage page_message { document, origin ? origin : "", text ? text : "" };
    self->m_backend.host().on_page_message(self->m_label, std::move(page_message), std::move(reply));
    return TRUE;
}

void GtkBackendWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<GtkBackendWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED)
        self->m_backend.host().on_page_replaced(self->m_label);
}

void GtkBackendWindow::send_to_page(PageEvent event)
{
    if (m_destroyed)
        return;
    auto text = valid_text(event.json);
    GVariant* parameters = g_variant_new(protocol::event_format, static_cast<guint64>(event.document), static_cast<guint64>(event.callback), text.get());
    webkit_web_view_send_message_to_page(m_webview.get(), webkit_user_message_new(protocol::event_message, parameters), nullptr, nullptr, nullptr);
}

Result<WindowSnapshot> GtkBackendWindow::snapshot()
{
    VOSTREL_TRY_VOID(require_alive());
    GtkWindow* window = m_window.get();
    int s = scale();
    WindowSnapshot snapshot;
    char const* title = gtk_window_get_title(window);
    snapshot.title = title ? title : "";
    snapshot.scale_factor = static_cast<double>(s);

    gint x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    snapshot.outer_position = { x * s, y * s };
    gtk_window_get_size(window, &width, &height);
    snapshot.inner_size = { static_cast<std::uint32_t>(std::max(0, width * s)), static_cast<std::uint32_t>(std::max(0, height * s)) };
    snapshot.inner_position = snapshot.outer_position;
    snapshot.outer_size = snapshot.inner_size;
    if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window))) {
        gint origin_x = 0, origin_y = 0;
        gdk_window_get_origin(gdk_window, &origin_x, &origin_y);
        snapshot.inner_position = { origin_x * s, origin_y * s };
        GdkRectangle frame {};
        gdk_window_get_frame_extents(gdk_window, &frame);
        snapshot.outer_size = { static_cast<std::uint32_t>(std::max(0, frame.width * s)), static_cast<std::uint32_t>(std::max(0, frame.height * s)) };
    }

    snapshot.focused = gtk_window_is_active(window);
    snapshot.maximized = gtk_window_is_maximized(window);
    snapshot.minimized = has_state(window, GDK_WINDOW_STATE_ICONIFIED);
    snapshot.fullscreen = has_state(window, GDK_WINDOW_STATE_FULLSCREEN);
    snapshot.always_on_top = has_state(window, GDK_WINDOW_STATE_ABOVE);
    snapshot.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    snapshot.decorated = gtk_window_get_decorated(window);
    snapshot.resizable = gtk_window_get_resizable(window);
    // GTK 3 has no hints of their own for these: a window that can be
    // resized can be maximised, and an ordinary window minimised.
    snapshot.maximizable = snapshot.resizable;
    snapshot.minimizable = gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_NORMAL;
    snapshot.closable = gtk_window_get_deletable(window);
    snapshot.enabled = gtk_widget_get_sensitive(GTK_WIDGET(window));
    snapshot.focusable = gtk_window_get_accept_focus(window);
    snapshot.skip_taskbar = gtk_window_get_skip_taskbar_hint(window);
    snapshot.theme = prefers_dark() ? "dark" : "light";

    GtkWidget* webview = GTK_WIDGET(m_webview.get());
    gint webview_x = 0, webview_y = 0;
    if (gtk_widget_translate_coordinates(webview, GTK_WIDGET(window), 0, 0, &webview_x, &webview_y))
        snapshot.webview_position = { webview_x * s, webview_y * s };
    snapshot.webview_size = { static_cast<std::uint32_t>(std::max(0, gtk_widget_get_allocated_width(webview) * s)),
        static_cast<std::uint32_t>(std::max(0, gtk_widget_get_allocated_height(webview) * s)) };
    return snapshot;
}

Result<void> GtkBackendWindow::toggle_maximize()
{
    VOSTREL_TRY_VOID(require_alive());
    // As a title bar's button would: only a window that can be resized.
    if (!gtk_window_get_resizable(m_window.get()))
        return {};
    if (gtk_window_is_maximized(m_window.get()))
        gtk_window_unmaximize(m_window.get());
    else
        gtk_window_maximize(m_window.get());
    return {};
}

Result<void> GtkBackendWindow::toggle_devtools()
{
    VOSTREL_TRY_VOID(require_alive());
    WebKitSettings* settings = webkit_web_view_get_settings(m_webview.get());
    if (!webkit_settings_get_enable_developer_extras(settings))
        return shell_error("the developer tools are not enabled");
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(m_webview.get());
    if (webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
    return {};
}

std::optional<PhysicalPosition> GtkBackend::cursor_position()
{
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return std::nullopt;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return PhysicalPosition { x * scale, y * scale };
}

std::optional<Monitor> GtkBackend::primary_monitor()
{
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor)
        return std::nullopt;
    return monitor_of(monitor);
}

std::optional<std::string> GtkBackend::user_directory(std::string_view name)
{
    auto text = [](char const* path) -> std::optional<std::string> {
        if (!path || !*path)
            return std::nullopt;
        return std::string(path);
    };
    if (name == "home")
        return text(g_get_home_dir());
    if (name == "config")
        return text(g_get_user_config_dir());
    if (name == "data")
        return text(g_get_user_data_dir());
    if (name == "cache")
        return text(g_get_user_cache_dir());
    if (name == "runtime")
        return text(g_get_user_runtime_dir());
    if (name == "temp")
        return text(g_get_tmp_dir());
    if (name == "fonts") {
        GCharHandle fonts(g_build_filename(g_get_user_data_dir(), "fonts", nullptr));
        return text(fonts.get());
    }
    if (name == "executable") {
        auto folder = executable_folder();
        return folder.empty() ? std::nullopt : std::optional<std::string>(folder.string());
    }
    struct Special {
        std::string_view name;
        GUserDirectory directory;
    };
    static constexpr Special specials[] = {
        { "desktop", G_USER_DIRECTORY_DESKTOP },
        { "documents", G_USER_DIRECTORY_DOCUMENTS },
        { "downloads", G_USER_DIRECTORY_DOWNLOAD },
        { "music", G_USER_DIRECTORY_MUSIC },
        { "pictures", G_USER_DIRECTORY_PICTURES },
        { "public", G_USER_DIRECTORY_PUBLIC_SHARE },
        { "templates", G_USER_DIRECTORY_TEMPLATES },
        { "videos", G_USER_DIRECTORY_VIDEOS },
    };
    for (auto const& special : specials) {
        if (special.name == name)
            return text(g_get_user_special_dir(special.directory));
    }
    return std::nullopt;
}

}
