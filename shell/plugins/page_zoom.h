#pragma once

// The page-zoom component, plug-in "page-zoom": the webview's zoom level
// (shell/zoom.h), as the user left it, comes back at the next launch.
//
//   $XDG_CONFIG_HOME/<app_id>/.zoom.json   (default ~/.config/...)
//
// beside the window-state file (whose format it leaves alone): one JSON
// object, {"zoom_level": 1.25}, the level of every window's webview (1 is
// 100 %). A file that is not such an object, or whose level is not a number
// from 0.5 to 3, counts as none; other members are ignored.
//
// - Initialised: reads the file; a missing or unfit file means 100 %.
// - A window is created: the saved level is set on its webview.
// - A window's close request, and the loop's exit for the windows still
//   open: the level is read back from the webview, and the file is written
//   (as the window-state file is: a new file flushed and renamed over the
//   old one) when the level differs from the one read at start. No file is
//   written for a user who never zoomed. Every failure is dropped silently.
//
// Main thread only, like every plug-in callback.

#include "shell/plugin.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vostrel::shell::plugins {

inline constexpr std::string_view page_zoom_file_name = ".zoom.json";

// The level in `text`, or nothing (see above). Never throws.
std::optional<double> parse_page_zoom(std::string_view text);
// {"zoom_level": LEVEL}.
std::string serialize_page_zoom(double level);

class PageZoom final : public Plugin {
public:
    static constexpr std::string_view plugin_name = "page-zoom";

    std::string_view name() const override { return plugin_name; }
    Result<void> initialize(AppHandle const&, nlohmann::json const& settings) override;
    void on_window_created(AppHandle const&, Window const&) override;
    void on_window_event(AppHandle const&, Window const&, WindowEvent const&) override;
    void on_exit(AppHandle const&) override;

    // The level new windows get: the saved one, or the last read back.
    double level() const { return m_level; }

private:
    void read_back(Window const&);
    void save();

    std::optional<std::filesystem::path> m_path;
    double m_saved { 1.0 };
    double m_level { 1.0 };
    std::set<std::string, std::less<>> m_labels;
};

}
