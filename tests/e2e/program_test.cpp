// The real program (vostrel-desktop-e2e, built against the stand-in's
// address) in a real window, as a user meets it: the launcher page, the
// dashboard, the offline notice and its button, and the window's size.

#include "tests/e2e/standin_fixture.h"
#include "tests/standin/standin.h"
#include "tests/support/loaded_libraries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace vostrel::e2e {

namespace {

using standin::RecordedRequest;
using standin::Report;
using standin::Standin;
using standin::StandinOptions;

constexpr char const* program = VOSTREL_E2E_PROGRAM;
constexpr std::string_view token = "VostrelDesktop/0.1.0";
constexpr std::string_view user_agent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) VostrelDesktop/0.1.0";

bool ends_with(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

auto on_page(std::string page)
{
    return [page](Report const& report) { return report.value("page", "") == page; };
}

std::ptrdiff_t first_request(std::vector<RecordedRequest> const& requests, std::string_view path)
{
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].path == path)
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

class ProgramTest : public StandinTest {
protected:
    std::shared_ptr<Process> start_program(std::vector<std::string> arguments = {})
    {
        return start(program, std::move(arguments), { { "VOSTREL_E2E_APP_URL", m_app_url } });
    }
};

TEST_F(ProgramTest, LauncherProbesSignInThenReplacesItselfWithTheDashboard)
{
    auto standin = serve();
    ASSERT_TRUE(standin);
    auto vostrel = start_program();

    auto report = standin->wait_for_report(on_page("/dashboard"), 60s);
    ASSERT_TRUE(report) << "the dashboard never reported; program log:\n" << vostrel->log_text();
    std::this_thread::sleep_for(500ms);
    (void)screenshot(display(), artifact("dashboard.png"));

    EXPECT_EQ(report->value("href", ""), m_app_url + "/dashboard");
    EXPECT_EQ(report->value("app_url_type", ""), "string");
    EXPECT_EQ(report->value("app_url", nlohmann::json()), nlohmann::json(m_app_url));
    // location.replace: the launcher page left no entry behind.
    EXPECT_EQ(report->value("history_length", 0), 1);
    EXPECT_EQ(report->value("user_agent", ""), user_agent);

    auto requests = standin->requests();
    auto probe = first_request(requests, "/sign-in");
    auto dashboard = first_request(requests, "/dashboard");
    ASSERT_GE(probe, 0) << "the launcher page never asked for /sign-in";
    ASSERT_GE(dashboard, 0);
    EXPECT_LT(probe, dashboard) << "the dashboard was opened before the reachability check";
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](auto const& r) { return r.path == "/sign-in"; }), 1);
    for (auto const& request : requests)
        EXPECT_TRUE(ends_with(request.user_agent, token)) << request.method << " " << request.path << " had user agent \"" << request.user_agent << "\"";
}

TEST_F(ProgramTest, ServerErrorFromSignInStillReachesTheDashboard)
{
    StandinOptions options;
    options.sign_in_status = 500;
    auto standin = serve(options);
    ASSERT_TRUE(standin);
    auto vostrel = start_program();

    ASSERT_TRUE(standin->wait_for_report(on_page("/dashboard"), 60s)) << "program log:\n" << vostrel->log_text();
    EXPECT_GE(first_request(standin->requests(), "/sign-in"), 0);
}

