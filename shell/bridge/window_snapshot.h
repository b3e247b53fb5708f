#pragma once

// What page scripts may read of a window and its webview, in one query of
// the backend (main thread). Positions and sizes in physical pixels.

#include "shell/geometry.h"

#include <string>

namespace vostrel::shell {

struct WindowSnapshot {
    std::string title;
    // The client area's top-left corner on the screen, and the frame's.
    PhysicalPosition inner_position;
    PhysicalPosition outer_position;
    PhysicalSize inner_size;
    PhysicalSize outer_size;
    double scale_factor { 1.0 };
    bool focused { false };
    bool maximized { false };
    bool minimized { false };
    bool fullscreen { false };
    bool visible { false };
    bool decorated { true };
    bool resizable { true };
    bool maximizable { true };
    bool minimizable { true };
    bool closable { true };
    bool enabled { true };
    bool always_on_top { false };
    bool focusable { true };
    bool skip_taskbar { false };
    // "light" or "dark".
    std::string theme { "light" };
    // The webview inside the window: its top-left corner relative to the
    // window's client area, and its size.
    PhysicalPosition webview_position;
    PhysicalSize webview_size;
};

}
