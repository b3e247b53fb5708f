#pragma once

// The contract between the shell's core and a platform backend. Two backends
// implement it: GTK 3 + WebKitGTK (shell/gtk) and an in-memory one for tests
// (shell/memory). The backend is chosen at link time: each backend library
// defines `make_backend()`. Program code never includes this header.
//
// The core validates and normalises every request before it reaches the
// backend, so backends cannot disagree on validation. Unless a method says
// otherwise, it is called on the main thread only.

#include "base/result.h"
#include "base/url/url.h"
#include "shell/bridge/page_channel.h"
#include "shell/bridge/window_snapshot.h"
#include "shell/context.h"
#include "shell/geometry.h"
#include "shell/menu.h"
#include "shell/message_dialog.h"
#include "shell/plugin.h"
#include "shell/tray.h"
#include "shell/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::shell {

// What the backend asks of the core.
class BackendHost {
public:
    virtual ~BackendHost() = default;

    // The event loop runs; called once, on the main thread.
    virtual void on_ready() = 0;
    // The operating system delivered links to the program (a launch with
    // links, or a second launch handing its links over). Main thread.
    virtual void on_open_urls(std::vector<std::string> urls) = 0;
    // A window moved, was resized, was asked to close or was destroyed.
    // Main thread.
    virtual void on_window_event(std::string const& label, WindowEvent const&) = 0;
    // Runs `task` on a worker thread of the task runtime. Thread-safe.
    virtual void spawn(std::function<void()> task) = 0;
    // Answers a request for the local asset origin. Thread-safe; the backend
    // calls it off the main thread (through `spawn`).
    virtual AssetResponse serve_asset(std::string const& path) = 0;

    // Menus and tray icons (shell/menu.h, shell/tray.h). Main thread.
    // A command item was chosen, in any menu (the application menu or a
    // tray icon's). Native items never come here.
    virtual void on_menu_event(std::string const& id) { (void)id; }
    // The tray icon itself was clicked, and the click does not open its menu.
    virtual void on_tray_icon_event(TrayIconEvent const&) { }
    // The standard menu's Quit: the shell's exit path, with status 0.
    virtual void on_quit_requested() { }

    // The page-to-native bridge (shell/bridge). A page of window `label`
    // called `window.__VOSTREL_INVOKE__`; `reply` takes the answer (later
    // is fine; unanswered, the page hears that the call was dropped). Main
    // thread.
    virtual void on_page_message(std::string const&, PageMessage, PageReply) { }
    // A new document replaced the page of window `label` (its load
    // committed). Main thread.
    virtual void on_page_replaced(std::string const&) { }
};

// One native window with its webview.
class BackendWindow {
public:
    virtual ~BackendWindow() = default;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> set_decorations(bool decorated) = 0;
    virtual Result<void> set_fullscreen(bool fullscreen) = 0;
    virtual Result<void> set_outer_position(PhysicalPosition) = 0;
    virtual Result<void> set_inner_size(PhysicalSize) = 0;

    virtual Result<PhysicalSize> inner_size() = 0;
    virtual Result<PhysicalPosition> outer_position() = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_decorated() = 0;
    virtual Result<bool> is_resizable() = 0;
    virtual Result<bool> is_fullscreen() = 0;
    virtual Result<std::string> title() = 0;

    // Runs `done` from the loop (never inside this call) once the moves and
    // resizes that the requests made so far cause have been reported
    // through `BackendHost::on_window_event`, or are known not to come (a
    // window manager may ignore or change a request). Also runs when the
    // window is destroyed meanwhile; dropped only when the loop ends.
    virtual void after_geometry_events(std::function<void()> done) = 0;

    virtual Result<void> navigate(URL const&) = 0;
    virtual Result<void> reload() = 0;
    virtual Result<std::string> current_url() = 0;
    virtual Result<void> go_back() = 0;
    virtual Result<void> go_forward() = 0;
    virtual Result<double> zoom_level() = 0;
    // Given a level within 50 % to 300 % (the core clamps it).
    virtual Result<void> set_zoom_level(double level) = 0;

    // The page-to-native bridge (shell/bridge).
    // What page scripts may read of the window and its webview.
    virtual Result<WindowSnapshot> snapshot() = 0;
    // Maximises the window, or restores it when it is maximised.
    virtual Result<void> toggle_maximize() = 0;
    // Opens or closes the webview's developer tools; fails when the webview
    // has none (the shell's default).
    virtual Result<void> toggle_devtools() = 0;
    // Sends an event to a listener of the window's page; a page that is no
    // longer the listener's document drops it.
    virtual void send_to_page(PageEvent) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Creates the event loop. Fails with a description when the platform
    // cannot be used (for the GTK backend: no display could be opened).
    virtual Result<void> create_event_loop(Context const&, BackendHost&, int argc, char** argv) = 0;

    // Runs the event loop until `quit`; calls `BackendHost::on_ready` once
    // when the loop is ready.
    virtual void run() = 0;
    virtual void quit() = 0;

    // Thread-safe: runs `task` on the main thread, from the event loop.
    virtual void dispatch(std::function<void()> task) = 0;
    // Thread-safe.
    virtual bool is_main_thread() const = 0;

