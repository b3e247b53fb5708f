#pragma once

// A tray icon as a StatusNotifierItem on the session bus (private to
// shell/gtk): an object of the interface org.kde.StatusNotifierItem, with
// its menu exported by libdbusmenu-glib (com.canonical.dbusmenu) beside it,
// registered with the panel's org.kde.StatusNotifierWatcher.
//
// Why our own item and not libayatana-appindicator3: an app indicator sets
// no tooltip, takes its icon only as a file or theme name (not the pixels we
// hold in memory), and cannot say that a primary click opens the menu
// (ItemIsMenu). Here every property is ours.
//
// The watcher's name is watched: where no panel speaks the protocol (a
// stock GNOME desktop) nothing is registered and nothing is said; when a
// watcher comes (a panel starts, or restarts), the item registers with it.
//
// Main thread only.

#include "shell/gtk/gtk_backend.h"

#include <libdbusmenu-glib/server.h>

namespace vostrel::shell::gtk {

class StatusNotifierItem {
public:
    // Exports the item at `object_path` and its menu at `object_path` +
    // "/Menu" on `bus`. Without a bus (no session bus) the item exists and
    // shows nowhere. Fails when the path is taken.
    static Result<std::shared_ptr<StatusNotifierItem>> create(GtkBackend&, GDBusConnection* bus, std::string object_path, TrayIconView const&);
    ~StatusNotifierItem();
    StatusNotifierItem(StatusNotifierItem const&) = delete;
    StatusNotifierItem& operator=(StatusNotifierItem const&) = delete;

    // Shows `view` in place of what was shown, telling the panel what
    // changed.
    void update(TrayIconView const& view);

    // For the method and property handlers.
    GVariant* property(char const* name) const;
    void method(char const* name, GVariant* parameters);

private:
    StatusNotifierItem(GtkBackend&, GDBusConnection* bus, std::string object_path, TrayIconView const&);
    Result<void> export_objects();
    void build_menu();
    void register_with_watcher();
    void emit(char const* signal, GVariant* parameters = nullptr);
    static void on_watcher_appeared(GDBusConnection*, gchar const* name, gchar const* owner, gpointer self);

    GtkBackend& m_backend;
    GObjectPtr<GDBusConnection> m_bus;
    std::string m_path;
    std::string m_menu_path;
    TrayIconView m_view;
    guint m_registration { 0 };
    guint m_watch { 0 };
    GObjectPtr<DbusmenuServer> m_menu_server;
};

}
