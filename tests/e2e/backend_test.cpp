// The GTK backend on its own, driven by vostrel-gtk-probe (a host of its
// own that prints what the backend tells it): single instance over D-Bus,
// window events from the window manager, and new-window requests that never
// get a window.

#include "tests/e2e/e2e_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace vostrel::e2e {

namespace {

constexpr char const* probe = VOSTREL_E2E_PROBE;

// Waits until the process's output holds `line` as a whole line.
bool wait_for_line(Process& process, std::string const& line, std::chrono::milliseconds timeout = 30s)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (("\n" + process.log_text()).find("\n" + line + "\n") != std::string::npos)
            return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::size_t line_at(Process& process, std::string const& line)
{
    return ("\n" + process.log_text()).find("\n" + line + "\n");
}

int visible_windows(std::string const& display, std::string const& title)
{
    auto found = run_command({ "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$" }, { { "DISPLAY", display } });
    return static_cast<int>(std::count(found.output.begin(), found.output.end(), '\n'));
}

class BackendTest : public E2ETest { };

TEST_F(BackendTest, SecondLaunchHandsItsLinksToTheRunningInstanceAndEnds)
{
    auto first = start(probe, { "vostrel-desktop://return" });
    ASSERT_TRUE(wait_for_line(*first, "ready")) << first->log_text();
    // The links of the first launch come before the host hears "ready".
    ASSERT_NE(line_at(*first, "open vostrel-desktop://return"), std::string::npos) << first->log_text();
    EXPECT_LT(line_at(*first, "open vostrel-desktop://return"), line_at(*first, "ready"));

    auto second = start(probe, { "vostrel-desktop://auth?ticket=T-1&x=%2F", "vostrel-desktop://return" });
    auto status = second->wait(30s);
    ASSERT_TRUE(status) << "the second launch did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(second->log_text().find("ready"), std::string::npos) << "the second launch ran on its own:\n" << second->log_text();
    EXPECT_TRUE(wait_for_line(*first, "open vostrel-desktop://auth?ticket=T-1&x=%2F")) << first->log_text();
    // In the order the second launch gave them.
    EXPECT_TRUE(wait_for_line(*first, "open vostrel-desktop://return"));
    auto log = first->log_text();
    auto handed = log.find("open vostrel-desktop://auth?ticket=T-1&x=%2F\nopen vostrel-desktop://return\n");
    EXPECT_NE(handed, std::string::npos) << log;
    EXPECT_EQ(visible_windows(display(), "Probe"), 1);
}

TEST_F(BackendTest, AfterShutdownANewLaunchRunsAsTheOnlyInstance)
{
    // A restart gives the name up and only then starts the program again,
    // while this process and its window still exist: the new process must
    // become the running instance, not hand its arguments over and end.
    auto first = start(probe, { "--release-name" });
    ASSERT_TRUE(wait_for_line(*first, "released")) << first->log_text();
    auto second = start(probe, { "vostrel-desktop://return" });
    EXPECT_TRUE(wait_for_line(*second, "ready")) << "the new launch did not run on its own:\n" << second->log_text();
    EXPECT_TRUE(wait_for_line(*second, "open vostrel-desktop://return")) << second->log_text();
    EXPECT_EQ(first->log_text().find("open vostrel-desktop://return"), std::string::npos) << "the links went to the old process";
    EXPECT_FALSE(second->wait(0ms)) << "the new launch ended";
}

TEST_F(BackendTest, WithoutASessionBusTheProgramRunsOnItsOwn)
{
    auto host = start(probe, {}, { { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vostrel-bus" } });
    EXPECT_TRUE(wait_for_line(*host, "ready")) << host->log_text();
    EXPECT_TRUE(wait_for_line(*host, "resized 640 480")) << host->log_text();
}

TEST_F(BackendTest, WindowEventsAreReportedAndClosingEndsTheWindow)
{
    auto host = start(probe);
    ASSERT_TRUE(wait_for_line(*host, "resized 640 480")) << host->log_text();
    auto window = find_window(display(), "Probe", 10s);
    ASSERT_TRUE(window);

    ASSERT_EQ(run_command({ "xdotool", "windowsize", *window, "700", "500" }, { { "DISPLAY", display() } }).status, 0);
    EXPECT_TRUE(wait_for_line(*host, "resized 700 500")) << host->log_text();
    // Below the minimum (320 x 240) the window manager stops.
    ASSERT_EQ(run_command({ "xdotool", "windowsize", *window, "100", "100" }, { { "DISPLAY", display() } }).status, 0);
    EXPECT_TRUE(wait_for_line(*host, "resized 320 240")) << host->log_text();
    ASSERT_EQ(run_command({ "xdotool", "windowmove", *window, "200", "150" }, { { "DISPLAY", display() } }).status, 0);
    EXPECT_TRUE(wait_for_line(*host, "moved 200 150")) << host->log_text();

    // Closed as a user closes it: the window manager asks, the window goes.
    auto close = run_command({ "xdotool", "windowactivate", "--sync", *window, "key", "--clearmodifiers", "alt+F4" }, { { "DISPLAY", display() } });
    ASSERT_EQ(close.status, 0) << close.output;
    EXPECT_TRUE(wait_for_line(*host, "close-requested")) << host->log_text();
    EXPECT_TRUE(wait_for_line(*host, "destroyed")) << host->log_text();
    auto status = host->wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

TEST_F(BackendTest, NewWindowRequestsReachTheHookOnceAndOpenNoWindow)
{
    // A link with a new-window target and a script's window.open, each
    // clicked by a user; and a frame whose navigation passes the hook too.
    std::string page = "data:text/html,<body style='margin:0'>"
                       "<a target=_blank href='https://example.com/blank' style='display:block;height:150px;background:%23c00'>a</a>"
                       "<button onclick=\"window.open('https://example.com/open')\" style='display:block;width:100%;height:150px'>o</button>"
                       "<iframe src='data:text/html,frame'></iframe></body>";
    auto host = start(probe, { "--page", page });
    ASSERT_TRUE(wait_for_line(*host, "navigation data:text/html,frame")) << host->log_text();
    auto window = find_window(display(), "Probe", 10s);
    ASSERT_TRUE(window);

    auto click = [&](int y) {
        return run_command({ "xdotool", "mousemove", "--window", *window, "100", std::to_string(y), "click", "1" }, { { "DISPLAY", display() } }).status;
    };
    ASSERT_EQ(click(75), 0);
    EXPECT_TRUE(wait_for_line(*host, "new-window https://example.com/blank")) << host->log_text();
    ASSERT_EQ(click(225), 0);
    EXPECT_TRUE(wait_for_line(*host, "new-window https://example.com/open")) << host->log_text();

    std::this_thread::sleep_for(500ms);
    auto log = host->log_text();
    auto count = [&](std::string const& text) {
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("new-window https://example.com/blank\n"), 1u) << log;
    EXPECT_EQ(count("new-window https://example.com/open\n"), 1u) << log;
    EXPECT_EQ(visible_windows(display(), "Probe"), 1);
}

}

}
