#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/webkit_compat.h"

#include <cstdio>
#include <unistd.h>

namespace vostrel::shell::gtk {

namespace {

Error shell_error(std::string message)
{
    return Error { ErrorKind::Shell, std::move(message) };
}

// Where WebKit keeps the user's cookies, local storage and cache: the XDG
// data and cache directories, under the application identifier, so that a
// sign-in survives a restart and two programs never share a store.
GObjectPtr<WebKitWebsiteDataManager> make_data_manager(std::string const& identifier)
{
    GCharHandle data_dir(g_build_filename(g_get_user_data_dir(), identifier.c_str(), "webkit", nullptr));
    GCharHandle cache_dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), "webkit", nullptr));
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER,
        "base-data-directory", data_dir.get(),
        "base-cache-directory", cache_dir.get(),
        nullptr)));
    // The cookie store is named explicitly, so that cookies are kept on disk
    // beside the rest of the data.
    g_mkdir_with_parents(data_dir.get(), 0700);
    GCharHandle cookie_file(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
        cookie_file.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return manager;
}

// The display GTK tried to open, for the message when it could not:
// gdk_get_display_arg_name() knows only a --display option, so without one
// the name comes from the environment GDK read it from.
std::string display_name_tried()
{
    for (char const* name : { gdk_get_display_arg_name(), g_getenv("DISPLAY"), g_getenv("WAYLAND_DISPLAY") }) {
        if (name && *name)
            return name;
    }
    return "(DISPLAY is not set)";
}

}

// Windows still open are left to GTK: each window object disconnects its
// handlers as it goes, so nothing is reported to a host that may be gone.
GtkBackend::~GtkBackend() = default;

Result<void> GtkBackend::create_event_loop(Context const& context, BackendHost& host, int argc, char** argv)
{
    m_context = &context;
    m_host = &host;
    m_main_thread = std::this_thread::get_id();

    compat::prepare_environment();
    // The window's class (WM_CLASS, both parts) is the application
    // identifier, as the desktop entry's StartupWMClass says, so that panels
    // group the window under the program's entry and icon.
    g_set_prgname(context.config.identifier.c_str());

    // gtk_init_check takes GTK's own options (--display, ...) out of the
    // vector; the rest (the launch links) goes to g_application_run.
    std::vector<char*> gtk_argv(argv, argv + argc);
    gtk_argv.push_back(nullptr);
    int gtk_argc = argc;
    char** gtk_argv_data = gtk_argv.data();
    if (!gtk_init_check(&gtk_argc, &gtk_argv_data))
        return shell_error("cannot open display " + display_name_tried());
    gdk_set_program_class(context.config.identifier.c_str());
    m_arguments.assign(gtk_argv_data, gtk_argv_data + gtk_argc);
    for (auto& argument : m_arguments)
        m_argv.push_back(argument.data());
    m_argv.push_back(nullptr);

    auto const& identifier = context.config.identifier;
    if (!g_application_id_is_valid(identifier.c_str()))
        return shell_error("invalid application identifier \"" + identifier + "\"");
    g_set_application_name(context.config.display_name.c_str());

    auto flags = G_APPLICATION_HANDLES_OPEN;
    // Single instance needs the session bus; without one the program still
    // runs, on its own.
    GErrorHandle bus_error;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out()));
    if (!bus)
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);

    m_application = GObjectPtr<GtkApplication>::adopt(gtk_application_new(identifier.c_str(), flags));
    g_signal_connect(m_application.get(), "open", G_CALLBACK(on_open), this);
    g_signal_connect(m_application.get(), "activate", G_CALLBACK(on_activate), this);

    GErrorHandle error;
    if (!g_application_register(G_APPLICATION(m_application.get()), nullptr, error.out()))
        return shell_error(std::string("cannot register the application: ") + error->message);

    if (g_application_get_is_remote(G_APPLICATION(m_application.get()))) {
        // Another instance runs: g_application_run hands our links to it
        // (its "open" signal, or "activate" without links) and returns. This
        // process has done nothing of its own yet, so it ends here.
        int status = g_application_run(G_APPLICATION(m_application.get()), static_cast<int>(m_arguments.size()), m_argv.data());
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
    // The primary instance: bwrap's check runs while the program starts.
    start_sandbox_check(bus ? SessionBus::Reachable : SessionBus::Unreachable);
    return {};
}

