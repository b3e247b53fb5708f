#include "shell/plugins/window_state.h"

#include "shell/app.h"
#include "shell/plugins/no_settings.h"
#include "shell/window.h"

#include <array>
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
    // A failure ends the applying but the window is still shown unless its
    // record says it was hidden: created hidden, it would otherwise be lost.
    bool show = true;
    {
        std::lock_guard lock(m_cache_mutex);
        if (auto found = m_cache.find(window.label()); found != m_cache.end() && !found->second.is_default())
            show = found->second.visible;
    }
    auto applied = apply(window);
    if (m_options.has(StateKind::Visible) && show) {
        if (window.show().ok())
            (void)window.set_focus();
    }
    if (!window.after_geometry_events([this] { --m_restoring; }))
        --m_restoring;
    if (!applied)
        return applied.release_error();
    return {};
}

Result<void> WindowState::apply(Window const& window)
{
    std::lock_guard lock(m_cache_mutex);
    // 1.
    auto found = m_cache.find(window.label());
    // 2.
    if (found != m_cache.end() && !found->second.is_default()) {
        WindowRecord const record = found->second;
        if (m_options.has(StateKind::Decorations))
            VOSTREL_TRY_VOID(window.set_decorations(record.decorated));
        if (m_options.has(StateKind::Position)) {
            VOSTREL_TRY_QUERY(monitors, window.available_monitors());
            // A window saved on a display that is gone is left where the
            // system places it.
            if (on_some_display(record, monitors)) {
                auto corner = record.maximized ? PhysicalPosition { record.prev_x, record.prev_y } : PhysicalPosition { record.x, record.y };
                VOSTREL_TRY_VOID(window.set_outer_position(corner));
            }
        }
        if (m_options.has(StateKind::Size))
            VOSTREL_TRY_VOID(window.set_inner_size({ record.width, record.height }));
        if (m_options.has(StateKind::Maximized) && record.maximized)
            VOSTREL_TRY_VOID(window.maximize());
        if (m_options.has(StateKind::Fullscreen))
            VOSTREL_TRY_VOID(window.set_fullscreen(record.fullscreen));
        // 2.6. Whether it is shown is up to apply_and_show.
        return {};
    }

    // 3. The window's current state becomes its record. It is hidden at
    // this point only because it is shown right after: it counts as
    // visible.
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
        // return to.
        if (answer(window.is_decorated()) && answer(window.is_resizable()) && answer(window.is_maximized()))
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
    // 2. to 5.
    if (m_options.has(StateKind::Maximized))
        record.maximized = maximized;
    if (m_options.has(StateKind::Fullscreen)) {
        VOSTREL_TRY_QUERY(fullscreen, window.is_fullscreen());
        record.fullscreen = fullscreen;
    }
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
    if (m_options.has(StateKind::Size)) {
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
    // 3. and 4.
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
