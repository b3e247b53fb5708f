/*
 * Runs the recorder program as a child process and talks to it by two routes: its record file,
 * read afresh on each query, and D-Bus calls on the session bus. Construction empties the record
 * and starts the process; wait_until_ready should succeed before a click, which needs the bus name
 * to be owned. Reading the record needs no bus. Waiting is done by polling every 50 ms against a
 * steady-clock deadline.
 */
#include "tests/e2e/notification_service.h"

#include <gio/gio.h>

#include <fstream>
#include <thread>

namespace vostrel::e2e {

namespace {

constexpr char const* service_name = "org.freedesktop.Notifications";

// Hands its argument back so that the removal can sit inside the constructor's initializer list,
// ahead of the process start.
std::filesystem::path const& emptied(std::filesystem::path const& record)
{
    std::error_code ignored;
    std::filesystem::remove(record, ignored);
    return record;
}

// The session bus of the test (dbus-run-session's), or null with `problem`.
GDBusConnection* session_bus(std::string& problem)
{
    // The caller owns the returned reference and must release it with g_object_unref.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        problem = std::string("no session bus: ") + error->message;
        g_error_free(error);
    }
    return bus;
}

}

// m_record must stay declared before m_process: members are initialized in that order, and the
// process arguments read m_record.
NotificationService::NotificationService(std::filesystem::path record, std::filesystem::path log)
    : m_record(std::move(record))
    , m_process({ VOSTREL_E2E_NOTIFICATION_RECORDER, emptied(m_record).string() }, {}, std::move(log))
{
}

bool NotificationService::wait_until_ready(std::string& problem, std::chrono::milliseconds timeout) const
{
    GDBusConnection* bus = session_bus(problem);
    if (!bus)
        return false;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ready = false;
    problem = "no process";
    while (!ready && m_process.started()) {
        // The name's owner is this process, not another service.
        GError* error = nullptr;
        GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", service_name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
            &error);
        if (owner) {
            guint32 pid = 0;
            g_variant_get(owner, "(u)", &pid);
            g_variant_unref(owner);
            // A different owner does not end the wait; the name is asked for again until the
            // deadline.
            ready = static_cast<int>(pid) == m_process.pid();
            problem = std::string(service_name) + " is owned by process " + std::to_string(pid) + ", not by the service";
        } else {
            problem = std::string(service_name) + " has no owner: " + error->message;
            g_error_free(error);
        }
        // Checked after the query, so even a zero timeout asks once.
        if (ready || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(50ms);
    }
    g_object_unref(bus);
    if (!ready)
        problem += "; its log:\n" + log_text();
    return ready;
}

std::vector<nlohmann::json> NotificationService::records() const
{
    std::vector<nlohmann::json> found;
    std::ifstream in(m_record);
    // Parsing without exceptions turns a half-written line into a discarded value, which stays in
    // the result; a missing file gives an empty list.
    for (std::string line; std::getline(in, line);)
        found.push_back(nlohmann::json::parse(line, nullptr, false));
    return found;
}

std::vector<nlohmann::json> NotificationService::notifications() const
{
    auto found = records();
    // Closings and clicks carry no "summary", so they drop out here, as do unparsable lines.
    std::erase_if(found, [](nlohmann::json const& line) { return !line.is_object() || !line.contains("summary"); });
    return found;
}

std::vector<nlohmann::json> NotificationService::wait_for_notifications(std::size_t count, std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto found = notifications();
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        found = notifications();
    }
    // Can hold fewer than `count` after a timeout, or more if several arrived between polls.
    return found;
}

bool NotificationService::click(std::string const& action, std::string& problem) const
{
    GDBusConnection* bus = session_bus(problem);
    if (!bus)
        return false;
    GError* error = nullptr;
    // The recorder emits ActionInvoked before it replies, so success means the signal was sent,
    // not that the program has acted on it.
    GVariant* reply = g_dbus_connection_call_sync(bus, service_name, "/org/freedesktop/Notifications", "org.vostrel.test.NotificationRecorder",
        "Click", g_variant_new("(s)", action.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        problem = std::string("the click on \"") + action + "\" failed: " + error->message;
        g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

std::optional<std::string> button_action(nlohmann::json const& notification, std::string const& label)
{
    auto const& actions = notification.value("actions", nlohmann::json::array());
    // Keys and labels alternate: in ["default", "Open", "folder", "Open Folder"], the label at 3
    // gives the key at 2. A last key without a label is skipped.
    for (std::size_t i = 0; i + 1 < actions.size(); i += 2) {
        if (actions[i + 1] == label && actions[i].is_string())
            return actions[i].get<std::string>();
    }
    return std::nullopt;
}

}
