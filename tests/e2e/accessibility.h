#pragma once

// What a screen reader sees of the programs on the test's display: their
// accessibility trees (AT-SPI), read over the accessibility bus of the
// test's own D-Bus session. It shows the texts a window really displays and
// where its buttons are on screen, so that a test can read a dialog and
// click one of its buttons as a user would.
//
// Called from the test's main thread.

#include "tests/e2e/harness.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::e2e {

// Call before the first program starts in the test's D-Bus session. The
// accessibility bus that the session starts on demand then gets its socket
// in `runtime_dir` and announces itself on `display`, the test's own: left
// to its defaults it would share a socket path under ~/.cache with every
// other test session of the same user, and one would take it from another.
// False, with the tool's output in `problem`, when the session refused.
bool prepare_accessibility_bus(std::string const& display, std::filesystem::path const& runtime_dir, std::string& problem);
// The same, done once for the whole test program (again only after a
// refusal).
bool prepare_accessibility_bus_once(std::string const& display, std::filesystem::path const& runtime_dir, std::string& problem);

struct AccessibleItem {
    std::string role; // AT-SPI's role name: "label", "push button", ...
    std::string name;
    Box extents;      // on the screen, in pixels
};

struct AccessibleWindow {
    std::string role; // "frame", "dialog", "alert", "window" (a popup menu's), ...
    std::string name; // its accessible name
    int process_id { 0 };
    // Modal to its parent window.
    bool modal { false };
    // Every label, button, text field, menu (a menu bar's entries), menu
    // item and separator inside, in the tree's order (a menu's items only
    // while it shows).
    std::vector<AccessibleItem> items;

    std::vector<std::string> texts(std::string const& role) const;
    std::optional<AccessibleItem> item(std::string const& role, std::string const& name) const;
};

// The top-level window of any program named `title`, or whose first label
// (a message dialog's headline) says `title`, once it shows; nothing when
// none did within `timeout`.
std::optional<AccessibleWindow> find_accessible_window(std::string const& title, std::chrono::milliseconds timeout);

// The first top-level window of any program for which `wanted` is true,
// once it shows; nothing when none did within `timeout`.
std::optional<AccessibleWindow> find_accessible_window(std::function<bool(AccessibleWindow const&)> const& wanted,
    std::chrono::milliseconds timeout);

// The programs in the accessibility tree and their windows, for a failure
// message.
std::string describe_accessible_desktop();

}
