// The GTK backend, loaded only by the instance that will show windows.
//
// A second launch of the program (the desktop handing it a link while it
// runs) only has to tell the running instance; loading GTK, WebKit and
// JavaScriptCore for that would cost more than everything else it does. So
// the program links this loader: it asks the session bus whether the
// application's name has an owner, and if it has, hands the launch
// arguments to that instance the way GApplication does (org.gtk.Application
// Open, or Activate without links) using GIO alone. Only the first instance
// loads the GTK backend, from the module libvostrel-shell-gtk.so beside the
// executable (found through the executable's run path: the build tree, or
// $ORIGIN in an installed bundle).
//
// Two launches at the same moment can both find no owner; the GTK backend's
// GApplication registration then still makes the later one hand over.

#include "shell/backend.h"

#include <gio/gio.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace vostrel::shell {

namespace {

constexpr char const* module_name = "libvostrel-shell-gtk.so";

// What the builder gets when the module cannot be loaded: the building of
// the application then fails with the loader's reason.
class UnloadableBackend final : public Backend {
public:
    explicit UnloadableBackend(std::string problem)
        : m_problem(std::move(problem))
    {
    }
    Result<void> create_event_loop(Context const&, BackendHost&, int, char**) override
    {
        return Error { ErrorKind::Shell, "cannot load the window system backend: " + m_problem };
    }
    void run() override { }
    void quit() override { }
    void dispatch(std::function<void()>) override { }
    bool is_main_thread() const override { return true; }
    Result<BackendWindow*> create_window(WindowAttributes const&) override
    {
        return Error { ErrorKind::Shell, "no window system backend" };
    }
    BackendWindow* window(std::string const&) override { return nullptr; }
    std::vector<Monitor> monitors() override { return {}; }

private:
    std::string m_problem;
};

// GApplication's object path for an application identifier:
// "/" + the identifier with "." as "/" and "-" as "_".
std::string object_path(std::string const& identifier)
{
    std::string path = "/" + identifier;
    for (char& c : path) {
        if (c == '.')
            c = '/';
        else if (c == '-')
            c = '_';
    }
    return path;
}

// The platform data a launching desktop passes on for focus and startup
// notification, as GTK adds it.
GVariant* platform_data()
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    if (char const* id = g_getenv("DESKTOP_STARTUP_ID"); id && *id)
        g_variant_builder_add(&builder, "{sv}", "desktop-startup-id", g_variant_new_string(id));
    if (char const* token = g_getenv("XDG_ACTIVATION_TOKEN"); token && *token)
        g_variant_builder_add(&builder, "{sv}", "activation-token", g_variant_new_string(token));
    return g_variant_builder_end(&builder);
}

}

std::unique_ptr<Backend> make_backend()
{
    void* module = dlopen(module_name, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return std::make_unique<UnloadableBackend>(dlerror());
    using Create = Backend* (*)();
    auto create = reinterpret_cast<Create>(dlsym(module, "vostrel_gtk_backend_create"));
    if (!create)
        return std::make_unique<UnloadableBackend>(std::string(module_name) + " has no vostrel_gtk_backend_create");
    // The module stays loaded for the life of the process.
    return std::unique_ptr<Backend>(create());
}

bool hand_over_to_running_instance(Context const& context, int argc, char** argv)
{
    auto const& identifier = context.config.identifier;
    if (!g_application_id_is_valid(identifier.c_str()))
        return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false; // without a session bus every launch runs on its own
    bool handed_over = false;
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean has_owner = FALSE;
    if (owner) {
        g_variant_get(owner, "(b)", &has_owner);
        g_variant_unref(owner);
    }
    if (has_owner) {
        // The launch links, as GApplication reads its command line: every
        // argument that is not an option, each made a URI by GIO (links
        // stay as given; a path becomes a file:// URI).
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
        int count = 0;
        for (int i = 1; i < argc; ++i) {
            if (argv[i][0] == '-')
                continue;
            GFile* file = g_file_new_for_commandline_arg(argv[i]);
            gchar* uri = g_file_get_uri(file);
            g_variant_builder_add(&uris, "s", uri);
            g_free(uri);
            g_object_unref(file);
            ++count;
        }
        auto path = object_path(identifier);
        GError* error = nullptr;
        GVariant* reply;
        if (count > 0) {
            reply = g_dbus_connection_call_sync(bus, identifier.c_str(), path.c_str(), "org.gtk.Application", "Open",
                g_variant_new("(ass@a{sv})", &uris, "", platform_data()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                &error);
        } else {
            g_variant_builder_clear(&uris);
            reply = g_dbus_connection_call_sync(bus, identifier.c_str(), path.c_str(), "org.gtk.Application", "Activate",
                g_variant_new("(@a{sv})", platform_data()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        }
        if (reply) {
            g_variant_unref(reply);
            handed_over = true;
        } else {
            // The owner went away, or is no GApplication: start as the
            // first instance; GApplication sorts out who is primary.
            g_error_free(error);
        }
    }
    g_object_unref(bus);
    return handed_over;
}

}
