#pragma once

// Link routing: the pages the program opens by itself, and the three
// operations that bring the main window forward and show a page in it.
//
// None of them reports failure to its caller: a window request the shell
// refuses is dropped without a message. All three may be called from the
// main thread or from a task of the runtime; the window requests go through
// the application handle, which performs them on the main thread.

#include "base/url/url.h"
#include "shell/app.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

// The page table: the base URL's text exactly as configured, followed by a
// fixed path, joined as plain text (no resolution, no normalisation), so a
// base that ends in "/" gives "//".
namespace pages {

std::string dashboard(std::string_view base);
std::string sign_in(std::string_view base);
// `ticket` must be valid (see `valid_ticket`); its characters need no
// escaping, so it stands as it is.
std::string handoff(std::string_view base, std::string_view ticket);
std::string new_entry(std::string_view base);
std::string search(std::string_view base);

}

// The scheme of the program's own links.
inline constexpr std::string_view link_scheme = "vostrel-desktop";
inline constexpr std::size_t max_ticket_length = 4096;

// The value of the first query pair named "ticket", read as form-encoded
// pairs ("+" a space, percent escapes decoded); nothing when there is none.
std::optional<std::string> link_ticket(URL const& link);
// 1 to 4096 bytes, each an ASCII letter or digit, "-", "." or "_".
bool valid_ticket(std::string_view ticket);

// What `handle_link` does with a link once the main window exists.
struct LinkAction {
    enum class Kind {
        ShowWindow,
        GoTo,
    };
    Kind kind { Kind::ShowWindow };
    std::string address; // for GoTo
    bool operator==(LinkAction const&) const = default;
};
// Pure: the decision for `link` with the base URL text `base`.
LinkAction link_action(URL const& link, std::string_view base);

// Un-minimises, shows and focuses the main window, each request on its own
// (one that fails does not stop the next). Nothing without a main window.
void show_window(shell::AppHandle const& app);

// `show_window`, then navigates the main window to `address` when it parses
// as an absolute URL. Nothing more without a main window or a valid address.
void go_to(shell::AppHandle const& app, std::string_view address);

// Acts on one deep link: without a main window the link is parked in
// `PendingLink` (replacing any parked before); otherwise `link_action`
// decides, with the configured base URL text (or `base` when given).
void handle_link(shell::AppHandle const& app, URL link);
void handle_link(shell::AppHandle const& app, URL link, std::string_view base);

}
