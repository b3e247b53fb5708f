// A desktop panel's tray for the end-to-end tests: a StatusNotifierWatcher
// and host on the session bus, as a panel that shows StatusNotifierItems
// would run them, with commands to look at the registered item as the panel
// would and to click its menu's items.
//
//   vostrel-sni-host watch         owns org.kde.StatusNotifierWatcher and
//                                  keeps the list of registered items; runs
//                                  until it is ended (prints "registered
//                                  SERVICE" for each item)
//   vostrel-sni-host show [SECS] [ID]
//                                  waits (10 s unless given) until an item
//                                  is registered (one whose "Id" property
//                                  is ID, when given), then prints it as
//                                  one JSON object: "service", "path", the
//                                  item's properties by name, and "layout",
//                                  its menu as GetLayout gives it
//   vostrel-sni-host click LABEL [ID]
//                                  sends the "clicked" event to the menu
//                                  item whose label is LABEL, of the first
//                                  registered item (or of the item ID)
//
// Exit status 0 on success, 1 on a D-Bus failure, 2 when no item came, 3
// when no menu item has the label.

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char const* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr char const* watcher_path = "/StatusNotifierWatcher";

constexpr char const* watcher_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

GDBusConnection* session_bus()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        std::exit(1);
    }
    return bus;
}

// The watcher.

struct Watcher {
    GDBusConnection* bus { nullptr };
    std::vector<std::string> items;
};

void on_watcher_call(GDBusConnection* bus, gchar const* sender, gchar const*, gchar const*, gchar const* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto& watcher = *static_cast<Watcher*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
        gchar const* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // A path names an object of the caller; a bus name, the item at the
        // protocol's usual path.
        std::string entry = service[0] == '/' ? std::string(sender) + service : std::string(service) + "/StatusNotifierItem";
        std::string name = entry.substr(0, entry.find('/'));
        bool known = false;
        for (auto const& item : watcher.items)
            known = known || item == entry;
        if (!known) {
            watcher.items.push_back(entry);
            // The item goes when its owner leaves the bus.
            g_bus_watch_name_on_connection(bus, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                [](GDBusConnection* connection, gchar const* gone, gpointer user) {
                    auto& w = *static_cast<Watcher*>(user);
                    std::string prefix = std::string(gone) + "/";
                    std::erase_if(w.items, [&](std::string const& item) {
                        if (!item.starts_with(prefix))
                            return false;
                        g_dbus_connection_emit_signal(connection, nullptr, watcher_path, watcher_name, "StatusNotifierItemUnregistered",
                            g_variant_new("(s)", item.c_str()), nullptr);
                        return true;
                    });
                },
                data, nullptr);
            g_dbus_connection_emit_signal(bus, nullptr, watcher_path, watcher_name, "StatusNotifierItemRegistered",
                g_variant_new("(s)", entry.c_str()), nullptr);
            std::printf("registered %s\n", entry.c_str());
            std::fflush(stdout);
        }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_watcher_property(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* name, GError** error, gpointer data)
{
    auto& watcher = *static_cast<Watcher*>(data);
    std::string_view property = name;
    if (property == "RegisteredStatusNotifierItems") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (auto const& item : watcher.items)
            g_variant_builder_add(&builder, "s", item.c_str());
        return g_variant_builder_end(&builder);
    }
    if (property == "IsStatusNotifierHostRegistered")
        return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion")
        return g_variant_new_int32(0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

int watch()
{
    static Watcher watcher;
    watcher.bus = session_bus();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
    static GDBusInterfaceVTable const vtable { on_watcher_call, on_watcher_property, nullptr, {} };
    GError* error = nullptr;
    if (!g_dbus_connection_register_object(watcher.bus, watcher_path, node->interfaces[0], &vtable, &watcher, nullptr, &error)) {
        std::fprintf(stderr, "cannot export the watcher: %s\n", error->message);
        return 1;
    }
    // The name last: an item that sees it may call at once.
    GVariant* reply = g_dbus_connection_call_sync(watcher.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", watcher_name, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "cannot own %s: %s\n", watcher_name, error->message);
        return 1;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != 1 /* PRIMARY_OWNER */) {
        std::fprintf(stderr, "%s is owned already\n", watcher_name);
        return 1;
    }
    std::printf("watching\n");
    std::fflush(stdout);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}

// The host's view of an item.

nlohmann::json json_of(GVariant* value)
{
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        auto json = json_of(inner);
        g_variant_unref(inner);
        return json;
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        return g_variant_get_string(value, nullptr);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        return static_cast<bool>(g_variant_get_boolean(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        return g_variant_get_int32(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        return g_variant_get_uint32(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE))
        return g_variant_get_byte(value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("a{sv}"))) {
        auto object = nlohmann::json::object();
        GVariantIter iter;
        g_variant_iter_init(&iter, value);
        gchar const* key = nullptr;
        GVariant* member = nullptr;
        while (g_variant_iter_next(&iter, "{&sv}", &key, &member)) {
            object[key] = json_of(member);
            g_variant_unref(member);
        }
        return object;
    }
    if (g_variant_is_container(value)) {
        auto array = nlohmann::json::array();
        gsize count = g_variant_n_children(value);
        for (gsize i = 0; i < count; ++i) {
            GVariant* child = g_variant_get_child_value(value, i);
            array.push_back(json_of(child));
            g_variant_unref(child);
        }
        return array;
    }
    gchar* text = g_variant_print(value, TRUE);
    std::string printed = text;
    g_free(text);
    return printed;
}

GVariant* call(GDBusConnection* bus, std::string const& name, std::string const& path, char const* interface, char const* method,
    GVariant* parameters)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "%s.%s on %s%s failed: %s\n", interface, method, name.c_str(), path.c_str(), error->message);
        std::exit(1);
    }
    return reply;
}

