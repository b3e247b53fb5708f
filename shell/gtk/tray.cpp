// Tray icons as StatusNotifierItems, with their menus over dbusmenu.
// The protocol: https://freedesktop.org/wiki/Specifications/StatusNotifierItem/
// The menu protocol: com.canonical.dbusmenu, as libdbusmenu-glib serves it.

#include "shell/gtk/tray.h"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>

namespace vostrel::shell::gtk {

namespace {

constexpr char const* item_interface = "org.kde.StatusNotifierItem";
constexpr char const* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr char const* watcher_path = "/StatusNotifierWatcher";

// The item's interface as hosts read it; XAyatanaLabel is the common
// extension for text beside the icon.
constexpr char const* introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info()
{
    // Parsed once, kept for the life of the process.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    return node ? g_dbus_node_info_lookup_interface(node, item_interface) : nullptr;
}

GVariant* no_pixmaps()
{
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// ARGB32 in network byte order: each pixel's alpha, red, green and blue
// bytes, from our RGBA rows.
GVariant* pixmaps_of(std::optional<TrayImage> const& image)
{
    if (!image || image->rgba.size() != std::size_t(image->width) * image->height * 4)
        return no_pixmaps();
    std::vector<std::uint8_t> argb(image->rgba.size());
    for (std::size_t i = 0; i + 3 < image->rgba.size(); i += 4) {
        argb[i] = image->rgba[i + 3];
        argb[i + 1] = image->rgba[i];
        argb[i + 2] = image->rgba[i + 1];
        argb[i + 3] = image->rgba[i + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    GVariant* pixmap = g_variant_new("(ii@ay)", static_cast<gint32>(image->width), static_cast<gint32>(image->height), bytes);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
}

// dbusmenu labels mark mnemonics with "_": ours have none, so a "_" of the
// text is doubled.
std::string menu_label(std::string const& text)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '_')
            out += '_';
    }
    return out;
}

// An item's icon as dbusmenu carries it: PNG bytes. Empty when it cannot
// be encoded (the item then shows without it).
std::vector<std::uint8_t> png_of(MenuIcon const& icon)
{
    if (!icon.rgba || icon.width == 0 || icon.height == 0 || icon.rgba->size() != std::size_t(icon.width) * icon.height * 4)
        return {};
    Handle<GBytes*, g_bytes_unref> bytes(g_bytes_new(icon.rgba->data(), icon.rgba->size()));
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!pixbuf || !gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr))
        return {};
    std::vector<std::uint8_t> png(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
    g_free(buffer);
    return png;
}

struct Activation {
    GtkBackend* backend;
    std::string id;
    std::optional<NativeAction> native;
    bool enabled;
};

void on_item_activated(DbusmenuMenuitem*, guint, gpointer data)
{
    // A copy first: the work may rebuild the menu and so drop this item.
    auto activation = *static_cast<Activation*>(data);
    if (!activation.enabled)
        return;
    if (activation.native)
        activation.backend->perform_native(*activation.native, {});
    else
        activation.backend->host().on_menu_event(activation.id);
}

void on_method_call(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer self)
{
    static_cast<StatusNotifierItem*>(self)->method(method, parameters);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* name, GError** error, gpointer self)
{
    GVariant* value = static_cast<StatusNotifierItem*>(self)->property(name);
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
}

constexpr GDBusInterfaceVTable item_vtable { on_method_call, on_get_property, nullptr, {} };

}

Result<std::shared_ptr<StatusNotifierItem>> StatusNotifierItem::create(GtkBackend& backend, GDBusConnection* bus, std::string object_path,
    TrayIconView const& view)
{
    std::shared_ptr<StatusNotifierItem> item(new StatusNotifierItem(backend, bus, std::move(object_path), view));
    VOSTREL_TRY_VOID(item->export_objects());
    return item;
}

StatusNotifierItem::StatusNotifierItem(GtkBackend& backend, GDBusConnection* bus, std::string object_path, TrayIconView const& view)
    : m_backend(backend)
    , m_bus(GObjectPtr<GDBusConnection>::add_ref(bus))
    , m_path(std::move(object_path))
    , m_menu_path(m_path + "/Menu")
    , m_view(view)
{
}

