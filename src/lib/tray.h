#pragma once

// The tray icon: identifier "tray", tooltip "Vostrel", the default window
// icon (32 x 32) in colour, or no image when the application has none; no
// title text; a primary click opens its menu, and clicks on the icon itself
// have no handler. Its menu, without accelerators, all items enabled:
//   "open"       "Open Vostrel"
//   "new_entry"  "New entry"
//   separator
//   "quit"       "Quit Vostrel"
// Its menu-command handler is `on_menu` (src/lib/menus.h), which joins the
// application's one list of handlers.
//
// Main thread only.

#include "base/result.h"
#include "shell/app.h"
#include "shell/tray.h"

#include <memory>
#include <string_view>

namespace vostrel {

inline constexpr std::string_view tray_id = "tray";

std::shared_ptr<shell::Menu> tray_menu();

// The tray icon's description, its handler going to the pages of `base`.
shell::TrayIconAttributes tray_attributes(shell::AppHandle const& app, std::string_view base);

// Setup step 3: creates the tray icon and lets go of its handle (the shell
// keeps the icon). The base URL text is `config::app_url()` unless given.
// Any failure is returned.
Result<void> build_tray(shell::AppHandle const& app);
Result<void> build_tray(shell::AppHandle const& app, std::string_view base);

}
