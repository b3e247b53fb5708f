#pragma once

// Plug-in components. The shell initialises them in registration order while
// the application is built; the first that fails stops the build. Every
// callback runs on the main thread.

#include "base/result.h"
#include "shell/geometry.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vostrel::shell {

class AppHandle;
class Window;

struct WindowMoved {
    PhysicalPosition position;
};
struct WindowResized {
    PhysicalSize size;
};
struct WindowCloseRequested { };
struct WindowDestroyed { };
using WindowEvent = std::variant<WindowMoved, WindowResized, WindowCloseRequested, WindowDestroyed>;

// A plug-in class also names itself as `static constexpr std::string_view
// plugin_name`, so that AppHandle::plugin<T>() can find it.
class Plugin {
public:
    virtual ~Plugin() = default;

    // The name under which the configuration holds the plug-in's settings;
    // unique among the registered plug-ins.
    virtual std::string_view name() const = 0;

    // `settings` is the plug-in's section of the configuration, or null.
    // An error stops the building of the application.
    virtual Result<void> initialize(AppHandle const&, nlohmann::json const& settings) = 0;

    // New windows are created hidden and shown by the shell after every
    // window-created hook has run, unless a plug-in answers true here: that
    // plug-in then shows them itself (the window-state component, once it
    // has applied the saved state).
    virtual bool shows_windows() const { return false; }
    virtual void on_window_created(AppHandle const&, Window const&) { }
    // The operating system delivered links to the program, in its order.
    virtual void on_open_urls(AppHandle const&, std::vector<std::string> const&) { }
    virtual void on_window_event(AppHandle const&, Window const&, WindowEvent const&) { }
    // The event loop is exiting. After an exit or restart request the
    // windows still exist; when closing the last window is what ended the
    // program, none is left (its close request and its end were reported
    // first, through on_window_event).
    virtual void on_exit(AppHandle const&) { }
};

}