Result<void> StatusNotifierItem::export_objects()
{
    if (!m_bus)
        return {};
    GErrorHandle error;
    m_registration = g_dbus_connection_register_object(m_bus.get(), m_path.c_str(), interface_info(), &item_vtable, this, nullptr, error.out());
    if (!m_registration)
        return Error { ErrorKind::Shell, "cannot show the tray icon `" + m_view.id + "`: " + (error ? error->message : "no D-Bus object") };
    // The server finds the same session bus connection (GLib shares one
    // per process) and exports the menu there.
    m_menu_server = GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new(m_menu_path.c_str()));
    build_menu();
    // Called at once when a watcher is there already, and whenever one
    // comes later.
    m_watch = g_bus_watch_name_on_connection(m_bus.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared, nullptr, this, nullptr);
    return {};
}

StatusNotifierItem::~StatusNotifierItem()
{
    if (!m_bus)
        return;
    if (m_watch)
        g_bus_unwatch_name(m_watch);
    // A panel forgets an item when its bus name goes; this one goes while
    // the program stays, so it says it is not to be shown first.
    if (m_registration) {
        emit("NewStatus", g_variant_new("(s)", "Passive"));
        g_dbus_connection_unregister_object(m_bus.get(), m_registration);
    }
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, gchar const*, gchar const*, gpointer self)
{
    static_cast<StatusNotifierItem*>(self)->register_with_watcher();
}

void StatusNotifierItem::register_with_watcher()
{
    // Registered by object path: the watcher takes our connection's unique
    // name as the service. A refusal is not reported: the program works
    // without its tray icon, and nobody could act on a message.
    g_dbus_connection_call(m_bus.get(), watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
        g_variant_new("(s)", m_path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GErrorHandle error;
            Handle<GVariant*, g_variant_unref> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        },
        nullptr);
}

void StatusNotifierItem::emit(char const* signal, GVariant* parameters)
{
    if (!m_bus || !m_registration) {
        if (parameters)
            g_variant_unref(g_variant_ref_sink(parameters));
        return;
    }
    g_dbus_connection_emit_signal(m_bus.get(), nullptr, m_path.c_str(), item_interface, signal, parameters, nullptr);
}

GVariant* StatusNotifierItem::property(char const* name) const
{
    std::string_view property = name;
    auto const& context = m_backend.context();
    if (property == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (property == "Id")
        return g_variant_new_string((context.config.identifier + "-" + m_view.id).c_str());
    // The item's name where a panel lists its items; the text beside the
    // icon is XAyatanaLabel.
    if (property == "Title")
        return g_variant_new_string(context.config.display_name.c_str());
    if (property == "Status")
        return g_variant_new_string(m_view.visible ? "Active" : "Passive");
    if (property == "WindowId")
        return g_variant_new_int32(0);
    if (property == "IconThemePath" || property == "IconName" || property == "OverlayIconName" || property == "AttentionIconName"
        || property == "AttentionMovieName" || property == "XAyatanaLabelGuide")
        return g_variant_new_string("");
    if (property == "IconPixmap")
        return pixmaps_of(m_view.icon);
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap")
        return no_pixmaps();
    if (property == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), m_view.tooltip.value_or("").c_str(), "");
    if (property == "ItemIsMenu")
        return g_variant_new_boolean(m_view.menu_on_left_click && m_view.menu.has_value());
    if (property == "Menu")
        return g_variant_new_object_path(m_menu_path.c_str());
    if (property == "XAyatanaLabel")
        return g_variant_new_string(m_view.title.value_or("").c_str());
    return nullptr;
}

void StatusNotifierItem::method(char const* name, GVariant* parameters)
{
    std::string_view method = name;
    TrayIconEvent event { m_view.id, TrayIconEvent::Button::Left, {} };
    if (method == "Activate") {
        // With ItemIsMenu the panel opens the menu itself; one that calls
        // this anyway gets nothing, as the primary click belongs to the menu.
        if (m_view.menu_on_left_click && m_view.menu)
            return;
    } else if (method == "SecondaryActivate") {
        event.button = TrayIconEvent::Button::Middle;
    } else if (method == "ContextMenu") {
        event.button = TrayIconEvent::Button::Right;
    } else {
        return;
    }
    gint32 x = 0, y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    event.position = { x, y };
    m_backend.host().on_tray_icon_event(event);
}

