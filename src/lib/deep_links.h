#pragma once

// Deep-link intake: the program's `vostrel-desktop` links, taken in from
// both ways the operating system delivers them and handed to `handle_link`.
// On Linux a launch with links makes them the receiver's current links, and
// a second launch hands its links to the running instance over D-Bus (its
// own process then ends with status 0); the receiver announces each batch
// as the event "deep-link://new-url".
//
// Both entry points run on the main thread, in the setup step.

#include "shell/app.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace vostrel {

// The URLs of a new-link event's payload: a JSON array of texts, each a
// URL. Nothing when the payload is anything else or any text is not a URL
// (the whole event is then ignored).
std::optional<std::vector<URL>> links_of_event(nlohmann::json const& payload);

// Setup step 1: listens for the receiver's new-link event for the life of
// the application; each event's links go to `handle_link` in their order.
// An event that cannot be read is ignored without a message.
void register_deep_link_handler(shell::AppHandle const& app);

// Setup step 5, right after the main window is built: takes the link parked
// in `PendingLink` out (leaving it empty), asks the receiver for its current
// links (an error or no list counts as none, silently), and hands the parked
// link first, then each current link in order, to `handle_link`.
void take_launch_links(shell::AppHandle const& app);

}
