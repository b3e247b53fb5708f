// The page as a desktop user meets it in the real program
// (vostrel-desktop-e2e against the stand-in): the launcher's offline notice
// in place of WebKit's error page when the service goes away, and its
// "Try again" retrying the page that failed; the launcher's check giving up
// on a server that never answers; zoom by keys and wheel, kept for the next
// launch; back and forward by keys and mouse buttons; the menu bar without
// an empty Help menu; and a link argument that is not a URL.

#include "tests/e2e/accessibility.h"
#include "tests/e2e/standin_fixture.h"
#include "tests/standin/standin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vostrel::e2e {

namespace {

using standin::Report;
using standin::Standin;
using standin::StandinOptions;
namespace fs = std::filesystem;

constexpr char const* program = VOSTREL_E2E_PROGRAM;

// A server on 127.0.0.1 that takes every connection and never answers (a
// hung proxy, a captive portal that holds the line).
class SilentServer {
public:
    SilentServer()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_socket, 16) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            while (true) {
                int connection = ::accept(m_socket, nullptr, nullptr);
                if (connection < 0)
                    return;
                if (m_stopping) {
                    ::close(connection);
                    return;
                }
                m_held.push_back(connection);
                ++m_accepted;
            }
        });
    }
    ~SilentServer()
    {
        m_stopping = true;
        // A connection of our own wakes the accept.
        int wake = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_port);
        (void)::connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (m_thread.joinable())
            m_thread.join();
        ::close(wake);
        for (int connection : m_held)
            ::close(connection);
        if (m_socket >= 0)
            ::close(m_socket);
    }
    std::uint16_t port() const { return m_port; }
    int accepted() const { return m_accepted; }

private:
    int m_socket { -1 };
    std::uint16_t m_port { 0 };
    std::thread m_thread;
    std::vector<int> m_held;
    std::atomic<int> m_accepted { 0 };
    std::atomic<bool> m_stopping { false };
};

class BrowsingTest : public StandinTest {
protected:
    void SetUp() override
    {
        StandinTest::SetUp();
        // Before the first program of the session: its accessibility bus
        // on this display.
        std::string problem;
        ASSERT_TRUE(prepare_accessibility_bus_once(display(), m_home.parent_path() / "a11y", problem)) << problem;
    }

    std::shared_ptr<Process> start_program(std::vector<std::string> arguments = {}, std::map<std::string, std::string> environment = {})
    {
        environment.emplace("VOSTREL_E2E_APP_URL", m_app_url);
        return start(program, std::move(arguments), environment);
    }

    CommandResult x(std::vector<std::string> argv) const { return run_command(argv, { { "DISPLAY", display() } }); }

    // Keys typed on the keyboard (XTEST), to the window with the focus.
    void keys(std::vector<std::string> names) const
    {
        for (auto const& name : names) {
            auto typed = x({ "xdotool", "key", "--clearmodifiers", name });
            ASSERT_EQ(typed.status, 0) << typed.output;
            std::this_thread::sleep_for(150ms);
        }
    }

    std::string focus_main_window()
    {
        auto window = find_window(display(), "Vostrel", 30s);
        EXPECT_TRUE(window) << "no window titled \"Vostrel\"";
        if (window) {
            EXPECT_EQ(x({ "xdotool", "windowactivate", "--sync", *window }).status, 0);
        }
        return window.value_or("");
    }

    // The next report from a page at `path` after the first `seen` reports.
    std::optional<Report> next_report(Standin const& standin, std::string const& path, std::size_t seen, std::chrono::milliseconds timeout = 30s)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto reports = standin.reports();
            for (std::size_t i = seen; i < reports.size(); ++i) {
                if (reports[i].value("page", "") == path)
                    return reports[i];
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    void click(Box const& box) const
    {
        auto clicked = x({ "xdotool", "mousemove", std::to_string(box.centre_x()), std::to_string(box.centre_y()), "click", "1" });
        ASSERT_EQ(clicked.status, 0) << clicked.output;
    }
};

}

