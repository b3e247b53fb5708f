#include "shell/tray.h"

#include "shell/core/app_core.h"

namespace vostrel::shell {

std::optional<TrayImage> TrayImage::from(Icon const& icon)
{
    if (icon.empty())
        return std::nullopt;
    return TrayImage { icon.width, icon.height, std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()) };
}

TrayIcon::TrayIcon(std::shared_ptr<AppCore> core, std::string id)
    : m_core(std::move(core))
    , m_id(std::move(id))
{
}

Result<void> TrayIcon::set_icon(std::optional<TrayImage> icon) const
{
    return m_core->change_tray_icon(m_id, [&](TrayIconAttributes& a) { a.icon = std::move(icon); });
}

Result<void> TrayIcon::set_icon_as_template(bool is_template) const
{
    return m_core->change_tray_icon(m_id, [&](TrayIconAttributes& a) { a.icon_is_template = is_template; });
}

Result<void> TrayIcon::set_menu(std::shared_ptr<Menu> menu) const
{
    return m_core->change_tray_icon(m_id, [&](TrayIconAttributes& a) { a.menu = std::move(menu); });
}

Result<void> TrayIcon::set_tooltip(std::optional<std::string> tooltip) const
{
    return m_core->change_tray_icon(m_id, [&](TrayIconAttributes& a) { a.tooltip = std::move(tooltip); });
}

Result<void> TrayIcon::set_title(std::optional<std::string> title) const
{
    return m_core->change_tray_icon(m_id, [&](TrayIconAttributes& a) { a.title = std::move(title); });
}

Result<void> TrayIcon::set_visible(bool visible) const
{
    return m_core->change_tray_icon(m_id, [&](TrayIconAttributes& a) { a.visible = visible; });
}

Result<void> TrayIcon::set_menu_on_left_click(bool on) const
{
    return m_core->change_tray_icon(m_id, [&](TrayIconAttributes& a) { a.menu_on_left_click = on; });
}

}
