#include "src/lib/menus.h"

#include "config/config.h"
#include "src/lib/build_window.h"
#include "src/lib/links.h"

#include <string>

namespace vostrel {

Result<std::shared_ptr<shell::Menu>> go_menu()
{
    struct GoItem {
        std::string_view id;
        std::string_view label;
        std::string_view accelerator;
    };
    constexpr GoItem items[] = {
        { commands::home, "Home", "CmdOrCtrl+1" },
        { commands::new_entry, "New entry", "CmdOrCtrl+N" },
        { commands::search, "Search entries", "CmdOrCtrl+F" },
        { commands::reload, "Reload", "CmdOrCtrl+R" },
    };
    // 1. The items in their order, the separator between "search" and
    // "reload", then the submenu that holds them; the history's native
    // items and a separator before them.
    auto menu = shell::Menu::create("go", "Go", true);
    VOSTREL_TRY_VOID(menu->append(shell::MenuItem::standard(shell::NativeAction::Back)));
    VOSTREL_TRY_VOID(menu->append(shell::MenuItem::standard(shell::NativeAction::Forward)));
    VOSTREL_TRY_VOID(menu->append(shell::MenuSeparator {}));
    for (auto const& item : items) {
        auto accelerator = shell::Accelerator::parse(item.accelerator);
        if (!accelerator)
            return accelerator.release_error();
        if (item.id == commands::reload)
            VOSTREL_TRY_VOID(menu->append(shell::MenuSeparator {}));
        VOSTREL_TRY_VOID(menu->append(shell::MenuItem::create(std::string(item.id), std::string(item.label), true, accelerator.release_value())));
    }
    return menu;
}

Result<void> build_menu_bar(shell::AppHandle const& app)
{
    return build_menu_bar(app, config::app_url());
}

Result<void> build_menu_bar(shell::AppHandle const& app, std::string_view base)
{
    auto go = go_menu();
    if (!go)
        return go.release_error();
    // 2. The standard menu, the Go submenu last.
    auto menu = app.standard_menu();
    VOSTREL_TRY_VOID(menu->append(go.release_value()));
    // 3. The menu it replaces goes with the result.
    auto replaced = app.set_menu(std::move(menu));
    if (!replaced)
        return replaced.release_error();
    // 4.
    app.on_menu_event([base = std::string(base)](shell::AppHandle const& handle, shell::MenuEvent const& event) {
        on_menu(handle, event, base);
    });
    return {};
}

void on_menu(shell::AppHandle const& app, shell::MenuEvent const& event)
{
    on_menu(app, event, config::app_url());
}

void on_menu(shell::AppHandle const& app, shell::MenuEvent const& event, std::string_view base)
{
    auto const& id = event.id;
    if (id == commands::home || id == commands::open) {
        go_to(app, pages::dashboard(base));
    } else if (id == commands::new_entry) {
        go_to(app, pages::new_entry(base));
    } else if (id == commands::search) {
        go_to(app, pages::search(base));
    } else if (id == commands::reload) {
        // The window stays where it is: not shown, not focused.
        if (auto window = app.get_window(main_window_label))
            (void)window->reload();
    } else if (id == commands::quit) {
        app.exit(0);
    }
}

}