TEST_F(BrowsingTest, WhenTheServiceGoesAwayTheOfflineNoticeRetriesThePageThatFailed)
{
    auto standin = serve();
    ASSERT_TRUE(standin);
    auto vostrel = start_program();
    ASSERT_TRUE(next_report(*standin, "/dashboard", 0, 60s)) << "program log:\n" << vostrel->log_text();
    focus_main_window();
    auto seen = standin->reports().size();
    keys({ "ctrl+f" });
    auto search = next_report(*standin, "/transactions", seen);
    ASSERT_TRUE(search) << "program log:\n" << vostrel->log_text();
    ASSERT_EQ(search->value("href", ""), m_app_url + "/transactions?search=1");

    // The service stops; Reload fails for want of a connection.
    standin.reset();
    keys({ "ctrl+r" });
    auto button = wait_for_try_again("offline-after-reload.png", 30s);
    ASSERT_TRUE(button) << "no offline notice in place of WebKit's error page; see " << artifact("offline-after-reload.png")
                        << "\nprogram log:\n" << vostrel->log_text();

    // Back on the same port: "Try again" checks and loads the failed page,
    // not the dashboard.
    standin = serve();
    ASSERT_TRUE(standin);
    ASSERT_NO_FATAL_FAILURE(click(*button));
    auto retried = next_report(*standin, "/transactions", 0);
    ASSERT_TRUE(retried) << "the failed page was not loaded again; program log:\n" << vostrel->log_text();
    EXPECT_EQ(retried->value("href", ""), m_app_url + "/transactions?search=1");
    auto requests = standin->requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](auto const& r) { return r.path == "/sign-in"; })) << "no check before the retry";
    EXPECT_FALSE(std::any_of(requests.begin(), requests.end(), [](auto const& r) { return r.path == "/dashboard"; }))
        << "\"Try again\" went to the dashboard";

    // Go > Home while the service is away: the notice again, and its retry
    // leads to the dashboard this time.
    standin.reset();
    keys({ "ctrl+1" });
    button = wait_for_try_again("offline-after-home.png", 30s);
    ASSERT_TRUE(button) << "program log:\n" << vostrel->log_text();
    standin = serve();
    ASSERT_TRUE(standin);
    ASSERT_NO_FATAL_FAILURE(click(*button));
    EXPECT_TRUE(next_report(*standin, "/dashboard", 0)) << "program log:\n" << vostrel->log_text();
}

TEST_F(BrowsingTest, ALinkOpenedWhileOfflineShowsTheOfflineNotice)
{
    // A port that was free a moment ago, with nothing on it yet.
    ASSERT_TRUE(serve());
    auto vostrel = start_program({ "vostrel-desktop://return" });
    // The link's dashboard fails after the launcher page began: the notice
    // must stay, not give way to WebKit's error page.
    ASSERT_TRUE(wait_for_try_again("offline-link.png", 30s)) << "program log:\n" << vostrel->log_text();
    std::this_thread::sleep_for(2s);
    auto button = wait_for_try_again("offline-link-later.png", 1s);
    ASSERT_TRUE(button) << "the offline notice gave way; see " << artifact("offline-link-later.png");

    auto standin = serve();
    ASSERT_TRUE(standin);
    ASSERT_NO_FATAL_FAILURE(click(*button));
    EXPECT_TRUE(next_report(*standin, "/dashboard", 0)) << "program log:\n" << vostrel->log_text();
}

