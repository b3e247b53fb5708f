#pragma once

// The menu bar and the program's one menu-command handler, `on_menu`.
//
// The menu bar is the shell's standard menu with the Go submenu appended
// last:
//   "shell.back"     "Back"        Alt+Left    native items: the window's
//   "shell.forward"  "Forward"     Alt+Right   history, never `on_menu`
//   separator
//   "home"       "Home"            Control+1
//   "new_entry"  "New entry"       Control+N
//   "search"     "Search entries"  Control+F
//   separator
//   "reload"     "Reload"          Control+R
// The standard menu's items and Back and Forward do their own work and
// never reach `on_menu` (which runs twice for every command, see below: a
// step back must be taken once).
//
// `on_menu` is registered as an application-wide handler by the menu bar
// and again with the tray icon (src/lib/tray.h); the shell sends every
// command to every handler, so each command runs twice in a row, and each
// leaves the same end state after its second run as after its first.
//
// Main thread only.

#include "base/result.h"
#include "shell/app.h"
#include "shell/menu.h"

#include <memory>
#include <string_view>

namespace vostrel {

// The command identifiers, the same in every menu.
namespace commands {
inline constexpr std::string_view home = "home";
inline constexpr std::string_view open = "open";
inline constexpr std::string_view new_entry = "new_entry";
inline constexpr std::string_view search = "search";
inline constexpr std::string_view reload = "reload";
inline constexpr std::string_view quit = "quit";
}

// The Go submenu, titled "Go" and enabled, with its items enabled. Fails
// only if an accelerator cannot be read.
Result<std::shared_ptr<shell::Menu>> go_menu();

// Setup step 2: the standard menu with the Go submenu appended, made the
// application menu (the one it replaces is released), and `on_menu`
// registered as a menu-command handler. The page addresses start with the
// base URL text, `config::app_url()` unless given. Any failure is returned.
Result<void> build_menu_bar(shell::AppHandle const& app);
Result<void> build_menu_bar(shell::AppHandle const& app, std::string_view base);

// The command table. Page addresses are the base URL text followed by the
// path, as the page table joins them:
//   "home", "open"  go to the dashboard
//   "new_entry"     go to the new-entry page
//   "search"        go to the search page
//   "reload"        reload the main window's page, without showing or
//                   focusing it; nothing without a main window, and a
//                   failed reload is dropped
//   "quit"          exit with status 0
//   anything else   nothing
// Identifiers are compared as whole strings, case-sensitively.
void on_menu(shell::AppHandle const& app, shell::MenuEvent const& event);
void on_menu(shell::AppHandle const& app, shell::MenuEvent const& event, std::string_view base);

}
