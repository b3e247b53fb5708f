#pragma once

// The setup step: run by the shell once, on the main thread, when the event
// loop is ready and before any window exists. Its steps, in order:
//   1. register the handler for deep links that arrive while the program runs
//   2. build the menu bar and make it the application menu
//   3. build the tray icon and its menu
//   4. build the main window (`build_window`)
//   5. hand the parked link, then each launch link, to the link routing
//   6. start the update check on the task runtime, without waiting for it
// A failure of step 2, 3 or 4 ends the step at once with that failure; the
// shell then ends the program ("Failed to setup app: ...").

#include "base/result.h"
#include "shell/app.h"

#include <functional>

namespace vostrel {

struct SetupSteps {
    using Step = std::function<void(shell::AppHandle const&)>;
    using FallibleStep = std::function<Result<void>(shell::AppHandle const&)>;

    Step register_deep_link_handler;
    FallibleStep build_menu_bar;
    FallibleStep build_tray;
    FallibleStep build_main_window;
    Step take_launch_links;
    Step start_update_check;
};

// The program's steps. An empty step is skipped.
SetupSteps default_setup_steps();

Result<void> setup(shell::AppHandle const& app, SetupSteps const& steps);

}
