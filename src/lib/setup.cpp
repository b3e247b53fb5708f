#include "src/lib/setup.h"

#include "src/lib/build_window.h"
#include "src/lib/deep_links.h"
#include "src/lib/menus.h"
#include "src/lib/tray.h"
#include "src/lib/update_task.h"

namespace vostrel {

SetupSteps default_setup_steps()
{
    SetupSteps steps;
    // 1. Links that arrive while the program runs.
    steps.register_deep_link_handler = register_deep_link_handler;
    // 2. and 3.
    steps.build_menu_bar = [](shell::AppHandle const& app) { return build_menu_bar(app); };
    steps.build_tray = [](shell::AppHandle const& app) { return build_tray(app); };
    steps.build_main_window = [](shell::AppHandle const& app) { return build_window(app); };
    // 5. PendingLink first, then the receiver's current links.
    steps.take_launch_links = take_launch_links;
    // 6. The update task, on the runtime's pool for blocking work; nothing
    // waits for it.
    steps.start_update_check = [](shell::AppHandle const& app) { start_update_check(app); };
    return steps;
}

Result<void> setup(shell::AppHandle const& app, SetupSteps const& steps)
{
    if (steps.register_deep_link_handler)
        steps.register_deep_link_handler(app);
    for (auto const* step : { &steps.build_menu_bar, &steps.build_tray, &steps.build_main_window }) {
        if (*step)
            VOSTREL_TRY_VOID((*step)(app));
    }
    if (steps.take_launch_links)
        steps.take_launch_links(app);
    if (steps.start_update_check)
        steps.start_update_check(app);
    return {};
}

}
