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

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vostrel::shell::gtk {

class GtkBackend;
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

    Result<void> navigate(URL const&) override;
    Result<void> reload() override;
    Result<std::string> current_url() override;

    // The application menu as this window's menu bar, above the web view
    // (menu.cpp). The web view keeps its size: the window grows or shrinks
    // by the bar, and its minimum size with it.
    void render_menu_bar(std::optional<MenuView> const&);
    // The menu bar's height in logical pixels; 0 without one.
    int menu_bar_height() const;
    WebKitWebView* webview() const { return m_webview.get(); }

private:
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);

    void ask_new_window(char const* uri);
    Result<void> require_alive() const;
    int scale() const;

    GtkBackend& m_backend;
    std::string m_label;
    NavigationHook m_on_navigation;
    NewWindowHook m_on_new_window;
    // Our own references: the window stays a valid object (answering
    // "destroyed") until this C++ object goes, even after GTK destroyed it.
    GObjectPtr<GtkWindow> m_window;
    GObjectPtr<WebKitWebView> m_webview;
    bool m_destroyed { false };
    // What the last configure event told, in physical pixels, so that a
    // move and a resize are reported only when they happened.
    PhysicalPosition m_last_position { INT32_MIN, INT32_MIN };
    PhysicalSize m_last_size;

    // The menu bar (menu.cpp): the box holds it above the web view; the
    // box owns the bar widget, and the accelerator group is the window's.
    void apply_size_hints();
    GtkWidget* m_box { nullptr };
    GtkWidget* m_menu_bar { nullptr };
    GObjectPtr<GtkAccelGroup> m_accel_group;
    std::optional<LogicalSize> m_min_inner_size;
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
    // GIO's default handler for the URI's scheme (opener.cpp).
    Result<void> open_url(std::string const& uri) override;
    void shutdown() override;
    // dialog.cpp
    Result<void> show_message_dialog(MessageDialog const&, DialogAnswer answered) override;

    BackendHost& host() { return *m_host; }
    Context const& context() const { return *m_context; }
    // Called by a window whose GtkWindow is being destroyed.
    void forget_window(GtkBackendWindow&);

    // Menus and tray icons (menu.cpp, tray.cpp).
    Result<void> set_application_menu(std::optional<MenuView> const& menu) override;
    Result<void> create_tray_icon(TrayIconView const&) override;
    Result<void> update_tray_icon(TrayIconView const&) override;
    void remove_tray_icon(std::string const& id) override;
    std::optional<MenuView> const& application_menu() const { return m_application_menu; }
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
    std::map<std::string, std::shared_ptr<StatusNotifierItem>> m_tray_icons;
    unsigned m_tray_count { 0 };
};

// The GDK key and modifiers of an accelerator (menu.cpp); 0 for a key GDK
// does not know.
guint accelerator_keyval(Accelerator const&);
GdkModifierType accelerator_modifiers(Accelerator const&);

// The local asset scheme on `context`: requests are answered through
// `BackendHost::serve_asset` on a worker thread (asset_scheme.cpp).
void register_asset_scheme(WebKitWebContext* context, BackendHost& host);

}