TEST_F(ProgramTest, OfflineNoticeThenTryAgainReachesTheDashboard)
{
    // Nothing listens at the base URL: the stand-in is not up yet. A port
    // that was free a moment ago is taken for it, and the stand-in comes up
    // on it later.
    ASSERT_TRUE(serve()) << "no free port for the offline case";
    auto vostrel = start_program();

    auto button = wait_for_try_again("offline.png", 60s);
    ASSERT_TRUE(button) << "no \"Try again\" button (accent #6d28d9) on screen; see " << artifact("offline.png") << "\nprogram log:\n"
                        << vostrel->log_text();
    // The button: at least 44 px high, wider than high, inside the window.
    EXPECT_GE(button->height, 44);
    EXPECT_GT(button->width, button->height);
    auto window = find_window(display(), "Vostrel", 10s);
    ASSERT_TRUE(window);
    auto frame = window_geometry(display(), *window);
    ASSERT_TRUE(frame);
    EXPECT_GE(button->x, frame->x);
    EXPECT_LE(button->x + button->width, frame->x + frame->width);

    auto standin = serve();
    ASSERT_TRUE(standin);
    auto click = run_command({ "xdotool", "mousemove", std::to_string(button->centre_x()), std::to_string(button->centre_y()), "click", "1" },
        { { "DISPLAY", display() } });
    ASSERT_EQ(click.status, 0) << click.output;

    ASSERT_TRUE(standin->wait_for_report(on_page("/dashboard"), 60s)) << "program log:\n" << vostrel->log_text();
    // The report comes at the page's load; the screen follows a little later.
    bool notice_gone = false;
    for (int i = 0; i < 40 && !notice_gone; ++i) {
        auto after = screenshot(display(), artifact("dashboard-after-retry.png"));
        notice_gone = after && !find_colour(*after, launcher_accent);
        if (!notice_gone)
            std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(notice_gone) << "the offline notice is still on screen";
    EXPECT_GE(first_request(standin->requests(), "/sign-in"), 0);
}

// The sizes are the web view's (the page's viewport); the menu bar above it
// adds to the window.
TEST_F(ProgramTest, WindowOpensAt1200x800AndCannotBeMadeSmallerThan900x600)
{
    auto standin = serve();
    ASSERT_TRUE(standin);
    auto vostrel = start_program();

    auto report = standin->wait_for_report(on_page("/dashboard"), 60s);
    ASSERT_TRUE(report) << "the dashboard never reported; program log:\n" << vostrel->log_text();
    EXPECT_EQ(report->value("inner_width", 0), 1200);
    EXPECT_EQ(report->value("inner_height", 0), 800);
    auto window = find_window(display(), "Vostrel", 60s);
    ASSERT_TRUE(window) << "no window titled \"Vostrel\"; program log:\n" << vostrel->log_text();
    auto opened = window_geometry(display(), *window);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->width, 1200);
    int menu_bar = opened->height - 800;
    EXPECT_GT(menu_bar, 10) << "no menu bar above the page";
    EXPECT_LT(menu_bar, 80);
    auto minimum = "program specified minimum size: 900 by " + std::to_string(600 + menu_bar);
    EXPECT_NE(normal_hints(display(), *window).find(minimum), std::string::npos) << normal_hints(display(), *window);

    // Asked for 600 x 400, the window manager stops at the minimum.
    auto resize = run_command({ "xdotool", "windowsize", *window, "600", "400" }, { { "DISPLAY", display() } });
    ASSERT_EQ(resize.status, 0) << resize.output;
    std::optional<WindowGeometry> shrunk;
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(100ms);
        shrunk = window_geometry(display(), *window);
        if (shrunk && shrunk->width != opened->width)
            break;
    }
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(shrunk->width, 900);
    EXPECT_EQ(shrunk->height, 600 + menu_bar);
}

TEST_F(ProgramTest, SecondLaunchEndsWithStatus0AndOpensNoSecondWindow)
{
    auto standin = serve();
    ASSERT_TRUE(standin);
    auto vostrel = start_program();
    ASSERT_TRUE(standin->wait_for_report(on_page("/dashboard"), 60s)) << "program log:\n" << vostrel->log_text();

    // The dynamic loader's own account of what it loaded: the second launch
    // tells the running instance with the hand-over module and GIO alone,
    // without loading GTK, WebKit, the program module or the libraries of
    // the updater and the URL parser.
    auto second = start(program, { "vostrel-desktop://return" }, { { "VOSTREL_E2E_APP_URL", m_app_url }, { "LD_DEBUG", "files" } });
    auto status = second->wait(30s);
    ASSERT_TRUE(status) << "the second launch did not end";
    EXPECT_EQ(*status, 0) << second->log_text();
    EXPECT_FALSE(vostrel->wait(0ms)) << "the running instance ended";
    auto loaded = second->log_text();
    EXPECT_NE(loaded.find("libgio-2.0"), std::string::npos) << "no account of the loaded libraries:\n" << loaded;
    for (auto library : { "libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libvostrel-shell-gtk", "libvostrel-desktop-e2e.so", "libcurl", "libicuuc" })
        EXPECT_EQ(loaded.find(library), std::string::npos) << "the second launch loaded " << library;
    auto libraries = test::loaded_libraries(loaded);
    EXPECT_EQ(libraries.erase("libvostrel-hand-over.so"), 1u) << "the hand-over module was not loaded";
    EXPECT_EQ(test::libraries_beyond(libraries, test::Allowed::GioAndCxxRuntime), std::set<std::string> {}) << loaded;
    auto windows = run_command({ "xdotool", "search", "--onlyvisible", "--name", "^Vostrel$" }, { { "DISPLAY", display() } });
    EXPECT_EQ(std::count(windows.output.begin(), windows.output.end(), '\n'), 1) << windows.output;
}

// The environment of the program's web process, or nothing when none is
// running.
std::optional<std::string> web_process_environment(int program_pid)
{
    for (int pid : web_processes(program_pid)) {
        std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        std::stringstream content;
        content << environ.rdbuf();
        auto environment = content.str();
        if (environment.empty())
            continue;
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        return "\n" + environment;
    }
    return std::nullopt;
}

