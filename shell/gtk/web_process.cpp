// The web processes, where pages run: WebKit's bubblewrap sandbox around
// them, and what a window does when its web process stops.
//
// The sandbox. Every web process runs in namespaces of its own (mount, PID,
// IPC, UTS, network, and a user namespace where the kernel gives one),
// under a seccomp filter, and sees of the file system only the system's
// read-only folders, a few of the user's (fonts, themes, the WebKit cache)
// and what is named here: the page bridge's web extension, which it loads.
// The user's home, other programs' sockets and the session bus stay out of
// reach (the accessibility bus goes through xdg-dbus-proxy).
//
// WebKit looks for /usr/bin/bwrap and, once the sandbox is on, ends the
// program when a web process cannot be started in it. So the sandbox is
// turned on only after bwrap has shown that it can make the namespaces here:
// one run of `bwrap ... /bin/true` with the namespaces WebKit asks for.
// Where it cannot (bwrap missing, user namespaces turned off, a container
// that forbids them), one line on standard error says so and pages run
// without the sandbox, as a browser would rather run than not.
//
// A stopped page. When the web process ends (a crash, the kernel's or
// WebKit's memory limit, a kill), WebKit leaves the view blank. The window
// says so in one line and loads the page again in a new web process; when
// it stops again within 30 seconds the page itself may be the cause, so the
// window goes back to the page it was opened with (for the main window the
// launcher page, whose check leads to the dashboard or the offline notice).

#include "shell/gtk/gtk_backend.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <sys/un.h>

namespace vostrel::shell::gtk {

namespace {

constexpr char const bwrap_path[] = "/usr/bin/bwrap";
constexpr auto repeated_stop_window = std::chrono::seconds(30);

// The longest socket name WebKit makes in the user's runtime folder for a
// sandboxed web process (the accessibility bus's proxy, "a11y-proxy-" and
// six random characters).
constexpr std::string_view proxy_socket = "/webkitgtk/a11y-proxy-XXXXXX";

// Why bwrap cannot sandbox a process here, or nothing when it can.
std::optional<std::string> sandbox_problem()
{
    if (!g_file_test(bwrap_path, G_FILE_TEST_IS_EXECUTABLE))
        return std::string(bwrap_path) + " is missing (install bubblewrap)";
    // WebKit ends the program when it cannot make its D-Bus proxies'
    // sockets, whose paths a Unix socket address must hold.
    std::string runtime = g_get_user_runtime_dir();
    if (runtime.size() + proxy_socket.size() >= sizeof(sockaddr_un::sun_path))
        return "the runtime folder " + runtime + " is too long a path for its sockets";
    // The namespaces WebKit's launcher asks bwrap for; a user namespace
    // only where one can be had, as WebKit does.
    char const* argv[] = { bwrap_path, "--unshare-user-try", "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-net",
        "--unshare-cgroup-try", "--die-with-parent", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "--", "/bin/true", nullptr };
    gchar* standard_error = nullptr;
    gint status = 0;
    GErrorHandle error;
    bool ran = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL), nullptr, nullptr, nullptr, &standard_error,
        &status, error.out());
    GCharHandle said(standard_error);
    if (!ran)
        return std::string("cannot run ") + bwrap_path + ": " + error->message;
    if (g_spawn_check_wait_status(status, nullptr))
        return {};
    std::string reason = said ? said.get() : "";
    if (auto end = reason.find('\n'); end != std::string::npos)
        reason.erase(end);
    if (reason.starts_with("bwrap: "))
        reason.erase(0, 7);
    if (reason.empty())
        reason = "it cannot make the namespaces it needs";
    return "bwrap: " + reason;
}

}

void enable_web_sandbox(WebKitWebContext* context, std::string const& extension_folder)
{
    if (auto problem = sandbox_problem()) {
        std::fprintf(stderr, "web content sandbox unavailable: %s; pages run without it\n", problem->c_str());
        std::fflush(stderr);
        return;
    }
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    // The web extension is loaded inside the sandbox; nothing else of the
    // program's folder is needed there.
    if (!extension_folder.empty())
        webkit_web_context_add_path_to_sandbox(context, extension_folder.c_str(), TRUE);
}

void GtkBackendWindow::attach_web_process_watch()
{
    g_signal_connect(m_webview.get(), "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

void GtkBackendWindow::on_web_process_terminated(WebKitWebView* webview, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* self = static_cast<GtkBackendWindow*>(data);
    char const* why = "crashed";
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
        why = "out of memory";
    else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        why = "ended by the program";

    // The page's document went with its process: what it made (menus, tray
    // icons) goes now, as when a page is replaced.
    self->m_backend.host().on_page_replaced(self->m_label);
    if (self->m_destroyed)
        return;

    auto now = std::chrono::steady_clock::now();
    bool again = self->m_last_page_stop && now - *self->m_last_page_stop < repeated_stop_window;
    self->m_last_page_stop = now;
    char const* shown = webkit_web_view_get_uri(webview);
    std::string uri = shown ? shown : "";
    if (again || uri.empty()) {
        std::fprintf(stderr, "the page stopped (%s)%s; opening %s\n", why, again ? " again" : "", self->m_start_uri.c_str());
        uri = self->m_start_uri;
    } else {
        std::fprintf(stderr, "the page stopped (%s); reloading\n", why);
    }
    std::fflush(stderr);
    // Loaded afresh rather than reloaded: a page that a form sent is asked
    // for again, not posted again without the user.
    webkit_web_view_load_uri(webview, uri.c_str());
}

}
