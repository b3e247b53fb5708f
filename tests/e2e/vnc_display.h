#pragma once

// An X display whose monitors a test can change: TigerVNC's X server (Xvnc)
// with openbox. Its RandR outputs are real ones, one per screen of the
// layout a VNC viewer asks for (RFB SetDesktopSize); GTK 3 takes its
// monitors from RandR outputs only, so neither Xvfb's Xinerama screens nor
// a monitor made with `xrandr --setmonitor` on Xvfb's one output gives it a
// second monitor.
//
// The VNC side listens only on a Unix socket in the work directory; no TCP
// port is opened. Everything here is called from the test's main thread.

#include "tests/e2e/harness.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vostrel::e2e {

class VncDisplay {
public:
    // One monitor of `width` x `height` pixels.
    VncDisplay(std::filesystem::path work_dir, int width, int height);
    ~VncDisplay();
    VncDisplay(VncDisplay const&) = delete;
    VncDisplay& operator=(VncDisplay const&) = delete;

    bool ready() const { return m_ready; }
    std::string const& name() const { return m_name; } // ":N"
    std::string const& problem() const { return m_problem; }

    // Makes each box one monitor (and the screen their bounding box), as a
    // viewer with that many screens would, then waits until RandR shows
    // them. False, with problem() saying why, when that did not happen.
    bool set_monitors(std::vector<Box> const& monitors);
    // The monitors as RandR lists them (`xrandr --listmonitors`).
    std::vector<Box> monitors() const;

private:
    std::filesystem::path m_socket;
    std::unique_ptr<Process> m_server;
    std::unique_ptr<Process> m_window_manager;
    std::string m_name;
    std::string m_problem;
    bool m_ready { false };
};

}
