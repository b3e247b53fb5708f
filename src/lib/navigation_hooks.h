#pragma once

// The navigation policy at work on the main window: the navigation hook and
// the new-window hook that `build_window` installs, and `open_in_browser`,
// which hands a URL to the system's default handler through the opener.

#include "base/url/url.h"
#include "shell/app.h"

#include <string>
#include <string_view>

namespace vostrel {

// Asks the opener to open `url` with the system's default handler and waits
// for the answer. A failure writes "could not open {url}: {reason}" and a
// line feed on standard error and is otherwise swallowed. Any thread (the
// opener hops to the main thread).
void open_in_browser(shell::AppHandle const& app, std::string_view url);

// The navigation hook's decision for `target`, on the main thread, with the
// parsed base URL and its text as configured:
//   Stay     -> true;
//   External -> `open_in_browser` with the URL's text, waited for, -> false;
//   SignIn   -> false at once, after starting a task on the runtime that
//               calls `go_to` with the base text followed by "/sign-in"
//               (nothing waits for it; its navigation passes this hook
//               again and stays).
bool on_navigation(shell::AppHandle const& app, URL const& base, std::string_view base_text, URL const& target);
// The hook itself, owning its copy of the handle and the base URL.
shell::NavigationHook navigation_hook(shell::AppHandle app, URL base, std::string base_text);

// Every request for a new window, even for the application's own pages,
// goes to the system browser (`open_in_browser`, waited for); no window is
// ever opened. The requested features are ignored. Main thread.
shell::NewWindowResponse on_new_window(shell::AppHandle const& app, URL const& target);
shell::NewWindowHook new_window_hook(shell::AppHandle app);

}
