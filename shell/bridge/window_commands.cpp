// Commands of the module "window": what a page may read of a window (its
// geometry, title, theme, flags, monitors and the pointer) and the toggle of
// maximisation. Every command takes an optional "label" naming the window;
// without it, the calling window.

#include "shell/bridge/commands.h"
#include "shell/core/app_core.h"

#include <array>
#include <climits>

namespace vostrel::shell::bridge {

namespace {

using Json = nlohmann::json;

// A command that answers one value of the window's snapshot.
template<typename Pick>
Answer from_snapshot(Invocation const& call, Pick pick)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(label, window_argument(call, args));
    VOSTREL_BRIDGE_TRY(snapshot, snapshot_of(call, label));
    return Json(pick(snapshot));
}

#define VOSTREL_WINDOW_FIELD(name, expression)                                              \
    Answer name(Invocation const& call)                                                     \
    {                                                                                       \
        return from_snapshot(call, [](WindowSnapshot const& s) -> Json { return expression; }); \
    }

VOSTREL_WINDOW_FIELD(title, s.title)
VOSTREL_WINDOW_FIELD(scale_factor, s.scale_factor)
VOSTREL_WINDOW_FIELD(inner_position, position_json(s.inner_position))
VOSTREL_WINDOW_FIELD(outer_position, position_json(s.outer_position))
VOSTREL_WINDOW_FIELD(inner_size, size_json(s.inner_size))
VOSTREL_WINDOW_FIELD(outer_size, size_json(s.outer_size))
VOSTREL_WINDOW_FIELD(is_fullscreen, s.fullscreen)
VOSTREL_WINDOW_FIELD(is_minimized, s.minimized)
VOSTREL_WINDOW_FIELD(is_maximized, s.maximized)
VOSTREL_WINDOW_FIELD(is_focused, s.focused)
VOSTREL_WINDOW_FIELD(is_decorated, s.decorated)
VOSTREL_WINDOW_FIELD(is_resizable, s.resizable)
VOSTREL_WINDOW_FIELD(is_maximizable, s.maximizable)
VOSTREL_WINDOW_FIELD(is_minimizable, s.minimizable)
VOSTREL_WINDOW_FIELD(is_closable, s.closable)
VOSTREL_WINDOW_FIELD(is_visible, s.visible)
VOSTREL_WINDOW_FIELD(is_enabled, s.enabled)
VOSTREL_WINDOW_FIELD(is_always_on_top, s.always_on_top)
VOSTREL_WINDOW_FIELD(is_focusable, s.focusable)
VOSTREL_WINDOW_FIELD(is_skip_taskbar, s.skip_taskbar)
VOSTREL_WINDOW_FIELD(theme, s.theme)

#undef VOSTREL_WINDOW_FIELD

Answer get_all(Invocation const& call)
{
    return Json(call.core.window_labels());
}

bool contains(Monitor const& monitor, std::int64_t x, std::int64_t y)
{
    return x >= monitor.position.x && y >= monitor.position.y && x < std::int64_t(monitor.position.x) + monitor.size.width
        && y < std::int64_t(monitor.position.y) + monitor.size.height;
}

std::int64_t overlap(std::int64_t a, std::int64_t a_length, std::int64_t b, std::int64_t b_length)
{
    return std::max<std::int64_t>(0, std::min(a + a_length, b + b_length) - std::max(a, b));
}

// The monitor that holds the largest part of the window; null when the
// window is on none.
Answer current_monitor(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(label, window_argument(call, args));
    VOSTREL_BRIDGE_TRY(snapshot, snapshot_of(call, label));
    Monitor const* best = nullptr;
    std::int64_t best_area = 0;
    auto monitors = call.core.monitors();
    for (auto const& monitor : monitors) {
        auto area = overlap(snapshot.outer_position.x, snapshot.outer_size.width, monitor.position.x, monitor.size.width)
            * overlap(snapshot.outer_position.y, snapshot.outer_size.height, monitor.position.y, monitor.size.height);
        if (area > best_area) {
            best = &monitor;
            best_area = area;
        }
    }
    return best ? monitor_json(*best) : Json(nullptr);
}

Answer primary_monitor(Invocation const& call)
{
    auto* backend = call.core.backend();
    auto monitor = backend ? backend->primary_monitor() : std::nullopt;
    return monitor ? monitor_json(*monitor) : Json(nullptr);
}

Answer monitor_from_point(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(x, args.integer("x", INT32_MIN, INT32_MAX));
    VOSTREL_BRIDGE_TRY(y, args.integer("y", INT32_MIN, INT32_MAX));
    for (auto const& monitor : call.core.monitors()) {
        if (contains(monitor, x, y))
            return monitor_json(monitor);
    }
    return Json(nullptr);
}

Answer available_monitors(Invocation const& call)
{
    auto list = Json::array();
    for (auto const& monitor : call.core.monitors())
        list.push_back(monitor_json(monitor));
    return list;
}

Answer cursor_position(Invocation const& call)
{
    auto* backend = call.core.backend();
    auto position = backend ? backend->cursor_position() : std::nullopt;
    if (!position)
        return command_error("the pointer's position is not known");
    return position_json(*position);
}

Answer toggle_maximize(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(label, window_argument(call, args));
    VOSTREL_TRY_VOID(call.core.with_window<void>(label, [](BackendWindow& window) { return window.toggle_maximize(); }));
    return Json(nullptr);
}

constexpr std::array handlers {
    CommandHandler { "available_monitors", answer_now<available_monitors> },
    CommandHandler { "current_monitor", answer_now<current_monitor> },
    CommandHandler { "cursor_position", answer_now<cursor_position> },
    CommandHandler { "get_all", answer_now<get_all> },
    CommandHandler { "inner_position", answer_now<inner_position> },
    CommandHandler { "inner_size", answer_now<inner_size> },
    CommandHandler { "is_always_on_top", answer_now<is_always_on_top> },
    CommandHandler { "is_closable", answer_now<is_closable> },
    CommandHandler { "is_decorated", answer_now<is_decorated> },
    CommandHandler { "is_enabled", answer_now<is_enabled> },
    CommandHandler { "is_focusable", answer_now<is_focusable> },
    CommandHandler { "is_focused", answer_now<is_focused> },
    CommandHandler { "is_fullscreen", answer_now<is_fullscreen> },
    CommandHandler { "is_maximizable", answer_now<is_maximizable> },
    CommandHandler { "is_maximized", answer_now<is_maximized> },
    CommandHandler { "is_minimizable", answer_now<is_minimizable> },
    CommandHandler { "is_minimized", answer_now<is_minimized> },
    CommandHandler { "is_resizable", answer_now<is_resizable> },
    CommandHandler { "is_skip_taskbar", answer_now<is_skip_taskbar> },
    CommandHandler { "is_visible", answer_now<is_visible> },
    CommandHandler { "monitor_from_point", answer_now<monitor_from_point> },
    CommandHandler { "outer_position", answer_now<outer_position> },
    CommandHandler { "outer_size", answer_now<outer_size> },
    CommandHandler { "primary_monitor", answer_now<primary_monitor> },
    CommandHandler { "scale_factor", answer_now<scale_factor> },
    CommandHandler { "theme", answer_now<theme> },
    CommandHandler { "title", answer_now<title> },
    CommandHandler { "toggle_maximize", answer_now<toggle_maximize> },
};

}

std::span<CommandHandler const> window_handlers()
{
    return handlers;
}

}
