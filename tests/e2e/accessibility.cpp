#include "tests/e2e/accessibility.h"

#include <atspi/atspi.h>

#include <thread>
#include <utility>

namespace vostrel::e2e {

namespace {

// Owns one reference to an AT-SPI object.
template<typename T>
class Ref {
public:
    explicit Ref(T* object = nullptr)
        : m_object(object)
    {
    }
    ~Ref()
    {
        if (m_object)
            g_object_unref(m_object);
    }
    Ref(Ref&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    Ref(Ref const&) = delete;
    Ref& operator=(Ref const&) = delete;
    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object;
};

std::string take_text(gchar* text)
{
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

std::string name_of(AtspiAccessible* accessible)
{
    return take_text(atspi_accessible_get_name(accessible, nullptr));
}

std::string role_of(AtspiAccessible* accessible)
{
    return take_text(atspi_accessible_get_role_name(accessible, nullptr));
}

Box extents_of(AtspiAccessible* accessible)
{
    Box box;
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(accessible));
    if (!component)
        return box;
    if (AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, nullptr)) {
        box = Box { rect->x, rect->y, rect->width, rect->height };
        g_free(rect);
    }
    return box;
}

std::vector<Ref<AtspiAccessible>> children_of(AtspiAccessible* accessible)
{
    std::vector<Ref<AtspiAccessible>> children;
    int count = atspi_accessible_get_child_count(accessible, nullptr);
    for (int i = 0; i < count; ++i) {
        if (auto* child = atspi_accessible_get_child_at_index(accessible, i, nullptr))
            children.emplace_back(child);
    }
    return children;
}

// The labels, buttons and menus under `window`, depth first, in the tree's
// order.
std::vector<AccessibleItem> items_of(AtspiAccessible* window)
{
    std::vector<AccessibleItem> items;
    std::vector<std::pair<Ref<AtspiAccessible>, int>> stack;
    auto push_children = [&](AtspiAccessible* parent, int depth) {
        auto children = children_of(parent);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.emplace_back(std::move(*it), depth);
    };
    push_children(window, 1);
    // A web view's content lives in a process of its own (WebKit's web
    // process), which answers nothing while its page waits for a dialog:
    // only the window's own program is asked.
    auto process_id = atspi_accessible_get_process_id(window, nullptr);
    while (!stack.empty()) {
        auto [node, depth] = std::move(stack.back());
        stack.pop_back();
        if (atspi_accessible_get_process_id(node.get(), nullptr) != process_id)
            continue;
        auto role = role_of(node.get());
        if (role == "label" || role == "push button" || role == "text" || role == "menu" || role == "menu item"
            || role == "check menu item" || role == "radio menu item" || role == "separator")
            items.push_back({ role, name_of(node.get()), extents_of(node.get()) });
        // A dialog is shallow; a web view below a window is not looked into.
        if (depth < 12 && role != "document web")
            push_children(node.get(), depth + 1);
    }
    return items;
}

bool is_modal(AtspiAccessible* accessible)
{
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), ATSPI_STATE_MODAL);
}

std::optional<AccessibleWindow> look_for(std::function<bool(AccessibleWindow const&)> const& wanted)
{
    // The registry announces programs that come and go as events; handle
    // what arrived, then read the tree afresh.
    while (g_main_context_iteration(nullptr, FALSE)) { }
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return std::nullopt;
    atspi_accessible_clear_cache(desktop.get());
    for (auto const& application : children_of(desktop.get())) {
        for (auto const& window : children_of(application.get())) {
            AccessibleWindow found;
            found.role = role_of(window.get());
            found.name = name_of(window.get());
            found.process_id = static_cast<int>(atspi_accessible_get_process_id(window.get(), nullptr));
            found.modal = is_modal(window.get());
            found.items = items_of(window.get());
            if (wanted(found))
                return found;
        }
    }
    return std::nullopt;
}

}

bool prepare_accessibility_bus(std::string const& display, std::filesystem::path const& runtime_dir, std::string& problem)
{
    std::error_code ignored;
    std::filesystem::create_directories(runtime_dir, ignored);
    std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all, ignored);
    auto updated = run_command({ "dbus-update-activation-environment", "DISPLAY=" + display, "XDG_RUNTIME_DIR=" + runtime_dir.string() });
    problem = updated.output;
    return updated.status == 0;
}

bool prepare_accessibility_bus_once(std::string const& display, std::filesystem::path const& runtime_dir, std::string& problem)
{
    static bool prepared = false;
    if (!prepared)
        prepared = prepare_accessibility_bus(display, runtime_dir, problem);
    return prepared;
}

std::string describe_accessible_desktop()
{
    while (g_main_context_iteration(nullptr, FALSE)) { }
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return "no accessibility desktop";
    atspi_accessible_clear_cache(desktop.get());
    std::string text;
    for (auto const& application : children_of(desktop.get())) {
        text += "program " + name_of(application.get()) + " (" + std::to_string(atspi_accessible_get_process_id(application.get(), nullptr)) + "):";
        for (auto const& window : children_of(application.get()))
            text += " [" + role_of(window.get()) + " \"" + name_of(window.get()) + "\"]";
        text += "\n";
    }
    return text;
}

std::vector<std::string> AccessibleWindow::texts(std::string const& wanted) const
{
    std::vector<std::string> result;
    for (auto const& item : items) {
        if (item.role == wanted)
            result.push_back(item.name);
    }
    return result;
}

std::optional<AccessibleItem> AccessibleWindow::item(std::string const& wanted, std::string const& wanted_name) const
{
    for (auto const& candidate : items) {
        if (candidate.role == wanted && candidate.name == wanted_name)
            return candidate;
    }
    return std::nullopt;
}

std::optional<AccessibleWindow> find_accessible_window(std::string const& title, std::chrono::milliseconds timeout)
{
    return find_accessible_window(
        [&](AccessibleWindow const& window) {
            // A message dialog's accessible name is its kind ("Information");
            // its headline is its first label.
            auto labels = window.texts("label");
            return window.name == title || (!labels.empty() && labels.front() == title);
        },
        timeout);
}

std::optional<AccessibleWindow> find_accessible_window(std::function<bool(AccessibleWindow const&)> const& wanted,
    std::chrono::milliseconds timeout)
{
    static bool const initialised = [] {
        atspi_init();
        return true;
    }();
    (void)initialised;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (auto found = look_for(wanted))
            return found;
        std::this_thread::sleep_for(200ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

}
