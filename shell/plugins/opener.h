#pragma once

// The opener facility, plug-in "opener": hands URLs to the system's default
// handler (the user's browser, mail program, ...).
//
// Its page script (taking over link clicks with target "_blank" or a
// modifier) is not injected: the page-script permissions grant its command
// to no page, so the script would cancel such clicks and then do nothing.
// Without it, WebKit sends those links to the window's new-window hook,
// which gives them to the system browser.
//
// Still to come with the navigation policy: opening a URL through GIO's
// default handler (no argument vector, so no option injection), reporting
// "could not open {}: {}" on failure.

#include "base/result.h"
#include "shell/plugin.h"

namespace vostrel::shell::plugins {

class Opener final : public Plugin {
public:
    static constexpr std::string_view plugin_name = "opener";
    std::string_view name() const override { return plugin_name; }

    Result<void> initialize(AppHandle const&, nlohmann::json const& settings) override;
};

}
