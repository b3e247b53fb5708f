#pragma once

// What the end-to-end tests need around the real program: child processes
// (ended by their process id), an X server of their own (Xvfb) with a window
// manager that honours size hints (openbox), screenshots, and the X tools a
// person's hands stand in for (xdotool, xwininfo, xprop).
//
// Everything here is called from the test's main thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::e2e {

using namespace std::chrono_literals;

struct CommandResult {
    int status { -1 };
    std::string output; // standard output and standard error together
};

// Runs a command to its end (at most `timeout`).
CommandResult run_command(std::vector<std::string> const& argv, std::map<std::string, std::string> const& environment = {},
    std::chrono::milliseconds timeout = 30s);

// A child process with standard output and error going to `log`.
class Process {
public:
    Process(std::vector<std::string> argv, std::map<std::string, std::string> environment, std::filesystem::path log);
    ~Process();
    Process(Process const&) = delete;
    Process& operator=(Process const&) = delete;

    int pid() const { return m_pid; }
    bool started() const { return m_pid > 0; }
    // The exit status (or 128 + signal) once it ended within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL after `grace`; waits for the end.
    void stop(std::chrono::milliseconds grace = 5s);
    std::string log_text() const;

private:
    int m_pid { -1 };
    std::optional<int> m_status;
    std::filesystem::path m_log;
};

// Xvfb on a display number it picks itself (-displayfd), with openbox.
class Display {
public:
    static constexpr int width = 1600;
    static constexpr int height = 1000;

    explicit Display(std::filesystem::path work_dir);
    ~Display();
    bool ready() const { return m_ready; }
    std::string const& name() const { return m_name; } // ":N"
    std::string const& problem() const { return m_problem; }

private:
    int m_xvfb_pid { -1 };
    std::unique_ptr<Process> m_window_manager;
    std::string m_name;
    std::string m_problem;
    bool m_ready { false };
};

struct Image {
    int width { 0 };
    int height { 0 };
    std::vector<unsigned char> rgba;
};

struct Box {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
};

// Screenshot of the whole screen, saved as PNG at `path` and decoded.
std::optional<Image> screenshot(std::string const& display, std::filesystem::path const& path);
// The bounding box of the largest connected patch of this colour (each
// channel within `tolerance`), or nothing when it has fewer than
// `min_pixels` pixels.
std::optional<Box> find_colour(Image const&, unsigned rgb, int tolerance = 2, int min_pixels = 200);

struct WindowGeometry {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
};

// The visible top-level window with exactly this title, waiting for it.
std::optional<std::string> find_window(std::string const& display, std::string const& title, std::chrono::milliseconds timeout);
std::optional<WindowGeometry> window_geometry(std::string const& display, std::string const& window);
// `xprop WM_NORMAL_HINTS` of the window.
std::string normal_hints(std::string const& display, std::string const& window);
// The client windows from bottom to top, as decimal ids (xdotool's).
std::vector<std::string> client_stacking(std::string const& display);
// Both windows are client windows and `window` is stacked below `other`.
bool stacked_below(std::string const& display, std::string const& window, std::string const& other);

// Asks `done` every `interval` until it says yes (true) or `timeout` has
// passed (false).
bool wait_until(std::function<bool()> const& done, std::chrono::milliseconds timeout, std::chrono::milliseconds interval = 50ms);
// How often `part` stands in `text` (without overlaps).
std::size_t count_of(std::string const& text, std::string const& part);
// Waits until the output of `process` holds `part` at least `count` times.
bool wait_for_output(Process const& process, std::string const& part, std::size_t count, std::chrono::milliseconds timeout);
// The first line of the file at `path` once it has a line that is not
// empty (a program under test writes its answer there), or nothing after
// `timeout`.
std::optional<std::string> wait_for_first_line(std::filesystem::path const& path, std::chrono::milliseconds timeout);

// A throwaway home for a program under test: `home` with its private
// runtime folder (made here, beside it: `runtime_folder`).
void make_session_home(std::filesystem::path const& home);
// The session's runtime folder (XDG_RUNTIME_DIR) of `home`: a short name in
// the folder that holds the home.
std::filesystem::path runtime_folder(std::filesystem::path const& home);
// The environment a desktop session would give a program with that home:
// HOME and the XDG folders under it, the X display `display` (":N"), and no
// Wayland.
std::map<std::string, std::string> session_environment(std::filesystem::path const& home, std::string const& display);

// The web processes among the descendants of `root` in /proc (named
// "WebKitWebProces", as the kernel keeps 15 characters of
// "WebKitWebProcess"; bubblewrap stands between them and the program when
// WebKit's sandbox is on).
std::vector<int> web_processes(int root);

// The directory for screenshots and logs that outlive the test:
// $VOSTREL_BUILD_DIR/e2e-artifacts (or the current directory's).
std::filesystem::path artifact_dir();

}
