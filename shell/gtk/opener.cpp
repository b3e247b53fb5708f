// The system's default handlers on Linux: GIO's, as the desktop session
// configures them (mimeapps.list, the desktop entries' x-scheme-handler
// types, and inside a sandbox the desktop portal). The URI goes to the
// handler as one argument of its own, never through a shell or an argument
// vector we build, so no text in a URL can become an option.

#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/page_policy.h"

#include <gio/gdesktopappinfo.h>

#include <fcntl.h>
#include <unistd.h>

namespace vostrel::shell::gtk {

namespace {

// What GIO would launch for the URI's scheme, if it is a desktop entry.
GObjectPtr<GDesktopAppInfo> desktop_handler_for(std::string const& uri)
{
    GCharHandle scheme(g_uri_parse_scheme(uri.c_str()));
    if (!scheme || !*scheme.get())
        return {};
    auto handler = GObjectPtr<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme(scheme.get()));
    if (!handler || !G_IS_DESKTOP_APP_INFO(handler.get()))
        return {};
    return GObjectPtr<GDesktopAppInfo>::add_ref(G_DESKTOP_APP_INFO(handler.get()));
}

}

std::optional<std::string> default_handler_name(std::string const& uri)
{
    GCharHandle scheme(g_uri_parse_scheme(uri.c_str()));
    if (!scheme || !*scheme.get())
        return std::nullopt;
    auto handler = GObjectPtr<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme(scheme.get()));
    if (!handler)
        return std::nullopt;
    char const* name = g_app_info_get_display_name(handler.get());
    return std::string(name && *name ? name : g_app_info_get_name(handler.get()));
}

Result<void> GtkBackend::open_url(std::string const& uri)
{
    // A hand-off a page asked for, while its navigation is being decided:
    // the page policy judges it (page_policy.h).
    if (auto* policy = PagePolicy::deciding_now())
        return policy->hand_off(uri);
    return launch_default_handler(uri);
}

Result<void> launch_default_handler(std::string const& uri)
{
    // The launch context carries the display and a startup-notification
    // id, so that the window manager gives the handler's window the focus.
    GObjectPtr<GAppLaunchContext> context;
    if (GdkDisplay* display = gdk_display_get_default())
        context = GObjectPtr<GAppLaunchContext>::adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));

    GErrorHandle error;
    bool launched = false;
    if (auto handler = desktop_handler_for(uri)) {
        // The scheme's default handler, as g_app_info_launch_default_for_uri
        // would pick it, started with its standard input, output and error
        // on /dev/null: what a browser prints does not belong among the
        // program's own diagnostics.
        int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        GList uris { const_cast<char*>(uri.c_str()), nullptr, nullptr };
        launched = g_desktop_app_info_launch_uris_as_manager_with_fds(handler.get(), &uris, context.get(), G_SPAWN_SEARCH_PATH,
            nullptr, nullptr, nullptr, nullptr, null_fd, null_fd, null_fd, error.out());
        if (null_fd >= 0)
            close(null_fd);
    } else {
        // Everything else GIO knows: handlers found through the URI's file
        // type, and the desktop portal inside a sandbox. Fails when nothing
        // handles the URI.
        launched = g_app_info_launch_default_for_uri(uri.c_str(), context.get(), error.out());
    }
    if (launched)
        return {};
    return Error { ErrorKind::Shell, error ? std::string(error->message) : std::string("no application handles it") };
}

}
