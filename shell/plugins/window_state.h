#pragma once

// The window-state component, plug-in "window-state": windows reopen with
// the size, position and state they had when the program last ended.
//
// - Initialised: reads the window-state file (window_state_file.h) into its
//   cache; a missing or unfit file gives an empty cache, silently.
// - A window is created (hidden, see shows_windows): the saved record of its
//   label is applied (decorations, position if a corner of the saved
//   rectangle is on one of the system's displays, size no larger than the
//   work area of the monitor the window lands on, maximized, full screen),
//   then the window is shown and focused, always: "visible" is read and
//   written but never hides a window. Without a saved record (or with the
//   default one) the window's current state becomes its record, and once
//   it is shown, the place and size the window manager gave it.
// - While applying, and until the moves and resizes that applying causes
//   have been reported (the platform reports them later, from the loop),
//   the restore lock is held and every move and resize is ignored.
// - Moves and resizes keep the record current (not while minimized; a
//   resize not while maximized or in full screen, so the record keeps the
//   size to come back to); a close request updates it from the window.
// - The loop's exit: the records of live windows are updated, then the
//   whole cache (also records of labels no window has in this run) is
//   written, only over a regular file or where nothing is; otherwise one
//   line says so on standard error. Every other failure is dropped
//   silently.
//
// Main thread only, like every plug-in callback.

#include "base/result.h"
#include "shell/plugin.h"
#include "shell/plugins/window_state_file.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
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
    // With the visible kind the component shows new windows itself, once
    // their saved state is applied.
    bool shows_windows() const override { return m_options.has(StateKind::Visible); }
    void on_window_created(AppHandle const&, Window const&) override;
    void on_window_event(AppHandle const&, Window const&, WindowEvent const&) override;
    void on_exit(AppHandle const&) override;

    WindowStateOptions const& options() const { return m_options; }

    // What its page commands do (no page is granted them): write the file
    // now, as at exit; apply the saved record to a window again; the
    // file's name.
    Result<void> save_state(AppHandle const&);
    Result<void> restore_state(Window const&);
    std::string const& file_name() const { return m_options.file_name; }

    // The cache's record for `label`, for tests and diagnostics.
    std::optional<WindowRecord> record(std::string_view label) const;
    // Whether the restore lock is held.
    bool restoring() const { return m_restoring > 0; }

private:
    // Under the restore lock: applies the saved record, shows the window.
    Result<void> apply_and_show(Window const&);
    // Applies the saved record, or makes one from the window (`fresh`).
    Result<void> apply(Window const&, bool& fresh);
    // A record made from a window before it was shown: the place and size
    // the window manager gave it once shown.
    void take_placement(Window const&);
    Result<void> update_from_window(Window const&, WindowRecord&);

    WindowStateOptions m_options;
    std::optional<std::filesystem::path> m_path;
    mutable std::mutex m_cache_mutex;
    WindowRecords m_cache;
    // The restore lock: how many windows are having saved state applied,
    // counted until the moves and resizes that causes have come back.
    int m_restoring { 0 };
};

}
