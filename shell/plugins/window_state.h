#pragma once

// The window-state component, plug-in "window-state": windows reopen with
// the size, position and state they had when the program last ended, kept
// in the file ".window-state.json" in $XDG_CONFIG_HOME/<app_id>.
//
// Still to come with the window-state persistence: reading the file when
// the plug-in is initialised, applying a saved record when a window is
// created, following moves and resizes, and writing the file on exit. Until
// then windows open as the program describes them and nothing is written.

#include "base/result.h"
#include "shell/plugin.h"

#include <cstdint>
#include <string>

namespace vostrel::shell::plugins {

// The kinds of window state the component restores and records.
enum class StateKind : std::uint8_t {
    Size = 1 << 0,
    Position = 1 << 1,
    Maximized = 1 << 2,
    Visible = 1 << 3,
    Decorations = 1 << 4,
    Fullscreen = 1 << 5,
};

struct WindowStateOptions {
    std::uint8_t kinds { 0x3f }; // all six StateKind values
    std::string file_name { ".window-state.json" };

    bool has(StateKind kind) const { return (kinds & static_cast<std::uint8_t>(kind)) != 0; }
};

class WindowState final : public Plugin {
public:
    static constexpr std::string_view plugin_name = "window-state";

    explicit WindowState(WindowStateOptions options = {})
        : m_options(std::move(options))
    {
    }
    std::string_view name() const override { return plugin_name; }

    Result<void> initialize(AppHandle const&, nlohmann::json const& settings) override;

    WindowStateOptions const& options() const { return m_options; }

private:
    WindowStateOptions m_options;
};

}