    // Creates the window with its webview, loading `attributes.content`,
    // hidden: the core shows it once the plug-ins' window-created hooks have
    // run (or leaves that to the plug-in that shows windows). Asset paths
    // are served from the local asset origin through
    // `BackendHost::serve_asset`. The backend keeps the window until it is
    // destroyed, then reports `WindowDestroyed`.
    virtual Result<BackendWindow*> create_window(WindowAttributes const& attributes) = 0;
    // The live window with this label, or null.
    virtual BackendWindow* window(std::string const& label) = 0;

    virtual std::vector<Monitor> monitors() = 0;

    // Menus and tray icons. The application menu is shown in every window
    // that has no menu of its own, also in those created later (nothing
    // when it is empty); a tray icon
    // until it is removed. Each call gives the whole description anew, after
    // any change to it; the backend's native items do their work
    // themselves, and only command items reach `BackendHost::on_menu_event`.
    // A backend without menus or tray icons shows nothing and fails nothing.
    virtual Result<void> set_application_menu(std::optional<MenuView> const& menu)
    {
        (void)menu;
        return {};
    }
    // A window's own menu, shown in that window in place of the
    // application menu; nothing: the window shows the application menu
    // again. Forgotten when the window is destroyed.
    virtual Result<void> set_window_menu(std::string const& label, std::optional<MenuView> const& menu)
    {
        (void)label;
        (void)menu;
        return {};
    }
    // Opens `menu` as a context menu of the window, at `position` (logical
    // pixels from the top-left corner of its webview) or, without one, at
    // the pointer. It closes when an item is chosen or the user clicks
    // elsewhere; chosen items are reported like those of any menu.
    virtual Result<void> popup_menu(std::string const& label, MenuView const& menu, std::optional<LogicalPosition> position)
    {
        (void)label;
        (void)menu;
        (void)position;
        return {};
    }
    virtual Result<void> create_tray_icon(TrayIconView const&) { return {}; }
    virtual Result<void> update_tray_icon(TrayIconView const&) { return {}; }
    virtual void remove_tray_icon(std::string const& id) { (void)id; }

    // Hands `uri` to the system's default handler for its scheme (the
    // user's browser, mail program, ...), naming no application, and waits
    // for the answer: success once the handler has been started, or an
    // error with the platform's reason. Main thread. Asked while a
    // window's navigation is being decided, the hand-off is the page's: a
    // backend with a page policy may ask the user first or refuse it (with
    // a line of its own on standard error), and answers success then.
    virtual Result<void> open_url(std::string const& uri)
    {
        return Error { ErrorKind::Shell, "cannot open " + uri + ": this backend has no default handlers" };
    }

    // For the page-to-native bridge (shell/bridge): the pointer's position
    // on the screen, the primary monitor, and a well-known directory of the
    // user's by its name ("home", "config", "data", "cache", "runtime",
    // "temp", "executable", "desktop", "documents", "downloads", "music",
    // "pictures", "public", "templates", "videos", "fonts"); nothing when
    // the platform has none.
    virtual std::optional<PhysicalPosition> cursor_position() { return std::nullopt; }
    virtual std::optional<Monitor> primary_monitor() { return std::nullopt; }
    virtual std::optional<std::string> user_directory(std::string_view) { return std::nullopt; }

    // Shows a message dialog without a parent window and returns at once;
    // `answered` runs later, on the main thread, with the user's choice. A
    // backend that lets a dialog go without an answer (the program ends)
    // drops `answered` unrun. Fails, without calling `answered`, when the
    // dialog cannot be shown.
    virtual Result<void> show_message_dialog(MessageDialog const&, DialogAnswer answered)
    {
        (void)answered;
        return Error { ErrorKind::Shell, "this backend shows no dialogs" };
    }

    // Called once after `run` returned, or on the main thread in its place
    // when a restart ends the process from inside the loop, right before the
    // process ends or starts the program again: gives up process-wide claims
    // (the single-instance bus name), so that a new instance can take them.
    virtual void shutdown() { }
};

// The rule every backend applies to a load its webview is about to make, in
// the top-level page or a frame, with the URI as the webview reports it: a
// URI that the shell's URL parser cannot parse is refused without asking the
// hook (the webview and the shell are two parsers, and a URL only one of
// them can read must not get past the navigation policy); otherwise the
// hook decides. True lets the load go on.
bool decide_navigation(NavigationHook const& hook, std::string_view uri);
// The same for a request for a new window: the hook hears only of a URI
// that parses; one that does not is handed nowhere. No window is ever made.
void decide_new_window(NewWindowHook const& hook, std::string_view uri, WindowFeatures const& features);

// Defined by the backend library the executable links.
std::unique_ptr<Backend> make_backend();

// Defined by the backend library beside `make_backend`; called by the
// builder before `make_backend` (unless a test gave a backend of its own).
// When another instance of the application `context.config.identifier`
// already runs in this session, hands it the launch arguments (its links)
// and answers true: the process then ends with status 0 without having
// loaded the platform's window system. A backend that does this itself in
// `create_event_loop` (or has no such notion) answers false.
bool hand_over_to_running_instance(Context const& context, int argc, char** argv);

}
