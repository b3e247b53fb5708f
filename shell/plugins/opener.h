#pragma once

// The opener facility, plug-in "opener": hands URLs to the system's default
// handler (the user's browser, mail program, ...). On Linux that is GIO's
// default handler for the URL's scheme (the desktop portal inside a
// sandbox); the URL goes to it as it is, never through an argument vector we
// build, so no URL can become an option.
//
// Its page script (taking over link clicks with target "_blank" or a
// modifier) is not injected: the page-script permissions grant its command
// to no page, so the script would cancel such clicks and then do nothing.
// Without it, WebKit sends those links to the window's new-window hook,
// which gives them to the system browser.

#include "base/result.h"
#include "shell/plugin.h"

#include <string>

namespace vostrel::shell::plugins {

class Opener final : public Plugin {
public:
    static constexpr std::string_view plugin_name = "opener";
    std::string_view name() const override { return plugin_name; }

    Result<void> initialize(AppHandle const&, nlohmann::json const& settings) override;

    // Opens `url` with the system's default handler for its scheme, naming
    // no application, and waits for the answer: success once the handler
    // has been started, else an error whose message is the platform's
    // reason ("Operation not supported" for a scheme nothing handles).
    // A `file:` URL is never handed over (`file_urls_stay`). Any thread;
    // off the main thread it waits for the main thread.
    Result<void> open_url(AppHandle const&, std::string const& url) const;
};

// The reason a `file:` URL is refused: it names one of the user's files,
// and the system would start whatever program opens the file's type (a
// file dropped on a page, a page's link to a file it put in Downloads).
inline constexpr std::string_view file_urls_stay = "file: URLs are not handed to other programs";

// `Opener::open_url` of the registered opener; an error when none is
// registered. Any thread.
Result<void> open_url(AppHandle const&, std::string const& url);

}