TEST_F(BrowsingTest, TheLaunchersCheckGivesUpOnAServerThatNeverAnswers)
{
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    m_app_url = "http://127.0.0.1:" + std::to_string(silent.port());
    // The test build's limit is 3 s (the program users run waits 15 s).
    auto vostrel = start_program({}, { { "VOSTREL_E2E_LAUNCH_CHECK_MS", "3000" } });
    auto button = wait_for_try_again("check-limit.png", 40s);
    ASSERT_TRUE(button) << "the check never gave up; see " << artifact("check-limit.png") << "\nprogram log:\n" << vostrel->log_text();
    EXPECT_GE(silent.accepted(), 1);

    // "Try again" checks again: "Opening Vostrel…" in place of the notice
    // until the limit, then the notice.
    auto connections = silent.accepted();
    ASSERT_NO_FATAL_FAILURE(click(*button));
    bool checking = false;
    for (int i = 0; i < 20 && !checking; ++i) {
        auto image = screenshot(display(), artifact("check-limit-checking.png"));
        checking = image && !try_again_button(*image);
        if (!checking)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(checking) << "\"Try again\" did not check again";
    EXPECT_TRUE(wait_for_try_again("check-limit-again.png", 40s)) << "program log:\n" << vostrel->log_text();
    EXPECT_GT(silent.accepted(), connections) << "the second check asked no server";
}

TEST_F(BrowsingTest, ZoomByKeysAndWheelIsKeptForTheNextLaunch)
{
    auto standin = serve();
    ASSERT_TRUE(standin);
    auto vostrel = start_program();
    auto first = next_report(*standin, "/dashboard", 0, 60s);
    ASSERT_TRUE(first) << "program log:\n" << vostrel->log_text();
    int const width = first->value("inner_width", 0);
    ASSERT_GT(width, 0);
    focus_main_window();

    // Each change, then a reload: the page's viewport is the web view's
    // width divided by the zoom.
    auto width_after = [&](std::vector<std::string> const& typed) -> int {
        auto seen = standin->reports().size();
        keys(typed);
        keys({ "ctrl+r" });
        auto report = next_report(*standin, "/dashboard", seen);
        EXPECT_TRUE(report) << "no reload after " << typed.front() << "; program log:\n" << vostrel->log_text();
        return report ? report->value("inner_width", 0) : 0;
    };
    auto at = [&](double level) { return static_cast<int>(std::lround(width / level)); };
    auto near = [](int actual, int expected) { return std::abs(actual - expected) <= 2; };

    int zoomed = width_after({ "ctrl+plus" });
    EXPECT_TRUE(near(zoomed, at(1.1))) << zoomed << " for 110 %";
    zoomed = width_after({ "ctrl+equal" });
    EXPECT_TRUE(near(zoomed, at(1.25))) << zoomed << " for 125 %";
    zoomed = width_after({ "ctrl+minus", "ctrl+minus", "ctrl+minus" });
    EXPECT_TRUE(near(zoomed, at(0.9))) << zoomed << " for 90 %";
    zoomed = width_after({ "ctrl+0" });
    EXPECT_EQ(zoomed, width) << "Actual Size";
    // Control with the wheel up, twice: two steps in.
    auto wheel = x({ "xdotool", "keydown", "ctrl", "click", "4", "sleep", "0.2", "click", "4", "keyup", "ctrl" });
    ASSERT_EQ(wheel.status, 0) << wheel.output;
    zoomed = width_after({ "Escape" });
    EXPECT_TRUE(near(zoomed, at(1.25))) << zoomed << " for 125 % by the wheel";

    // Closed with its zoom, opened again with it.
    keys({ "ctrl+w" });
    ASSERT_TRUE(vostrel->wait(20s)) << "the program did not end when its window closed";
    auto saved = m_home / "config/com.vostrel.desktop/.zoom.json";
    std::ifstream file(saved);
    ASSERT_TRUE(file) << saved << " was not written";
    auto json = nlohmann::json::parse(file, nullptr, false);
    EXPECT_EQ(json, nlohmann::json::parse(R"({"zoom_level": 1.25})"));
    auto window_state = nlohmann::json::parse(std::ifstream(m_home / "config/com.vostrel.desktop/.window-state.json"), nullptr, false);
    ASSERT_TRUE(window_state.is_object());
    EXPECT_EQ(window_state.size(), 1u) << "the window-state file holds its records only: " << window_state.dump();

    auto seen = standin->reports().size();
    auto again = start_program();
    auto reopened = next_report(*standin, "/dashboard", seen, 60s);
    ASSERT_TRUE(reopened) << "program log:\n" << again->log_text();
    EXPECT_TRUE(near(reopened->value("inner_width", 0), at(1.25))) << reopened->dump();
}

TEST_F(BrowsingTest, BackAndForwardByKeysAndMouseButtonsAndNoEmptyHelpMenu)
{
    auto standin = serve();
    ASSERT_TRUE(standin);
    // A link argument that is not a URL is dropped with a line, and the
    // program starts as without it.
    auto vostrel = start_program({ "vostrel-desktop://%%%" });
    ASSERT_TRUE(next_report(*standin, "/dashboard", 0, 60s)) << "program log:\n" << vostrel->log_text();
    EXPECT_NE(vostrel->log_text().find("ignoring vostrel-desktop://%%%: not a URL\n"), std::string::npos) << vostrel->log_text();
    auto window = focus_main_window();

    auto seen = standin->reports().size();
    keys({ "ctrl+n" });
    auto entry = next_report(*standin, "/transactions", seen);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value("history_length", 0), 2);

    // Each step shows the page again: a load or a return from the
    // back-forward cache, both reported.
    auto step = [&](std::function<void()> act, std::string const& path, std::string const& what) {
        auto before = standin->reports().size();
        act();
        auto report = next_report(*standin, path, before, 15s);
        EXPECT_TRUE(report) << what << " did not lead to " << path << "; program log:\n" << vostrel->log_text();
    };
    step([&] { keys({ "alt+Left" }); }, "/dashboard", "Alt+Left");
    step([&] { keys({ "alt+Right" }); }, "/transactions", "Alt+Right");

    // The mouse's back and forward buttons (8 and 9) over the page.
    auto geometry = window_geometry(display(), window);
    ASSERT_TRUE(geometry);
    auto over_page = [&](std::string const& button) {
        auto clicked = x({ "xdotool", "mousemove", std::to_string(geometry->x + geometry->width / 2), std::to_string(geometry->y + geometry->height / 2),
            "click", button });
        ASSERT_EQ(clicked.status, 0) << clicked.output;
    };
    step([&] { over_page("8"); }, "/dashboard", "mouse button 8");
    step([&] { over_page("9"); }, "/transactions", "mouse button 9");

    // The menu bar as a screen reader reads it: the Go menu last, no Help.
    auto frame = find_accessible_window("Vostrel", 10s);
    if (frame) {
        auto menus = frame->texts("menu");
        EXPECT_EQ(std::count(menus.begin(), menus.end(), "Help"), 0) << "an empty Help menu is in the menu bar";
        EXPECT_NE(std::find(menus.begin(), menus.end(), "Go"), menus.end()) << describe_accessible_desktop();
        EXPECT_NE(std::find(menus.begin(), menus.end(), "View"), menus.end()) << describe_accessible_desktop();
    } else {
        ADD_FAILURE() << "the window is not in the accessibility tree:\n" << describe_accessible_desktop();
    }
}

}
