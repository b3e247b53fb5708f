#pragma once

// Link routing: the three operations that bring the main window forward and
// show a page of the page table in it (src/lib/link_rules.h holds the page
// table, the ticket rules and `link_action`).
//
// None of them reports failure to its caller: a window request the shell
// refuses is dropped without a message. All three may be called from the
// main thread or from a task of the runtime; the window requests go through
// the application handle, which performs them on the main thread (from a
// task, each request waits for it).

#include "base/url/url.h"
#include "shell/app.h"
#include "src/lib/link_rules.h"

#include <string_view>

namespace vostrel {

// Un-minimises, shows and focuses the main window, each request on its own
// (one that fails does not stop the next). Nothing without a main window.
void show_window(shell::AppHandle const& app);

// `show_window`, then navigates the main window to `address` when it parses
// as an absolute URL. Nothing more without a main window or a valid address.
// The navigation passes the window's navigation hook like any other.
void go_to(shell::AppHandle const& app, std::string_view address);

// Acts on one deep link: without a main window the link is parked in
// `PendingLink` (replacing any parked before); otherwise `link_action`
// decides, with the configured base URL text (or `base` when given).
void handle_link(shell::AppHandle const& app, URL link);
void handle_link(shell::AppHandle const& app, URL link, std::string_view base);

}
