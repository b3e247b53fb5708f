#pragma once

// The GTK 3 + WebKitGTK 4.1 backend (private to shell/gtk). One
// GtkApplication, single instance over the D-Bus session bus; one
// WebKitWebContext shared by every window, carrying the local asset scheme;
// one GtkWindow with one WebKitWebView per window.
//
// Everything here runs on the main thread, except `dispatch` and
// `is_main_thread` (thread-safe) and the workers that answer asset requests
// (`asset_scheme.cpp`), which touch no GTK object.

#include "shell/backend.h"
#include "shell/gtk/handle.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vostrel::shell::gtk {

class GtkBackend;
class PagePolicy;
class StatusNotifierItem;

class GtkBackendWindow final : public BackendWindow {
public:
    GtkBackendWindow(GtkBackend&, WindowAttributes const&, WebKitWebContext*);
    ~GtkBackendWindow() override;

    std::string const& label() const { return m_label; }
    GtkWindow* gtk_window() const { return m_window.get(); }

    Result<void> show() override;
    Result<void> hide() override;
    Result<void> set_focus() override;
    Result<void> unminimize() override;
    Result<void> maximize() override;
    Result<void> set_decorations(bool decorated) override;
    Result<void> set_fullscreen(bool fullscreen) override;
    Result<void> set_outer_position(PhysicalPosition) override;
    Result<void> set_inner_size(PhysicalSize) override;

    Result<PhysicalSize> inner_size() override;
    Result<PhysicalPosition> outer_position() override;
    Result<double> scale_factor() override;
    Result<bool> is_maximized() override;
    Result<bool> is_minimized() override;
    Result<bool> is_visible() override;
    Result<bool> is_decorated() override;
    Result<bool> is_resizable() override;
    Result<bool> is_fullscreen() override;
    Result<std::string> title() override;
    void after_geometry_events(std::function<void()> done) override;

    Result<void> navigate(URL const&) override;
    Result<void> reload() override;
    Result<std::string> current_url() override;
    // History, zoom and load failures (page_controls.cpp).
    Result<void> go_back() override;
    Result<void> go_forward() override;
    Result<double> zoom_level() override;
    Result<void> set_zoom_level(double level) override;
    // Zoom In, Zoom Out or Actual Size on the web view.
    void zoom(NativeAction);

    // The application menu as this window's menu bar, above the web view
    // (menu.cpp). The web view keeps its size: the window grows or shrinks
    // by the bar, and its minimum size with it.
    void render_menu_bar(std::optional<MenuView> const&);
    // A context menu over the web view (menu.cpp).
    void popup_menu(MenuView const&, std::optional<LogicalPosition> position);
    // The menu bar's height in logical pixels; 0 without one.
    int menu_bar_height() const;
    WebKitWebView* webview() const { return m_webview.get(); }