// The "Id" property of a registered item; nothing when it cannot be read
// (its object is gone).
std::optional<std::string> id_of(GDBusConnection* bus, std::string const& entry)
{
    auto slash = entry.find('/');
    std::string service = entry.substr(0, slash);
    std::string path = slash == std::string::npos ? "/StatusNotifierItem" : entry.substr(slash);
    GVariant* reply = g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply)
        return std::nullopt;
    auto id = json_of(reply);
    g_variant_unref(reply);
    if (!id.is_array() || id.empty() || !id[0].is_string())
        return std::nullopt;
    return id[0].get<std::string>();
}

// The first registered item (whose "Id" is `id`, when given), waiting up to
// `timeout` for one.
std::optional<std::string> first_item(GDBusConnection* bus, std::chrono::milliseconds timeout, std::optional<std::string> const& id = {})
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        GVariant* reply = g_dbus_connection_call_sync(bus, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", watcher_name, "RegisteredStatusNotifierItems"), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply) {
            auto items = json_of(reply);
            g_variant_unref(reply);
            if (items.is_array() && !items.empty() && items[0].is_array()) {
                for (auto const& entry : items[0]) {
                    if (!id || id_of(bus, entry.get<std::string>()) == *id)
                        return entry.get<std::string>();
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

struct Item {
    std::string service;
    std::string path;
    nlohmann::json properties;
};

Item read_item(GDBusConnection* bus, std::string const& entry)
{
    Item item;
    auto slash = entry.find('/');
    item.service = entry.substr(0, slash);
    item.path = slash == std::string::npos ? "/StatusNotifierItem" : entry.substr(slash);
    GVariant* all = call(bus, item.service, item.path, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"));
    GVariant* dict = g_variant_get_child_value(all, 0);
    item.properties = json_of(dict);
    g_variant_unref(dict);
    g_variant_unref(all);
    return item;
}

// GetLayout (ia{sv}av) as {"id", "properties", "children"}.
nlohmann::json layout_of(nlohmann::json const& node)
{
    nlohmann::json out;
    out["id"] = node.at(0);
    out["properties"] = node.at(1);
    out["children"] = nlohmann::json::array();
    for (auto const& child : node.at(2))
        out["children"].push_back(layout_of(child));
    return out;
}

nlohmann::json read_layout(GDBusConnection* bus, Item const& item)
{
    auto menu = item.properties.value("Menu", std::string("/"));
    GVariant* reply = call(bus, item.service, menu, "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    auto json = json_of(reply);
    g_variant_unref(reply);
    return nlohmann::json { { "revision", json.at(0) }, { "root", layout_of(json.at(1)) } };
}

std::optional<int> find_label(nlohmann::json const& node, std::string const& label)
{
    std::vector<nlohmann::json const*> pending { &node };
    while (!pending.empty()) {
        auto const* current = pending.back();
        pending.pop_back();
        if (current->at("properties").value("label", std::string()) == label)
            return current->at("id").get<int>();
        for (auto const& child : current->at("children"))
            pending.push_back(&child);
    }
    return std::nullopt;
}

}

int main(int argc, char** argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "watch")
        return watch();
    if (command != "show" && command != "click") {
        std::fprintf(stderr, "usage: vostrel-sni-host watch | show [SECONDS] [ID] | click LABEL [ID]\n");
        return 1;
    }
    GDBusConnection* bus = session_bus();
    auto timeout = std::chrono::seconds(command == "show" && argc > 2 ? std::atoi(argv[2]) : 10);
    std::optional<std::string> wanted;
    if (argc > 3)
        wanted = argv[3];
    auto entry = first_item(bus, timeout, wanted);
    if (!entry) {
        std::fprintf(stderr, "no item registered with the watcher\n");
        return 2;
    }
    auto item = read_item(bus, *entry);
    auto layout = read_layout(bus, item);
    if (command == "show") {
        auto out = item.properties;
        out["service"] = item.service;
        out["path"] = item.path;
        out["layout"] = layout;
        std::cout << out.dump() << std::endl;
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "click needs a label\n");
        return 1;
    }
    auto id = find_label(layout.at("root"), argv[2]);
    if (!id) {
        std::fprintf(stderr, "no menu item labelled \"%s\"\n", argv[2]);
        return 3;
    }
    GVariant* reply = call(bus, item.service, item.properties.value("Menu", std::string("/")), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u));
    g_variant_unref(reply);
    return 0;
}
