#include "shell/window.h"

#include "shell/core/app_core.h"
#include "shell/zoom.h"

namespace vostrel::shell {

Window::Window(std::shared_ptr<AppCore> core, std::string label)
    : m_core(std::move(core))
    , m_label(std::move(label))
{
}

// Each request goes to the live backend window on the main thread; the
// core hops there and waits when the caller is elsewhere.
#define VOSTREL_WINDOW_REQUEST(Type, call) \
    m_core->with_window<Type>(m_label, [&](BackendWindow& window) -> Result<Type> { return window.call; })

Result<void> Window::show() const { return VOSTREL_WINDOW_REQUEST(void, show()); }
Result<void> Window::hide() const { return VOSTREL_WINDOW_REQUEST(void, hide()); }
Result<void> Window::set_focus() const { return VOSTREL_WINDOW_REQUEST(void, set_focus()); }
Result<void> Window::unminimize() const { return VOSTREL_WINDOW_REQUEST(void, unminimize()); }
Result<void> Window::maximize() const { return VOSTREL_WINDOW_REQUEST(void, maximize()); }
Result<void> Window::set_decorations(bool decorated) const { return VOSTREL_WINDOW_REQUEST(void, set_decorations(decorated)); }
Result<void> Window::set_fullscreen(bool fullscreen) const { return VOSTREL_WINDOW_REQUEST(void, set_fullscreen(fullscreen)); }
Result<void> Window::set_outer_position(PhysicalPosition position) const { return VOSTREL_WINDOW_REQUEST(void, set_outer_position(position)); }
Result<void> Window::set_inner_size(PhysicalSize size) const { return VOSTREL_WINDOW_REQUEST(void, set_inner_size(size)); }

Result<PhysicalSize> Window::inner_size() const { return VOSTREL_WINDOW_REQUEST(PhysicalSize, inner_size()); }
Result<PhysicalPosition> Window::outer_position() const { return VOSTREL_WINDOW_REQUEST(PhysicalPosition, outer_position()); }
Result<double> Window::scale_factor() const { return VOSTREL_WINDOW_REQUEST(double, scale_factor()); }
Result<bool> Window::is_maximized() const { return VOSTREL_WINDOW_REQUEST(bool, is_maximized()); }
Result<bool> Window::is_minimized() const { return VOSTREL_WINDOW_REQUEST(bool, is_minimized()); }
Result<bool> Window::is_visible() const { return VOSTREL_WINDOW_REQUEST(bool, is_visible()); }
Result<bool> Window::is_decorated() const { return VOSTREL_WINDOW_REQUEST(bool, is_decorated()); }
Result<bool> Window::is_resizable() const { return VOSTREL_WINDOW_REQUEST(bool, is_resizable()); }
Result<bool> Window::is_fullscreen() const { return VOSTREL_WINDOW_REQUEST(bool, is_fullscreen()); }
Result<std::string> Window::title() const { return VOSTREL_WINDOW_REQUEST(std::string, title()); }

Result<std::vector<Monitor>> Window::available_monitors() const
{
    auto* core = m_core.get();
    return m_core->with_window<std::vector<Monitor>>(m_label, [core](BackendWindow&) -> Result<std::vector<Monitor>> { return core->monitors(); });
}

Result<void> Window::after_geometry_events(std::function<void()> done) const
{
    return m_core->with_window<void>(m_label, [&](BackendWindow& window) -> Result<void> {
        window.after_geometry_events(std::move(done));
        return {};
    });
}

Result<void> Window::navigate(URL const& url) const { return VOSTREL_WINDOW_REQUEST(void, navigate(url)); }
Result<void> Window::reload() const { return VOSTREL_WINDOW_REQUEST(void, reload()); }
Result<std::string> Window::current_url() const { return VOSTREL_WINDOW_REQUEST(std::string, current_url()); }
Result<void> Window::go_back() const { return VOSTREL_WINDOW_REQUEST(void, go_back()); }
Result<void> Window::go_forward() const { return VOSTREL_WINDOW_REQUEST(void, go_forward()); }
Result<double> Window::zoom_level() const { return VOSTREL_WINDOW_REQUEST(double, zoom_level()); }
Result<void> Window::set_zoom_level(double level) const
{
    level = clamp_zoom_level(level);
    return VOSTREL_WINDOW_REQUEST(void, set_zoom_level(level));
}

}
