// The quick way of a second launch: when an instance of the program already
// runs in the session, the links go to it straight over D-Bus, through the
// interface GApplication exports for exactly this (org.freedesktop.
// Application: Open with the URIs, Activate without), before this process
// opens a display or starts GTK. A second launch is how a sign-in finished
// in the browser comes back, so its delay is the user's wait.

#include "shell/gtk_loader/single_instance.h"
#include "shell/gtk/handle.h"

#include <gio/gio.h>

#include <string_view>
#include <vector>

namespace vostrel::shell::single_instance {

using gtk::GCharHandle;
using gtk::GErrorHandle;
using gtk::GObjectPtr;
using gtk::Handle;

namespace {

// GApplication's object path for an application identifier: "/" and the
// identifier with "." as "/" and "-" as "_" (a segment cannot start with a
// digit in a valid identifier's path, so "_" goes before one).
std::string object_path(std::string_view identifier)
{
    std::string path = "/";
    bool segment_start = true;
    for (char c : identifier) {
        if (segment_start && c >= '0' && c <= '9')
            path += '_';
        segment_start = c == '.';
        path += c == '.' ? '/' : c == '-' ? '_' : c;
    }
    return path;
}

// What GtkApplication sends along, so that the running instance may take
// the focus for this launch: the startup-notification id (X11) and the
// activation token (Wayland) the launcher gave us.
GVariant* platform_data()
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    if (char const* startup_id = g_getenv("DESKTOP_STARTUP_ID"); startup_id && g_utf8_validate(startup_id, -1, nullptr))
        g_variant_builder_add(&builder, "{sv}", "desktop-startup-id", g_variant_new_string(startup_id));
    if (char const* token = g_getenv("XDG_ACTIVATION_TOKEN"); token && g_utf8_validate(token, -1, nullptr))
        g_variant_builder_add(&builder, "{sv}", "activation-token", g_variant_new_string(token));
    return g_variant_builder_end(&builder);
}

}

bool hand_over(std::string const& identifier, int argc, char** argv)
{
    if (!g_application_id_is_valid(identifier.c_str()))
        return false;
    // Anything that looks like an option (GTK's --display, GApplication's
    // own) takes the ordinary way, where GTK and GApplication read it.
    std::vector<std::string> uris;
    for (int i = 1; i < argc && argv[i]; ++i) {
        if (argv[i][0] == '-')
            return false;
        // As GApplication turns its arguments into files, and those into
        // URIs: a link stays as it is, a path becomes a file:// URI.
        auto file = GObjectPtr<GFile>::adopt(g_file_new_for_commandline_arg(argv[i]));
        GCharHandle uri(g_file_get_uri(file.get()));
        if (!uri)
            return false;
        uris.emplace_back(uri.get());
    }

    GErrorHandle error;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus)
        return false;
    GVariant* parameters;
    char const* method;
    if (uris.empty()) {
        method = "Activate";
        parameters = g_variant_new("(@a{sv})", platform_data());
    } else {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
        for (auto const& uri : uris)
            g_variant_builder_add(&list, "s", uri.c_str());
        method = "Open";
        parameters = g_variant_new("(as@a{sv})", &list, platform_data());
    }
    // No auto-start: without a running instance the call fails at once and
    // this process becomes the instance. The answer comes once the running
    // instance has handled the links.
    auto path = object_path(identifier);
    Handle<GVariant*, g_variant_unref> reply(g_dbus_connection_call_sync(bus.get(), identifier.c_str(), path.c_str(), "org.freedesktop.Application",
        method, parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, error.out()));
    return static_cast<bool>(reply);
}

}
