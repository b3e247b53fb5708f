#pragma once

// The deep-link receiver, plug-in "deep-link": the links that the operating
// system hands to the program, at launch or while it runs.
//
// The backend claims the schemes for the program (on Linux through the
// desktop entry's x-scheme-handler types and one instance per session); it
// reports each batch of links it is given, which this plug-in keeps as the
// current links and announces on the event bus.
//
// Settings: null, or an object {"schemes": [text, ...]}; each scheme is a
// URL scheme (an ASCII letter, then letters, digits, "+", "-" or ".").
//
// The program's handler for the event and the hand-over of the current
// links to its link routing are in src/lib/deep_links.h.

#include "base/result.h"
#include "base/url/url.h"
#include "shell/plugin.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::shell {

class AppHandle;

namespace plugins {

// Announced for every batch, with the batch as a JSON array of the URL
// texts in the order they were delivered, before it becomes the current
// links.
inline constexpr std::string_view new_url_event = "deep-link://new-url";

class DeepLink final : public Plugin {
public:
    static constexpr std::string_view plugin_name = "deep-link";
    std::string_view name() const override { return plugin_name; }

    Result<void> initialize(AppHandle const&, nlohmann::json const& settings) override;
    void on_open_urls(AppHandle const&, std::vector<std::string> const& urls) override;

    // The schemes from the settings. Read-only after initialisation.
    std::vector<std::string> const& schemes() const { return m_schemes; }

    // The latest batch, parsed as URLs: nothing before the first batch; an
    // error (the parser's text) when a text of the batch is not a URL.
    // Thread-safe.
    Result<std::optional<std::vector<URL>>> current() const;

private:
    std::vector<std::string> m_schemes;
    mutable std::mutex m_mutex;
    std::optional<std::vector<std::string>> m_current;
};

// The current links of the registered receiver; an error when none is
// registered. Thread-safe.
Result<std::optional<std::vector<URL>>> current_links(AppHandle const&);

}
}
