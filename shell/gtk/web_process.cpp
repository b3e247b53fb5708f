// The web processes, where pages run: WebKit's bubblewrap sandbox around
// them, and what a window does when its web process stops.
//
// The sandbox. Every web process runs in namespaces of its own (mount, PID,
// UTS, network, and a user namespace where one is needed and the kernel
// gives it), under a seccomp filter, and sees of the file system only the
// system's read-only folders, a few of the user's (fonts, themes, the
// program's WebKit cache) and what is named here: the page bridge's web
// extension, which it loads. The user's home and other programs' sockets
// stay out of reach; the session and accessibility buses only through
// xdg-dbus-proxy's filters.
//
// WebKit runs /usr/bin/bwrap and, once the sandbox is on, ends the program
// when a web process cannot be started in it. So the sandbox is turned on
// only after bwrap has shown that it can make the namespaces here (one run
// of `bwrap ... /bin/true` with the namespaces WebKit asks for, a few
// milliseconds), and the user's runtime folder can hold the sockets of
// WebKit's D-Bus proxies. Where not (bwrap missing, user namespaces turned
// off, a container that forbids them, a runtime folder deep in the tree),
// one line on standard error says so and pages run without the sandbox.
//
// A stopped page. When the web process ends (a crash, the kernel's or
// WebKit's memory limit, a kill), WebKit leaves the view blank. The window
// says so in one line and loads the page again in a new web process; when
// it stops again within 30 seconds the page itself may be the cause, so the
// window goes back to the page it was opened with (for the main window the
// launcher page, whose check leads to the dashboard or the offline notice).

#include "shell/gtk/gtk_backend.h"

#include <gio/gio.h>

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

// The check, started early (`start_sandbox_check`) so that bwrap runs while
// the program starts, and read when the web context is made.
struct SandboxCheck {
    bool started { false };
    std::optional<std::string> problem;
    GObjectPtr<GSubprocess> bwrap;
};

SandboxCheck& sandbox_check()
{
    static SandboxCheck check;
    return check;
}

// Why bwrap cannot sandbox a process here, or nothing when it can.
std::optional<std::string> sandbox_problem()
{
    auto& check = sandbox_check();
    if (!check.started)
        start_sandbox_check(SessionBus::Reachable);
    if (check.problem || !check.bwrap)
        return check.problem;
    GSubprocess* bwrap = check.bwrap.get();
    gchar* standard_error = nullptr;
    GErrorHandle error;
    if (!g_subprocess_communicate_utf8(bwrap, nullptr, nullptr, nullptr, &standard_error, error.out()))
        check.problem = std::string("cannot run ") + bwrap_path + ": " + error->message;
    GCharHandle said(standard_error);
    if (!check.problem && !g_subprocess_get_successful(bwrap)) {
        std::string reason = said ? said.get() : "";
        if (auto end = reason.find('\n'); end != std::string::npos)
            reason.erase(end);
        if (reason.starts_with("bwrap: "))
            reason.erase(0, 7);
        // Its first sentence (Debian's bwrap adds where to read more).
        if (auto sentence = reason.find(". "); sentence != std::string::npos)
            reason.erase(sentence);
        while (!reason.empty() && reason.back() == '.')
            reason.pop_back();
        if (reason.empty())
            reason = "it cannot make the namespaces it needs";
        check.problem = "bwrap: " + reason;
    }
    check.bwrap.reset();
    return check.problem;
}

}

void start_sandbox_check(SessionBus session_bus)
{
    auto& check = sandbox_check();
    if (check.started)
        return;
    check.started = true;
    // WebKit gives the web process the session bus through a proxy in the
    // sandbox, and ends the program when it cannot bind the bus's socket.
    if (session_bus == SessionBus::Unreachable) {
        char const* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        check.problem = std::string("the session bus ") + (address && *address ? address : "(none)") + " cannot be reached";
        return;
    }
    if (!g_file_test(bwrap_path, G_FILE_TEST_IS_EXECUTABLE)) {
        check.problem = std::string(bwrap_path) + " is missing (install bubblewrap)";
        return;
    }
    // WebKit ends the program when it cannot make its D-Bus proxies'
    // sockets, whose paths a Unix socket address must hold.
    std::string runtime = g_get_user_runtime_dir();
    if (runtime.size() + proxy_socket.size() >= sizeof(sockaddr_un::sun_path)) {
        check.problem = "the runtime folder " + runtime + " is too long a path for its sockets";
        return;
    }
    // The namespaces WebKit's launcher asks bwrap for; a user namespace
    // only where one can be had, as WebKit does.
    char const* argv[] = { bwrap_path, "--unshare-user-try", "--unshare-pid", "--unshare-uts", "--unshare-net", "--unshare-cgroup-try",
        "--die-with-parent", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "--", "/bin/true", nullptr };
    GErrorHandle error;
    check.bwrap = GObjectPtr<GSubprocess>::adopt(g_subprocess_newv(argv,
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_INHERIT | G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
        error.out()));
    if (!check.bwrap)
        check.problem = std::string("cannot run ") + bwrap_path + ": " + error->message;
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