    // The page-to-native bridge (bridge.cpp).
    Result<WindowSnapshot> snapshot() override;
    Result<void> toggle_maximize() override;
    Result<void> toggle_devtools() override;
    void send_to_page(PageEvent) override;

private:
    // Connects the web view's bridge messages and page replacements to the
    // host (bridge.cpp).
    void attach_bridge();
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    // A stopped web process: the page is loaded again (web_process.cpp).
    void attach_web_process_watch();
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    // Files dropped on the page go to it (file_drop.cpp).
    void attach_file_drop();
    void detach_file_drop();
    static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint info, guint time, gpointer self);
    static void on_drag_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
    static gboolean on_drag_drop(GSignalInvocationHint*, guint count, GValue const* values, gpointer self);

    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);

    void ask_new_window(char const* uri);
    // The mouse's back and forward buttons, Control and the scroll wheel
    // for zoom, and the page shown for a failed load (page_controls.cpp).
    void attach_page_controls();
    static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char const* uri, GError*, gpointer self);
    // Smooth scrolling with Control held: the distance not yet turned into
    // a zoom step.
    double m_zoom_scroll { 0 };
    Result<void> require_alive() const;
    int scale() const;

    // Geometry reports (window.cpp). Configure events, frame extents and
    // state changes are gathered and reported once the window has been
    // still for 50 ms: by then the window manager has finished the change
    // (a maximize is known when its resize is reported, the frame's new
    // size when its move is).
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_property(GtkWidget*, GdkEventProperty*, gpointer self);
    void schedule_report();
    void report_geometry();
    // What the window manager has not answered yet, and the callbacks of
    // after_geometry_events waiting for it.
    bool awaiting_answers() const;
    void check_settled();
    void release_waiters();
    void remove_sources();

    GtkBackend& m_backend;
    std::string m_label;
    NavigationHook m_on_navigation;
    NewWindowHook m_on_new_window;
    LoadFailedHook m_on_load_failed;
    // Our own references: the window stays a valid object (answering
    // "destroyed") until this C++ object goes, even after GTK destroyed it.
    GObjectPtr<GtkWindow> m_window;
    GObjectPtr<WebKitWebView> m_webview;
    // What the page may start on the desktop (page_policy.h); goes before
    // the web view.
    std::unique_ptr<PagePolicy> m_page_policy;
    bool m_destroyed { false };
    // The page the window was opened with, and when its web process last
    // stopped (web_process.cpp).
    std::string m_start_uri;
    std::optional<std::chrono::steady_clock::time_point> m_last_page_stop;
    // The drag over the web view that carries files, and those files
    // (file_drop.cpp).
    GdkDragContext* m_drag_context { nullptr };
    std::vector<std::string> m_drag_paths;
    bool m_drag_leave_pending { false };
    guint m_drag_idle { 0 };
    gulong m_drag_drop_hook { 0 };
    // What the last configure event told, in physical pixels, so that a
    // move and a resize are reported only when they happened.
    PhysicalPosition m_last_position { INT32_MIN, INT32_MIN };
    PhysicalSize m_last_size;

    // The menu bar (menu.cpp): the box holds it above the web view; the
    // box owns the bar widget, and the accelerator group is the window's.
    void apply_size_hints();
    // The smallest window (logical pixels, menu bar included) the size
    // hints allow; 0 x 0 without a minimum.
    std::pair<int, int> minimum_window_size() const;
    GtkWidget* m_box { nullptr };
    GtkWidget* m_menu_bar { nullptr };
    GObjectPtr<GtkAccelGroup> m_accel_group;
    GObjectPtr<GtkMenu> m_popup;
    std::optional<LogicalSize> m_min_inner_size;
    // The size (logical pixels) of the last configure event.
    int m_configured_width { -1 };
    int m_configured_height { -1 };
    guint m_report_source { 0 };

    // Requests made of a mapped window (or a show) whose effect has not
    // been seen yet; requests made before the window is mapped take effect
    // with the map.
    bool m_awaiting_map { false };
    std::optional<std::pair<int, int>> m_awaiting_position; // logical
    std::optional<std::pair<int, int>> m_awaiting_size;     // logical
    bool m_awaiting_maximize { false };
    std::optional<bool> m_awaiting_fullscreen;
    std::vector<std::function<void()>> m_geometry_waiters;
    guint m_quiet_source { 0 };
    guint m_deadline_source { 0 };
};

class GtkBackend final : public Backend {
public:
    GtkBackend() = default;
    ~GtkBackend() override;

    Result<void> create_event_loop(Context const&, BackendHost&, int argc, char** argv) override;
    void run() override;
    void quit() override;
    void dispatch(std::function<void()> task) override;
    bool is_main_thread() const override;
    Result<BackendWindow*> create_window(WindowAttributes const&) override;
    BackendWindow* window(std::string const& label) override;
    std::vector<Monitor> monitors() override;
    // GIO's default handler for the URI's scheme (opener.cpp); a page's
    // hand-off is judged by its window's page policy first (page_policy.h).
    Result<void> open_url(std::string const& uri) override;
    void shutdown() override;
    // For the page-to-native bridge (bridge.cpp).
    std::optional<PhysicalPosition> cursor_position() override;
    std::optional<Monitor> primary_monitor() override;
    std::optional<std::string> user_directory(std::string_view name) override;
    // dialog.cpp
    Result<void> show_message_dialog(MessageDialog const&, DialogAnswer answered) override;

    BackendHost& host() { return *m_host; }
    Context const& context() const { return *m_context; }
    // Called by a window whose GtkWindow is being destroyed.
    void forget_window(GtkBackendWindow&);

