#include "src/lib/tray.h"

#include "config/config.h"
#include "src/lib/menus.h"

#include <string>

namespace vostrel {

std::shared_ptr<shell::Menu> tray_menu()
{
    // 1. The three items and the separator before "quit". Appending to a
    // fresh menu cannot fail.
    auto menu = shell::Menu::create("tray_menu");
    (void)menu->append(shell::MenuItem::create(std::string(commands::open), "Open Vostrel"));
    (void)menu->append(shell::MenuItem::create(std::string(commands::new_entry), "New entry"));
    (void)menu->append(shell::MenuSeparator {});
    (void)menu->append(shell::MenuItem::create(std::string(commands::quit), "Quit Vostrel"));
    return menu;
}

shell::TrayIconAttributes tray_attributes(shell::AppHandle const& app, std::string_view base)
{
    // 2.
    shell::TrayIconAttributes attributes;
    attributes.id = std::string(tray_id);
    attributes.tooltip = "Vostrel";
    attributes.icon = shell::TrayImage::from(app.default_window_icon());
    attributes.icon_is_template = false;
    attributes.menu = tray_menu();
    attributes.menu_on_left_click = true;
    attributes.on_menu_event = [base = std::string(base)](shell::AppHandle const& handle, shell::MenuEvent const& event) {
        on_menu(handle, event, base);
    };
    return attributes;
}

Result<void> build_tray(shell::AppHandle const& app)
{
    return build_tray(app, config::app_url());
}

Result<void> build_tray(shell::AppHandle const& app, std::string_view base)
{
    // 3. The handle goes at once; the shell keeps the icon.
    auto tray = app.create_tray_icon(tray_attributes(app, base));
    if (!tray)
        return tray.release_error();
    return {};
}

}
