#include "shell/plugins/window_state.h"

#include "shell/app.h"
#include "shell/plugins/no_settings.h"
#include "shell/window.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

// The value of a query, or return its error.
#define VOSTREL_TRY_QUERY(name, expression)   \
    auto name##_result = (expression);        \
    if (!name##_result.ok())                  \
        return name##_result.release_error(); \
    auto name = name##_result.release_value()

namespace vostrel::shell::plugins {

namespace {

// A display covers its left and top edges, not its right and bottom ones.
bool covers(Monitor const& monitor, std::int64_t x, std::int64_t y)
{
    std::int64_t left = monitor.position.x, top = monitor.position.y;
    return x >= left && x < left + std::int64_t(monitor.size.width) && y >= top && y < top + std::int64_t(monitor.size.height);
}

// Whether any corner of the saved rectangle lies on one of the displays.
bool on_some_display(WindowRecord const& record, std::vector<Monitor> const& monitors)
{
    std::int64_t left = record.x, top = record.y;
    std::int64_t right = left + record.width, bottom = top + record.height;
    std::array<std::pair<std::int64_t, std::int64_t>, 4> corners { { { left, top }, { right, top }, { left, bottom }, { right, bottom } } };
    for (auto const& monitor : monitors) {
        for (auto [x, y] : corners) {
            if (covers(monitor, x, y))
                return true;
        }
    }
    return false;
}

// What windows may cover of a monitor.
PhysicalRect work_area(Monitor const& monitor)
{
    if (monitor.work_area.size.width == 0 || monitor.work_area.size.height == 0)
        return PhysicalRect { monitor.position, monitor.size };
    return monitor.work_area;
}

// The monitor a window placed with its corner at `corner` lands on: the
// one holding that corner, else one holding a corner of the saved
// rectangle, else the first one.
Monitor const* landing_monitor(std::vector<Monitor> const& monitors, std::optional<PhysicalPosition> corner, WindowRecord const& record)
{
    if (corner) {
        for (auto const& monitor : monitors) {
            if (covers(monitor, corner->x, corner->y))
                return &monitor;
        }
    }
    for (auto const& monitor : monitors) {
        if (on_some_display(record, { monitor }))
            return &monitor;
    }
    return monitors.empty() ? nullptr : &monitors.front();
}

// A failed query about the window's state counts as false here.
bool answer(Result<bool> query)
{
    return query.ok() && query.value();
}

}

Result<void> WindowState::initialize(AppHandle const& app, nlohmann::json const& settings)
{
    VOSTREL_TRY_VOID(expect_no_settings(plugin_name, settings));
    // No place, no file, or a file that does not qualify: an empty cache,
    // and nothing is reported.
    m_path = window_state_path(app.context().config.identifier, m_options.file_name);
    if (m_path) {
        std::lock_guard lock(m_cache_mutex);
        m_cache = read_window_state_file(*m_path);
    }
    return {};
}

void WindowState::on_window_created(AppHandle const&, Window const& window)
{
    // 1. The new window is hidden until it is shown here.
    (void)apply_and_show(window);
    // 2.
    std::lock_guard lock(m_cache_mutex);
    if (!m_cache.contains(window.label()))
        m_cache.emplace(window.label(), WindowRecord {});
    // 3. Events are followed from now on; those that the applying caused
    // are still on their way and pass while the restore lock is held.
}

Result<void> WindowState::restore_state(Window const& window)
{
    return apply_and_show(window);
}

Result<void> WindowState::apply_and_show(Window const& window)
{
    // The restore lock is taken before the first request and given back
    // once the platform has reported the moves and resizes that the
    // requests cause: GTK hears of them from the window manager later,
    // through configure events, after the calls that caused them.
    ++m_restoring;
    // Whether the record is made from the window rather than read.
    bool fresh = false;
    auto applied = apply(window, fresh);
    // The window is shown whatever its record says, also when the applying
    // failed: created hidden, it would otherwise be lost (a program without
    // a window of its own to come back from looks dead). "visible" is only
    // kept, as the file has it.
    if (m_options.has(StateKind::Visible)) {
        if (window.show().ok())
            (void)window.set_focus();
    }
    auto settled = [this, window, fresh] {
        --m_restoring;
        // Shown, the window is where the window manager placed it: a record
        // made before that holds the hidden window's 0, 0.
        if (fresh)
            take_placement(window);
    };
    if (!window.after_geometry_events(settled))
        --m_restoring;
    if (!applied)
        return applied.release_error();
    return {};
}

Result<void> WindowState::apply(Window const& window, bool& fresh)
{
    std::lock_guard lock(m_cache_mutex);
    // 1.
    auto found = m_cache.find(window.label());
    // 2.
    if (found != m_cache.end() && !found->second.is_default()) {
        WindowRecord const record = found->second;
        if (m_options.has(StateKind::Decorations))
            VOSTREL_TRY_VOID(window.set_decorations(record.decorated));
        std::vector<Monitor> monitors;
        if (m_options.has(StateKind::Position) || m_options.has(StateKind::Size)) {
            VOSTREL_TRY_QUERY(available, window.available_monitors());
            monitors = std::move(available);
        }
        // Where the window's corner goes: the saved place, or where the
        // system puts it.
        std::optional<PhysicalPosition> corner;
        if (m_options.has(StateKind::Position) && on_some_display(record, monitors)) {
            corner = record.maximized ? PhysicalPosition { record.prev_x, record.prev_y } : PhysicalPosition { record.x, record.y };
            VOSTREL_TRY_VOID(window.set_outer_position(*corner));
        }
        // A window saved on a display that is gone is left where the
        // system places it.
        if (!corner) {
            if (auto now = window.outer_position())
                corner = now.value();
        }
        if (m_options.has(StateKind::Size)) {
            // No larger than the monitor it lands on leaves room for: a
            // record from a larger display, or one edited by hand, would
            // open a window past the screen's edges. The window's own
            // minimum size still holds.
            PhysicalSize size { record.width, record.height };
            if (auto const* monitor = landing_monitor(monitors, corner, record)) {
                auto area = work_area(*monitor);
                size.width = std::min(size.width, area.size.width);
                size.height = std::min(size.height, area.size.height);
            }
            VOSTREL_TRY_VOID(window.set_inner_size(size));
        }
        if (m_options.has(StateKind::Maximized) && record.maximized)
            VOSTREL_TRY_VOID(window.maximize());
        if (m_options.has(StateKind::Fullscreen))
            VOSTREL_TRY_VOID(window.set_fullscreen(record.fullscreen));
        // 2.6. Whether it is shown is up to apply_and_show.
        return {};
    }

    // 3. The window's current state becomes its record. It is hidden at
    // this point only because it is shown right after: it counts as
    // visible. Its place is taken again once the window manager has
    // placed it (take_placement).
    fresh = true;
    WindowRecord record;
    if (m_options.has(StateKind::Size)) {
        VOSTREL_TRY_QUERY(size, window.inner_size());
        record.width = size.width;
        record.height = size.height;
    }
    if (m_options.has(StateKind::Position)) {
        VOSTREL_TRY_QUERY(position, window.outer_position());
        record.x = position.x;
        record.y = position.y;
    }
    if (m_options.has(StateKind::Maximized)) {
        VOSTREL_TRY_QUERY(maximized, window.is_maximized());
        record.maximized = maximized;
    }
    if (m_options.has(StateKind::Decorations)) {
        VOSTREL_TRY_QUERY(decorated, window.is_decorated());
        record.decorated = decorated;
    }
    if (m_options.has(StateKind::Fullscreen)) {
        VOSTREL_TRY_QUERY(fullscreen, window.is_fullscreen());
        record.fullscreen = fullscreen;
    }
    m_cache.insert_or_assign(window.label(), record);
    return {};
}

void WindowState::take_placement(Window const& window)
{
    // As a close would record it: not while maximized, minimized or in
    // full screen, whose geometry is not the window's own.
    if (answer(window.is_maximized()) || answer(window.is_minimized()) || answer(window.is_fullscreen()))
        return;
    auto position = window.outer_position();
    auto size = window.inner_size();
    std::lock_guard lock(m_cache_mutex);
    auto found = m_cache.find(window.label());
    if (found == m_cache.end())
        return;
    if (m_options.has(StateKind::Position) && position) {
        found->second.x = position.value().x;
        found->second.y = position.value().y;
    }
    if (m_options.has(StateKind::Size) && size && size.value().width > 0 && size.value().height > 0) {
        found->second.width = size.value().width;
        found->second.height = size.value().height;
    }
}

void WindowState::on_window_event(AppHandle const&, Window const& window, WindowEvent const& event)
{
    if (auto const* moved = std::get_if<WindowMoved>(&event)) {
        if (!m_options.has(StateKind::Position) || m_restoring > 0 || answer(window.is_minimized()))
            return;
        std::lock_guard lock(m_cache_mutex);
        if (auto found = m_cache.find(window.label()); found != m_cache.end()) {
            auto& record = found->second;
            record.prev_x = record.x;
            record.prev_y = record.y;
            record.x = moved->position.x;
            record.y = moved->position.y;
        }
        return;
    }
    if (auto const* resized = std::get_if<WindowResized>(&event)) {
        if (!m_options.has(StateKind::Size) || m_restoring > 0 || answer(window.is_minimized()))
            return;
        // A maximized window's size is the display's, not the one to
        // return to; a window in full screen has the size of its monitor.
        if (answer(window.is_decorated()) && answer(window.is_resizable()) && answer(window.is_maximized()))
            return;
        if (answer(window.is_fullscreen()))
            return;
        std::lock_guard lock(m_cache_mutex);
        if (auto found = m_cache.find(window.label()); found != m_cache.end()) {
            found->second.width = resized->size.width;
            found->second.height = resized->size.height;
        }
        return;
    }
    if (std::holds_alternative<WindowCloseRequested>(event)) {
        std::lock_guard lock(m_cache_mutex);
        if (auto found = m_cache.find(window.label()); found != m_cache.end())
            (void)update_from_window(window, found->second);
    }
}

Result<void> WindowState::update_from_window(Window const& window, WindowRecord& record)
{
    bool const geometry = m_options.has(StateKind::Size) || m_options.has(StateKind::Position);
    // 1.
    bool maximized = false;
    if (geometry || m_options.has(StateKind::Maximized)) {
        VOSTREL_TRY_QUERY(answer_maximized, window.is_maximized());
        maximized = answer_maximized;
    }
    bool minimized = false;
    if (geometry) {
        VOSTREL_TRY_QUERY(answer_minimized, window.is_minimized());
        minimized = answer_minimized;
    }
    // In full screen the window has its monitor's size; the size to come
    // back to is the one from before, as the place from before maximizing
    // is in "prev_x" and "prev_y".
    bool fullscreen = false;
    if (m_options.has(StateKind::Fullscreen) || m_options.has(StateKind::Size)) {
        VOSTREL_TRY_QUERY(answer_fullscreen, window.is_fullscreen());
        fullscreen = answer_fullscreen;
    }
    // 2. to 5.
    if (m_options.has(StateKind::Maximized))
        record.maximized = maximized;
    if (m_options.has(StateKind::Fullscreen))
        record.fullscreen = fullscreen;
    if (m_options.has(StateKind::Decorations)) {
        VOSTREL_TRY_QUERY(decorated, window.is_decorated());
        record.decorated = decorated;
    }
    if (m_options.has(StateKind::Visible)) {
        VOSTREL_TRY_QUERY(visible, window.is_visible());
        record.visible = visible;
    }
    // 6. and 7. A maximized or minimized window keeps the geometry it had
    // before; "prev_x" and "prev_y" stay as the last move left them.
    if (maximized || minimized)
        return {};
    if (m_options.has(StateKind::Size) && !fullscreen) {
        VOSTREL_TRY_QUERY(size, window.inner_size());
        if (size.width > 0 && size.height > 0) {
            record.width = size.width;
            record.height = size.height;
        }
    }
    if (m_options.has(StateKind::Position)) {
        VOSTREL_TRY_QUERY(position, window.outer_position());
        record.x = position.x;
        record.y = position.y;
    }
    return {};
}

void WindowState::on_exit(AppHandle const& app)
{
    // Any failure ends the save without a word; the program ends as it
    // would have.
    (void)save_state(app);
}

Result<void> WindowState::save_state(AppHandle const& app)
{
    // 1.
    if (!m_path)
        return Error { ErrorKind::Io, "the window-state file has no place" };
    std::string text;
    {
        // 2. The first failure stops the save before anything is written.
        std::lock_guard lock(m_cache_mutex);
        for (auto& [label, record] : m_cache) {
            if (auto window = app.get_window(label))
                VOSTREL_TRY_VOID(update_from_window(*window, record));
        }
        text = serialize_window_state(m_cache);
    }
    // 3. and 4. Only over a regular file, or where nothing is: never
    // through a link onto a FIFO, a socket or a device.
    if (!is_regular_or_missing(*m_path)) {
        std::string line = "could not save the window state: " + m_path->string() + " is not a regular file\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return Error { ErrorKind::Io, m_path->string() + " is not a regular file" };
    }
    return write_window_state_file(*m_path, text);
}

std::optional<WindowRecord> WindowState::record(std::string_view label) const
{
    std::lock_guard lock(m_cache_mutex);
    auto found = m_cache.find(label);
    if (found == m_cache.end())
        return std::nullopt;
    return found->second;
}

}
