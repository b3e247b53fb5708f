// vostrel-notification-recorder: a desktop notification service for the
// tests (org.freedesktop.Notifications on the session bus, as a desktop's
// notification daemon serves it), which shows nothing and records what it
// is asked.
//
//   vostrel-notification-recorder RECORD_FILE
//
// Once it owns the name it creates RECORD_FILE; each Notify call then
// appends one line of JSON, {"id", "app_name", "summary", "body",
// "actions", "expire_timeout"}, each CloseNotification {"closed": ID} and
// each click below {"clicked": ID, "action": ACTION}.
// The method Click(ACTION) of org.vostrel.test.NotificationRecorder (on
// the same object) answers the newest notification as a user would: with
// the signal ActionInvoked(id, ACTION), "default" for a click on the
// notification itself or the key of one of its buttons. An action the
// notification does not offer is refused with an error, as a real service
// shows no such button. SIGTERM ends it.

#include <gio/gio.h>
#include <glib-unix.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr char const* introspection = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.vostrel.test.NotificationRecorder">
    <method name="Click"><arg type="s" direction="in"/></method>
  </interface>
</node>)xml";

struct Recorder {
    std::string file;
    GDBusConnection* bus { nullptr };
    guint32 last_id { 0 };
    guint32 newest { 0 };
    // The action keys of the newest notification (the list's even places).
    std::vector<std::string> newest_actions;
    GMainLoop* loop { nullptr };

    void record(nlohmann::json const& line) const
    {
        std::ofstream out(file, std::ios::app);
        out << line.dump() << "\n";
    }

    void emit(char const* signal, GVariant* parameters) const
    {
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", signal, parameters,
            nullptr);
    }
};

void on_method_call(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto* recorder = static_cast<Recorder*>(data);
    std::string name = method;
    if (name == "GetCapabilities") {
        char const* capabilities[] = { "actions", "body", nullptr };
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "vostrel-notification-recorder", "vostrel", "1", "1.2"));
    } else if (name == "Notify") {
        gchar const *app_name = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        GVariantIter* actions = nullptr;
        GVariant* hints = nullptr;
        gint32 timeout = 0;
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app_name, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
        nlohmann::json listed = nlohmann::json::array();
        std::vector<std::string> keys;
        gchar const* action = nullptr;
        while (g_variant_iter_next(actions, "&s", &action)) {
            if (listed.size() % 2 == 0)
                keys.push_back(action);
            listed.push_back(action);
        }
        g_variant_iter_free(actions);
        g_variant_unref(hints);
        guint32 id = replaces ? replaces : ++recorder->last_id;
        recorder->last_id = std::max(recorder->last_id, id);
        recorder->newest = id;
        recorder->newest_actions = std::move(keys);
        recorder->record({ { "id", id }, { "app_name", app_name }, { "summary", summary }, { "body", body }, { "actions", listed },
            { "expire_timeout", timeout } });
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "CloseNotification") {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        recorder->record({ { "closed", id } });
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // 3: closed by a call to CloseNotification.
        recorder->emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
    } else if (name == "Click") {
        gchar const* action = nullptr;
        g_variant_get(parameters, "(&s)", &action);
        auto const& offered = recorder->newest_actions;
        if (!recorder->newest) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.vostrel.test.Error.NoNotification", "no notification was shown");
            return;
        }
        if (std::find(offered.begin(), offered.end(), action) == offered.end()) {
            std::string message = std::string("notification ") + std::to_string(recorder->newest) + " offers no action \"" + action + "\"";
            g_dbus_method_invocation_return_dbus_error(invocation, "org.vostrel.test.Error.NotOffered", message.c_str());
            return;
        }
        recorder->record({ { "clicked", recorder->newest }, { "action", action } });
        recorder->emit("ActionInvoked", g_variant_new("(us)", recorder->newest, action));
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vostrel-notification-recorder RECORD_FILE\n");
        return 2;
    }
    Recorder recorder;
    recorder.file = argv[1];
    GError* error = nullptr;
    recorder.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!recorder.bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &error);
    static GDBusInterfaceVTable const vtable { on_method_call, nullptr, nullptr, {} };
    for (int i = 0; i < 2; ++i) {
        if (!g_dbus_connection_register_object(recorder.bus, "/org/freedesktop/Notifications", node->interfaces[i], &vtable, &recorder, nullptr,
                &error)) {
            std::fprintf(stderr, "cannot serve: %s\n", error->message);
            return 1;
        }
    }
    recorder.loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(
        recorder.bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, gchar const*, gpointer data) {
            // Owning the name: the file says it is ready.
            std::ofstream(static_cast<Recorder*>(data)->file, std::ios::app);
        },
        [](GDBusConnection*, gchar const* name, gpointer data) {
            std::fprintf(stderr, "lost or could not own %s\n", name);
            g_main_loop_quit(static_cast<Recorder*>(data)->loop);
        },
        &recorder, nullptr);
    g_unix_signal_add(
        SIGTERM,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        recorder.loop);
    g_main_loop_run(recorder.loop);
    g_dbus_node_info_unref(node);
    return 0;
}