// Xvfb has no GPU: the program turns WebKit's compositing off before WebKit
// starts, so that it does not run every frame through software OpenGL; a
// value the user exported stays.
TEST_F(ProgramTest, WithoutAGpuCompositingIsOffUnlessTheUserSaidOtherwise)
{
    struct Case {
        char const* name;
        std::optional<std::string> exported;
        std::string seen;
    };
    auto standin = serve();
    ASSERT_TRUE(standin);
    for (auto const& c : { Case { "not exported", std::nullopt, "1" }, Case { "exported as 0", "0", "0" } }) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> environment { { "VOSTREL_E2E_APP_URL", m_app_url } };
        if (c.exported)
            environment["WEBKIT_DISABLE_COMPOSITING_MODE"] = *c.exported;
        auto vostrel = start(program, {}, environment);
        auto seen = web_process_environment(vostrel->pid());
        for (auto deadline = std::chrono::steady_clock::now() + 30s; !seen && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(50ms);
            seen = web_process_environment(vostrel->pid());
        }
        ASSERT_TRUE(seen) << "no web process; program log:\n" << vostrel->log_text();
        EXPECT_NE(seen->find("\nWEBKIT_DISABLE_COMPOSITING_MODE=" + c.seen + "\n"), std::string::npos) << *seen;
        vostrel->stop();
    }
}

// A bundle that lost its window system module (a half-copied install) says
// so, instead of crashing or opening nothing.
TEST_F(ProgramTest, BundleWithoutItsWindowSystemModuleFailsWithStatus101AndSaysWhy)
{
    auto bundle = m_home / "bundle";
    auto installed = run_command({ "cmake", "--install", std::getenv("VOSTREL_BUILD_DIR"), "--prefix", bundle.string() }, {}, 120s);
    ASSERT_EQ(installed.status, 0) << installed.output;
    std::filesystem::remove(bundle / "libvostrel-shell-gtk.so");
    auto vostrel = start((bundle / "vostrel-desktop").string());
    auto status = vostrel->wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 101);
    EXPECT_NE(vostrel->log_text().find("error while running Vostrel: cannot load the window system backend: libvostrel-shell-gtk.so: "),
        std::string::npos)
        << vostrel->log_text();
}

// The same for the program module, which holds everything but the process
// entry.
TEST_F(ProgramTest, BundleWithoutItsProgramModuleFailsWithStatus101AndSaysWhy)
{
    auto bundle = m_home / "bundle";
    auto installed = run_command({ "cmake", "--install", std::getenv("VOSTREL_BUILD_DIR"), "--prefix", bundle.string() }, {}, 120s);
    ASSERT_EQ(installed.status, 0) << installed.output;
    std::filesystem::remove(bundle / "libvostrel-desktop.so");
    auto vostrel = start((bundle / "vostrel-desktop").string());
    auto status = vostrel->wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 101);
    EXPECT_NE(vostrel->log_text().find("error while running Vostrel: cannot load the program module: libvostrel-desktop.so: "), std::string::npos)
        << vostrel->log_text();
}

// Without the hand-over module the program does not look for a running
// instance itself (GTK's application registration still would): it opens
// its window as ever.
TEST_F(ProgramTest, BundleWithoutItsHandOverModuleStillOpensItsWindow)
{
    auto bundle = m_home / "bundle";
    auto installed = run_command({ "cmake", "--install", std::getenv("VOSTREL_BUILD_DIR"), "--prefix", bundle.string() }, {}, 120s);
    ASSERT_EQ(installed.status, 0) << installed.output;
    std::filesystem::remove(bundle / "libvostrel-hand-over.so");
    auto vostrel = start((bundle / "vostrel-desktop").string());
    std::string windows;
    for (auto deadline = std::chrono::steady_clock::now() + 30s; windows.empty() && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(200ms);
        windows = run_command({ "xdotool", "search", "--onlyvisible", "--name", "^Vostrel$" }, { { "DISPLAY", display() } }).output;
        ASSERT_FALSE(vostrel->wait(0ms)) << vostrel->log_text();
    }
    EXPECT_FALSE(windows.empty()) << "no window; program log:\n" << vostrel->log_text();
    vostrel->stop();
}

// Without a display the program cannot start; the message names the display
// it tried, so that a user knows what to fix.
struct NoDisplayCase {
    std::string name;
    std::map<std::string, std::string> environment;
    std::string line;
    friend void PrintTo(NoDisplayCase const& c, std::ostream* out) { *out << c.name; }
};

class NoDisplayTest : public E2ETest, public testing::WithParamInterface<NoDisplayCase> { };

TEST_P(NoDisplayTest, StartUpFailsWithStatus101AndNamesTheDisplay)
{
    auto const& c = GetParam();
    auto environment = c.environment;
    environment["VOSTREL_E2E_APP_URL"] = "http://127.0.0.1:9";
    auto vostrel = start(program, {}, environment);
    auto status = vostrel->wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 101);
    EXPECT_NE(vostrel->log_text().find(c.line + "\n"), std::string::npos) << vostrel->log_text();
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDisplayTest,
    testing::Values(
        NoDisplayCase { "Unset", { { "DISPLAY", "" }, { "WAYLAND_DISPLAY", "" } },
            "error while running Vostrel: cannot open display (DISPLAY is not set)" },
        // No X server listens on this display number (the tests' own Xvfb
        // picks a free one near 0).
        NoDisplayCase { "Unreachable", { { "DISPLAY", ":59999" }, { "WAYLAND_DISPLAY", "" } },
            "error while running Vostrel: cannot open display :59999" }),
    [](auto const& param_info) { return param_info.param.name; });

}

}