    // Menus and tray icons (menu.cpp, tray.cpp).
    Result<void> set_application_menu(std::optional<MenuView> const& menu) override;
    Result<void> set_window_menu(std::string const& label, std::optional<MenuView> const& menu) override;
    Result<void> popup_menu(std::string const& label, MenuView const& menu, std::optional<LogicalPosition> position) override;
    Result<void> create_tray_icon(TrayIconView const&) override;
    Result<void> update_tray_icon(TrayIconView const&) override;
    void remove_tray_icon(std::string const& id) override;
    std::optional<MenuView> const& application_menu() const { return m_application_menu; }
    // What the window shows: its own menu, or the application menu.
    std::optional<MenuView> const& menu_of(std::string const& label) const;
    // A native item's work, on the window labelled `window_label`, or on
    // the active window when it is empty.
    void perform_native(NativeAction, std::string const& window_label);

private:
    static void on_open(GApplication*, GFile**, gint count, gchar const* hint, gpointer self);
    static void on_activate(GApplication*, gpointer self);
    Result<WebKitWebContext*> web_context();

    Context const* m_context { nullptr };
    BackendHost* m_host { nullptr };
    std::thread::id m_main_thread;
    // The argument vector with GTK's own options taken out, kept alive for
    // g_application_run.
    std::vector<std::string> m_arguments;
    std::vector<char*> m_argv;
    GObjectPtr<GtkApplication> m_application;
    GObjectPtr<WebKitWebContext> m_web_context;
    std::map<std::string, std::unique_ptr<GtkBackendWindow>> m_windows;
    bool m_ready { false };

    // Menus and tray icons.
    GtkBackendWindow* find_window(std::string const& label);
    GtkBackendWindow* active_window();
    std::optional<MenuView> m_application_menu;
    std::map<std::string, std::optional<MenuView>, std::less<>> m_window_menus;
    std::map<std::string, std::shared_ptr<StatusNotifierItem>> m_tray_icons;
    unsigned m_tray_count { 0 };
};

// The shortcuts a native item takes beside its own, which the menu does not
// show: Control+Equal and the keypad's plus for Zoom In, the keypad's minus
// for Zoom Out and its 0 for Actual Size (page_controls.cpp).
void add_other_accelerators(GtkWidget* item, NativeAction, GtkAccelGroup*);

// The GDK key and modifiers of an accelerator (menu.cpp); 0 for a key GDK
// does not know.
guint accelerator_keyval(Accelerator const&);
GdkModifierType accelerator_modifiers(Accelerator const&);

// The local asset scheme on `context`: requests are answered through
// `BackendHost::serve_asset` on a worker thread (asset_scheme.cpp).
void register_asset_scheme(WebKitWebContext* context, BackendHost& host);

// What a web view's pages meet beyond the page itself, each in a file of
// its own: the context menu, filtered to editing and copying
// (context_menu.cpp); alert, confirm and prompt as native dialogs modal to
// the window (script_dialogs.cpp); permission requests, refused except
// notifications of `notification_origins`, whose clicks bring the window
// forward (permissions.cpp). Called once per web view, before it loads.
void filter_context_menus(WebKitWebView*);
void show_script_dialogs(WebKitWebView*);
void answer_permission_requests(WebKitWebView*, WebKitWebContext*, std::vector<URL> const& notification_origins);
// The spelling checker on `context`, in the languages of the user's locale
// (context_menu.cpp).
void check_spelling(WebKitWebContext* context);

// The page bridge's web extension on `context`, from the folder beside the
// executable (bridge.cpp); gives that folder. Without it, pages have no call
// API, one line on standard error says so, and the folder is empty.
std::string attach_page_bridge(WebKitWebContext* context);

// WebKit's bubblewrap sandbox for the web processes of `context`, with the
// web extension's folder readable in it; where bwrap cannot make its
// namespaces, one line on standard error and no sandbox (web_process.cpp).
// Before the context's first web view.
void enable_web_sandbox(WebKitWebContext* context, std::string const& extension_folder);
// Starts bwrap's check for `enable_web_sandbox` at once, so that it runs
// while the program starts; `enable_web_sandbox` waits for its end.
// Without a session bus there is no sandbox (WebKit's proxy needs it).
enum class SessionBus { Reachable, Unreachable };
void start_sandbox_check(SessionBus);

}