void GtkBackend::run()
{
    // The application stays up until `quit`, also before its first window
    // exists and between windows.
    g_application_hold(G_APPLICATION(m_application.get()));
    // g_application_run delivers the launch links ("open") first, then the
    // loop runs and the host hears that it is ready.
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkBackend*>(data);
            self->m_ready = true;
            self->m_host->on_ready();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    int status = g_application_run(G_APPLICATION(m_application.get()), static_cast<int>(m_arguments.size()), m_argv.data());
    if (status != 0 && !m_ready) {
        // The loop never ran: GApplication gave up before it (and said why
        // on standard error). Ending with its status keeps that failure
        // from passing for a normal quit. (Unknown options never get here:
        // the process entry refuses them before the shell starts.)
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
}

void GtkBackend::quit()
{
    if (m_application)
        g_application_quit(G_APPLICATION(m_application.get()));
}

void GtkBackend::dispatch(std::function<void()> task)
{
    // Always queued, also on the main thread, so a task never runs inside
    // its caller.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool GtkBackend::is_main_thread() const
{
    return std::this_thread::get_id() == m_main_thread;
}

void GtkBackend::on_open(GApplication*, GFile** files, gint count, gchar const*, gpointer self)
{
    std::vector<std::string> urls;
    for (gint i = 0; i < count; ++i) {
        GCharHandle uri(g_file_get_uri(files[i]));
        if (uri)
            urls.emplace_back(uri.get());
    }
    static_cast<GtkBackend*>(self)->m_host->on_open_urls(std::move(urls));
}

void GtkBackend::on_activate(GApplication*, gpointer self)
{
    // A second launch without links: bring the open windows forward, as a
    // desktop user expects. The first launch activates before any window
    // exists, so this does nothing then.
    for (auto& [label, window] : static_cast<GtkBackend*>(self)->m_windows)
        gtk_window_present(window->gtk_window());
}

Result<WebKitWebContext*> GtkBackend::web_context()
{
    if (m_web_context)
        return m_web_context.get();
    auto manager = make_data_manager(m_context->config.identifier);
    m_web_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    if (!m_web_context)
        return shell_error("cannot create the web context");
    compat::configure_web_context(m_web_context.get());
    register_asset_scheme(m_web_context.get(), *m_host);
    check_spelling(m_web_context.get());
    enable_web_sandbox(m_web_context.get(), attach_page_bridge(m_web_context.get()));
    return m_web_context.get();
}

Result<BackendWindow*> GtkBackend::create_window(WindowAttributes const& attributes)
{
    if (m_windows.contains(attributes.label))
        return shell_error("a window labelled \"" + attributes.label + "\" already exists");
    auto context = web_context();
    if (!context.ok())
        return context.release_error();
    auto window = std::make_unique<GtkBackendWindow>(*this, attributes, context.value());
    gtk_window_set_application(window->gtk_window(), m_application.get());
    auto* pointer = window.get();
    m_windows.emplace(attributes.label, std::move(window));
    // Hidden: the core shows it once the saved state is applied.
    return static_cast<BackendWindow*>(pointer);
}

BackendWindow* GtkBackend::window(std::string const& label)
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

void GtkBackend::forget_window(GtkBackendWindow& window)
{
    auto it = m_windows.find(window.label());
    if (it == m_windows.end() || it->second.get() != &window)
        return;
    // The window object is still running its destroy handler: keep it
    // alive until the main loop comes round again.
    auto* leaving = it->second.release();
    m_windows.erase(it);
    m_window_menus.erase(window.label());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            delete static_cast<GtkBackendWindow*>(data);
            return G_SOURCE_REMOVE;
        },
        leaving, nullptr);
}

void GtkBackend::shutdown()
{
    // GApplication gives its bus name up only when it is finalised, and the
    // windows still hold it. A restarted program must become the primary
    // instance, not hand its links to this one: release the name now.
    if (!m_application)
        return;
    GApplication* application = G_APPLICATION(m_application.get());
    // After g_application_run returned the application is no longer
    // registered: it gave its name up itself (and asking for its
    // connection then is a GLib critical on standard error).
    if (!g_application_get_is_registered(application))
        return;
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    if (!bus || g_application_get_is_remote(application))
        return;
    GErrorHandle error;
    Handle<GVariant*, g_variant_unref> reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", g_application_get_application_id(application)),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
}

std::vector<Monitor> GtkBackend::monitors()
{
    std::vector<Monitor> result;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return result;
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        // Without panels and docks, as the window manager tells
        // (_NET_WORKAREA); the whole monitor when it does not.
        GdkRectangle work;
        gdk_monitor_get_workarea(monitor, &work);
        int scale = gdk_monitor_get_scale_factor(monitor);
        result.push_back(Monitor {
            .position = { area.x * scale, area.y * scale },
            .size = { static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale) },
            .scale_factor = static_cast<double>(scale),
            .work_area = { { work.x * scale, work.y * scale },
                { static_cast<std::uint32_t>(work.width * scale), static_cast<std::uint32_t>(work.height * scale) } },
        });
    }
    return result;
}

}

namespace vostrel::shell {

std::unique_ptr<Backend> make_backend()
{
    return std::make_unique<gtk::GtkBackend>();
}

// Linked in directly, the backend lets GApplication find a running
// instance when it registers (create_event_loop).
bool hand_over_to_running_instance(Context const&, int, char**)
{
    return false;
}

}
