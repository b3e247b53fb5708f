#pragma once

// The fixture of the end-to-end tests: one X display with a window manager
// for the whole test binary, and for each test a fresh home (so no
// window-state file or web data of an earlier test is seen), a program
// process ended by its id, and the logs of both kept in the artifacts
// folder.

#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace vostrel::e2e {

// A recording program as the session's default handler, so that a test
// never starts a browser or any other program of the machine: a shell
// script that appends what it is given (one argument a line) to a file,
// registered through XDG mime associations in the test home's
// XDG_DATA_HOME and XDG_CONFIG_HOME.
class RecordingHandler {
public:
    struct Entry {
        std::string file;               // the desktop entry's file name
        std::string name;               // its Name, as dialogs show it
        std::vector<std::string> types; // x-scheme-handler/… and file types
        bool many_at_once { false };    // %U: all of one hand-off in one run
    };

    // Installs it in `home` and checks, before anything is opened, that
    // the session (`environment`) has it as the default of every type.
    void install(std::filesystem::path const& home, std::map<std::string, std::string> const& environment, Entry const& entry);
    // What it was given so far, one argument a line.
    std::vector<std::string> opened() const;
    // Waits until it was given `count` arguments (or `timeout` passed).
    std::vector<std::string> wait_for_opened(std::size_t count, std::chrono::milliseconds timeout = 20s) const;

private:
    std::filesystem::path m_record;
};

// The launcher page's accent: the background of its "Try again" button.
constexpr unsigned launcher_accent = 0x6d28d9;

// The offline notice's "Try again" button on screen: a patch of the
// launcher's accent at least 40 px high and wider than high. The icon above
// it has violet too, and shows while the page checks.
std::optional<Box> try_again_button(Image const& image);

class E2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    std::string const& display() const { return s_display->name(); }
    // The environment a desktop session would give the program.
    std::map<std::string, std::string> session_environment() const;
    // Starts `program` with `arguments`; its output goes to the artifacts.
    std::shared_ptr<Process> start(std::string const& program, std::vector<std::string> arguments = {},
        std::map<std::string, std::string> extra_environment = {});
    std::filesystem::path artifact(std::string const& name) const;

    // A real click (xdotool) at (x, y) on the screen.
    void click_on(int x, int y);
    // A real click in the middle of the window titled "Vostrel", at
    // `fraction` of its height.
    void click_in_window(double fraction = 0.5);
    // Screenshots (artifact `name`) until `find` finds its patch, or
    // nothing after `timeout`.
    std::optional<Box> wait_for_on_screen(std::string const& name, std::function<std::optional<Box>(Image const&)> const& find,
        std::chrono::milliseconds timeout);
    // Screenshots until the launcher's "Try again" button shows.
    std::optional<Box> wait_for_try_again(std::string const& name, std::chrono::milliseconds timeout);

    std::filesystem::path m_home;

private:
    static inline std::unique_ptr<Display> s_display;
    static inline std::filesystem::path s_work_dir;
    std::vector<std::shared_ptr<Process>> m_started;
    int m_count { 0 };
};

}