void StatusNotifierItem::build_menu()
{
    if (!m_menu_server)
        return;
    auto root = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    if (m_view.menu) {
        struct Pending {
            DbusmenuMenuitem* parent;
            std::vector<MenuEntryView> const* entries;
            bool enabled;
        };
        // Without recursion: a page script may shape the tree.
        std::vector<Pending> pending { { root.get(), &m_view.menu->entries, true } };
        while (!pending.empty()) {
            auto [parent, entries, enabled] = pending.back();
            pending.pop_back();
            for (auto const& entry : *entries) {
                auto item = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
                DbusmenuMenuitem* mi = item.get();
                bool usable = enabled && entry.enabled;
                if (entry.kind == MenuEntryView::Kind::Separator) {
                    dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
                } else {
                    dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(entry.label).c_str());
                    dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
                }
                if (entry.kind == MenuEntryView::Kind::Submenu) {
                    dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
                    pending.push_back({ mi, &entry.children, usable });
                }
                if (entry.kind == MenuEntryView::Kind::Item) {
                    if (entry.check) {
                        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
                        dbusmenu_menuitem_property_set_int(mi, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                            entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
                    }
                    if (entry.icon) {
                        auto png = png_of(*entry.icon);
                        if (!png.empty())
                            dbusmenu_menuitem_property_set_byte_array(mi, DBUSMENU_MENUITEM_PROP_ICON_DATA, png.data(), png.size());
                    }
                    if (entry.accelerator) {
                        if (guint keyval = accelerator_keyval(*entry.accelerator)) {
                            GVariantBuilder keys;
                            g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
                            auto const& a = *entry.accelerator;
                            if (a.control)
                                g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_CONTROL);
                            if (a.alt)
                                g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_ALT);
                            if (a.shift)
                                g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_SHIFT);
                            if (a.super)
                                g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_SUPER);
                            g_variant_builder_add(&keys, "s", gdk_keyval_name(keyval));
                            GVariant* combination = g_variant_builder_end(&keys);
                            dbusmenu_menuitem_property_set_variant(mi, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                g_variant_new_array(G_VARIANT_TYPE("as"), &combination, 1));
                        }
                    }
                    g_signal_connect_data(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                        new Activation { &m_backend, entry.id, entry.native, usable },
                        [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
                }
                // The parent takes a reference of its own.
                dbusmenu_menuitem_child_append(parent, mi);
            }
        }
    }
    // The server takes its own reference and tells clients of the new
    // layout (a new revision).
    dbusmenu_server_set_root(m_menu_server.get(), root.get());
}

void StatusNotifierItem::update(TrayIconView const& view)
{
    auto old = std::exchange(m_view, view);
    if (old.menu != m_view.menu)
        build_menu();
    if (old.icon != m_view.icon)
        emit("NewIcon");
    if (old.tooltip != m_view.tooltip)
        emit("NewToolTip");
    if (old.title != m_view.title)
        emit("XAyatanaNewLabel", g_variant_new("(ss)", m_view.title.value_or("").c_str(), ""));
    if (old.visible != m_view.visible)
        emit("NewStatus", g_variant_new("(s)", m_view.visible ? "Active" : "Passive"));
}

Result<void> GtkBackend::create_tray_icon(TrayIconView const& view)
{
    if (m_tray_icons.contains(view.id))
        return Error { ErrorKind::Shell, "a tray icon `" + view.id + "` already exists" };
    // The application's own connection (none without a session bus, and
    // then the icon shows nowhere).
    GDBusConnection* bus = m_application ? g_application_get_dbus_connection(G_APPLICATION(m_application.get())) : nullptr;
    // Under the application's object path: "/com/vostrel/desktop/...".
    std::string path;
    for (char c : m_context->config.identifier) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        path += c == '.' ? '/' : plain ? c : '_';
    }
    path = "/" + path + "/StatusNotifierItem/" + std::to_string(++m_tray_count);
    auto item = StatusNotifierItem::create(*this, bus, path, view);
    if (!item)
        return item.release_error();
    m_tray_icons.emplace(view.id, item.release_value());
    return {};
}

Result<void> GtkBackend::update_tray_icon(TrayIconView const& view)
{
    auto found = m_tray_icons.find(view.id);
    if (found == m_tray_icons.end())
        return Error { ErrorKind::Shell, "no tray icon `" + view.id + "`" };
    found->second->update(view);
    return {};
}

void GtkBackend::remove_tray_icon(std::string const& id)
{
    m_tray_icons.erase(id);
}

}
