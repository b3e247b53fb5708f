// The window reopens where it was left: the real program
// (vostrel-desktop-e2e) in a real window under a window manager (openbox)
// on an X server whose monitors the test sets (Xvnc, see vnc_display.h).
// The window is moved, resized, maximized or put in full screen with the X
// tools a user's hands stand in for; the program ends by SIGTERM, by Quit
// or by closing its window; the next start must open the window where, and
// as, it was.

#include "tests/e2e/harness.h"
#include "tests/e2e/vnc_display.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace vostrel::e2e {

namespace {

constexpr char const* program = VOSTREL_E2E_PROGRAM;

std::string test_name()
{
    auto const* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Left, right, top and bottom of the frame the window manager drew.
struct Extents {
    int left { 0 };
    int right { 0 };
    int top { 0 };
    int bottom { 0 };
};

class WindowStateE2ETest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run the test under dbus-run-session";
        char dir_template[] = "/tmp/vostrel-window-state-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        m_work = dir_template;
        m_home = m_work / "home";
        make_session_home(m_home);
        m_artifacts = artifact_dir() / test_name();
        std::filesystem::create_directories(m_artifacts);
    }

    void TearDown() override
    {
        if (m_program)
            m_program->stop();
        m_program.reset();
        m_display.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_work, ignored);
    }

    // Xvnc of width x height with openbox; further monitors with
    // set_monitors.
    void open_display(int width, int height)
    {
        m_display = std::make_unique<VncDisplay>(m_work / ("display-" + std::to_string(++m_displays)), width, height);
        ASSERT_TRUE(m_display->ready()) << m_display->problem();
    }

    std::map<std::string, std::string> x(std::map<std::string, std::string> more = {}) const
    {
        more["DISPLAY"] = m_display->name();
        return more;
    }

    // Starts the program, waits for its window and for it to have settled
    // (shown, and the moves and resizes of its start reported).
    std::string start_program(std::map<std::string, std::string> extra = {})
    {
        auto environment = session_environment(m_home, m_display->name());
        // Nothing listens there: the launcher page shows its offline
        // notice, which is all a window needs.
        environment["VOSTREL_E2E_APP_URL"] = "http://127.0.0.1:9";
        for (auto const& [name, value] : extra)
            environment[name] = value;
        auto log = m_artifacts / ("vostrel-desktop-" + std::to_string(++m_runs) + ".log");
        m_program = std::make_unique<Process>(std::vector<std::string> { program }, environment, log);
        // The first geometry seen is where the window opened: it is shown
        // only once its saved state is applied, so it never appears
        // elsewhere first.
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto found = run_command({ "xdotool", "search", "--onlyvisible", "--name", "^Vostrel$" }, x());
            std::istringstream lines(found.output);
            std::string id;
            if (found.status == 0 && std::getline(lines, id) && !id.empty()) {
                m_first_seen = window_geometry(m_display->name(), id);
                std::this_thread::sleep_for(1500ms);
                return id;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "no window titled \"Vostrel\"; program log:\n" << m_program->log_text();
        return {};
    }

    // SIGTERM, as a logout or `kill` sends it: the program ends with 0.
    void end_by_signal()
    {
        ASSERT_TRUE(m_program);
        ::kill(m_program->pid(), SIGTERM);
        auto status = m_program->wait(15s);
        ASSERT_TRUE(status) << "the program did not end on SIGTERM";
        EXPECT_EQ(*status, 0) << m_program->log_text();
        m_program.reset();
    }

    std::filesystem::path state_file() const { return m_home / "config/com.vostrel.desktop/.window-state.json"; }
    std::filesystem::path work() const { return m_work; }

    // The file as an earlier run left it: a record for "main".
    void save_before(nlohmann::json const& record)
    {
        std::filesystem::create_directories(state_file().parent_path());
        std::ofstream(state_file()) << nlohmann::json { { "main", record } }.dump(2);
    }

    bool has_state(std::string const& window, std::string const& state) const
    {
        return run_command({ "xprop", "-id", window, "_NET_WM_STATE" }, x()).output.find(state) != std::string::npos;
    }

    nlohmann::json saved() const
    {
        auto text = read_text(state_file());
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << "not JSON: \"" << text << "\"";
        return parsed.is_discarded() ? nlohmann::json::object() : parsed.value("main", nlohmann::json::object());
    }

    WindowGeometry geometry(std::string const& window) const
    {
        auto found = window_geometry(m_display->name(), window);
        EXPECT_TRUE(found) << "no geometry for window " << window;
        return found.value_or(WindowGeometry {});
    }

    Extents extents(std::string const& window) const
    {
        auto text = run_command({ "xprop", "-id", window, "_NET_FRAME_EXTENTS" }, x()).output;
        Extents frame;
        std::sscanf(text.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &frame.left, &frame.right, &frame.top, &frame.bottom);
        return frame;
    }

    bool maximized(std::string const& window) const
    {
        auto state = run_command({ "xprop", "-id", window, "_NET_WM_STATE" }, x()).output;
        return state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos && state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos;
    }

    void run_x(std::vector<std::string> const& command)
    {
        auto done = run_command(command, x());
        ASSERT_EQ(done.status, 0) << done.output;
    }

    // Waits until `check` holds (the window manager and the program answer
    // a little later), then gives the program a moment to hear of it.
    template<typename Check>
    bool eventually(Check check, std::chrono::milliseconds timeout = 10s)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (check()) {
                std::this_thread::sleep_for(500ms);
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Moves the frame's outer corner to x, y and makes the content
    // width x height, as a user dragging it would.
    void move_and_resize(std::string const& window, int frame_x, int frame_y, int width, int height)
    {
        run_x({ "xdotool", "windowsize", window, std::to_string(width), std::to_string(height) });
        run_x({ "xdotool", "windowmove", window, std::to_string(frame_x), std::to_string(frame_y) });
        auto frame = extents(window);
        ASSERT_TRUE(eventually([&] {
            auto now = geometry(window);
            return now.width == width && now.height == height && now.x - frame.left == frame_x && now.y - frame.top == frame_y;
        })) << "the window did not get there";
    }

    std::unique_ptr<VncDisplay> m_display;
    std::unique_ptr<Process> m_program;
    std::optional<WindowGeometry> m_first_seen;

private:
    std::filesystem::path m_work;
    std::filesystem::path m_home;
    std::filesystem::path m_artifacts;
    int m_displays { 0 };
    int m_runs { 0 };
};

}

// The ways out of the program. Each ends it with 0 and writes the state.
enum class ExitRoad {
    // SIGTERM, as a logout or `kill` sends it.
    Sigterm,
    // The standard menu's Quit, by its shortcut.
    Quit,
    // _NET_CLOSE_WINDOW: the window manager asks the program to close the
    // window (WM_DELETE_WINDOW), as its title bar's close button does.
    CloseWindow,
};

struct ExitRoadCase {
    std::string name;
    ExitRoad road;
    // Where the user leaves the frame's corner, and the content's size.
    int x;
    int y;
    int width;
    int height;
    friend void PrintTo(ExitRoadCase const& c, std::ostream* out) { *out << c.name; }
};

class ExitRoadTest : public WindowStateE2ETest, public ::testing::WithParamInterface<ExitRoadCase> {
protected:
    void end_by(ExitRoad road, std::string const& window)
    {
        switch (road) {
        case ExitRoad::Sigterm:
            end_by_signal();
            return;
        case ExitRoad::Quit:
            run_x({ "xdotool", "windowactivate", "--sync", window });
            run_x({ "xdotool", "key", "ctrl+q" });
            break;
        case ExitRoad::CloseWindow:
            run_x({ "wmctrl", "-i", "-c", window });
            break;
        }
        auto status = m_program->wait(15s);
        ASSERT_TRUE(status) << "the program did not end";
        EXPECT_EQ(*status, 0) << m_program->log_text();
        m_program.reset();
    }
};

TEST_P(ExitRoadTest, TheWindowReopensWithTheSizeAndPlaceItWasLeftAt)
{
    auto const& c = GetParam();
    open_display(1600, 1000);
    auto window = start_program();
    ASSERT_FALSE(window.empty());
    // The record holds the page's size; the window adds the menu bar.
    int bar = geometry(window).height - 800;
    move_and_resize(window, c.x, c.y, c.width, c.height);
    auto left = geometry(window);
    auto frame = extents(window);
    end_by(c.road, window);

    auto record = saved();
    EXPECT_EQ(record.value("width", 0), c.width);
    EXPECT_EQ(record.value("height", 0), c.height - bar);
    // The frame's outer corner.
    EXPECT_EQ(record.value("x", -1), left.x - frame.left);
    EXPECT_EQ(record.value("y", -1), left.y - frame.top);
    EXPECT_EQ(record.value("maximized", true), false);
    EXPECT_EQ(record.value("visible", false), true);

    window = start_program();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(m_first_seen);
    EXPECT_EQ(m_first_seen->x, left.x) << "it first appeared elsewhere";
    EXPECT_EQ(m_first_seen->y, left.y);
    auto reopened = geometry(window);
    EXPECT_EQ(reopened.x, left.x);
    EXPECT_EQ(reopened.y, left.y);
    EXPECT_EQ(reopened.width, c.width);
    EXPECT_EQ(reopened.height, c.height);
    // Nothing moved: the state is written back as it was read.
    end_by_signal();
    EXPECT_EQ(saved(), record);
}

INSTANTIATE_TEST_SUITE_P(Roads, ExitRoadTest,
    ::testing::Values(ExitRoadCase { "Sigterm", ExitRoad::Sigterm, 300, 200, 1000, 700 }, ExitRoadCase { "Quit", ExitRoad::Quit, 140, 110, 980, 660 },
        ExitRoadCase { "ClosingTheWindow", ExitRoad::CloseWindow, 120, 90, 950, 640 }),
    [](auto const& param_info) { return param_info.param.name; });

TEST_F(WindowStateE2ETest, SavedMaximizedItReopensMaximizedAndUnmaximizesToTheSavedPlace)
{
    open_display(1600, 1000);
    auto window = start_program();
    ASSERT_FALSE(window.empty());
    int bar = geometry(window).height - 800;
    move_and_resize(window, 300, 200, 1000, 700);
    auto before = geometry(window);
    run_x({ "wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz" });
    ASSERT_TRUE(eventually([&] { return maximized(window) && geometry(window).width > 1000; }));
    end_by_signal();

    auto record = saved();
    EXPECT_EQ(record.value("maximized", false), true);
    // What it returns to: the size and the place before the maximize.
    EXPECT_EQ(record.value("width", 0), 1000);
    EXPECT_EQ(record.value("height", 0), 700 - bar);
    EXPECT_EQ(record.value("prev_x", -1), 300);
    EXPECT_EQ(record.value("prev_y", -1), 200);

    window = start_program();
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(maximized(window)) << "it reopened without being maximized";
    EXPECT_GT(geometry(window).width, 1000);
    run_x({ "wmctrl", "-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz" });
    ASSERT_TRUE(eventually([&] { return !maximized(window) && geometry(window).width == 1000; }))
        << "un-maximized to " << geometry(window).width << " x " << geometry(window).height;
    auto after = geometry(window);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.height, 700);
    end_by_signal();
    EXPECT_EQ(saved().value("maximized", true), false);
    EXPECT_EQ(saved().value("x", -1), 300);
}

TEST_F(WindowStateE2ETest, WithScaleFactor2TheSizeIsSavedInDevicePixels)
{
    // 1200 x 800 logical pixels are 2400 x 1600 device pixels, frame and
    // all on the screen. The window is the page and the menu bar above it.
    open_display(3200, 2000);
    auto window = start_program({ { "GDK_SCALE", "2" } });
    ASSERT_FALSE(window.empty());
    auto opened = geometry(window);
    EXPECT_EQ(opened.width, 2400);
    EXPECT_GT(opened.height, 1600);
    auto frame = extents(window);
    end_by_signal();

    auto record = saved();
    EXPECT_EQ(record.value("width", 0), 2400);
    EXPECT_EQ(record.value("height", 0), 1600);
    // Positions are GDK's logical pixels times the scale: the frame's
    // corner, which an odd frame border can put between two logical
    // pixels, is recorded at the logical pixel it starts in.
    EXPECT_EQ(record.value("x", -1), (opened.x - frame.left) / 2 * 2);
    EXPECT_EQ(record.value("y", -1), (opened.y - frame.top) / 2 * 2);

    window = start_program({ { "GDK_SCALE", "2" } });
    ASSERT_FALSE(window.empty());
    auto reopened = geometry(window);
    EXPECT_EQ(reopened.width, 2400);
    EXPECT_EQ(reopened.height, opened.height);
    EXPECT_NEAR(reopened.x, opened.x, 1);
    EXPECT_NEAR(reopened.y, opened.y, 1);
}

TEST_F(WindowStateE2ETest, ARecordOnAMonitorThatIsGoneReopensOnTheRemainingOne)
{
    open_display(3200, 1000);
    ASSERT_TRUE(m_display->set_monitors({ { 0, 0, 1600, 1000 }, { 1600, 0, 1600, 1000 } })) << m_display->problem();
    auto window = start_program();
    ASSERT_FALSE(window.empty());
    move_and_resize(window, 1900, 150, 1000, 700);
    end_by_signal();
    EXPECT_EQ(saved().value("x", 0), 1900) << "the record is on the second monitor";

    // The second monitor is unplugged.
    ASSERT_TRUE(m_display->set_monitors({ { 0, 0, 1600, 1000 } })) << m_display->problem();
    window = start_program();
    ASSERT_FALSE(window.empty());
    auto reopened = geometry(window);
    EXPECT_EQ(reopened.width, 1000) << "the size is restored";
    EXPECT_EQ(reopened.height, 700);
    EXPECT_GE(reopened.x, 0);
    EXPECT_LE(reopened.x + reopened.width, 1600) << "the window is not on the remaining monitor";
    EXPECT_LE(reopened.y + reopened.height, 1000);
}

// A record written while the window was hidden (from the tray, say) still
// opens a window: on a desktop without a tray there is no other way back.
TEST_F(WindowStateE2ETest, ARecordSavedHiddenStillOpensTheWindow)
{
    open_display(1600, 1000);
    save_before({ { "width", 1000 }, { "height", 640 }, { "x", 300 }, { "y", 200 }, { "prev_x", 0 }, { "prev_y", 0 }, { "maximized", false },
        { "visible", false }, { "decorated", true }, { "fullscreen", false } });
    auto window = start_program();
    ASSERT_FALSE(window.empty()) << "no window";
    EXPECT_EQ(geometry(window).width, 1000) << "the record was applied";
    end_by_signal();
    EXPECT_EQ(saved().value("visible", false), true) << "the next start opens it too";
}

// Without a file the window manager places the window; maximized and left
// so, the record's place to come back to is that one, not the corner.
TEST_F(WindowStateE2ETest, AFirstStartRecordsThePlaceTheWindowManagerChose)
{
    open_display(1600, 1000);
    auto window = start_program();
    ASSERT_FALSE(window.empty());
    auto placed = geometry(window);
    auto frame = extents(window);
    int placed_x = placed.x - frame.left, placed_y = placed.y - frame.top;
    ASSERT_NE(std::pair(placed_x, placed_y), std::pair(0, 0)) << "the window manager put the window in the corner: nothing to tell apart";
    run_x({ "wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz" });
    ASSERT_TRUE(eventually([&] { return maximized(window) && geometry(window).width > 1200; }));
    end_by_signal();
    auto record = saved();
    EXPECT_EQ(record.value("maximized", false), true);
    EXPECT_EQ(record.value("prev_x", -1), placed_x) << record.dump();
    EXPECT_EQ(record.value("prev_y", -1), placed_y);

    window = start_program();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(maximized(window));
    run_x({ "wmctrl", "-i", "-r", window, "-b", "remove,maximized_vert,maximized_horz" });
    ASSERT_TRUE(eventually([&] { return !maximized(window) && geometry(window).width == placed.width; }));
    auto after = geometry(window);
    EXPECT_EQ(after.x, placed.x) << "un-maximized elsewhere than where it first was";
    EXPECT_EQ(after.y, placed.y);
}

// The largest size the format holds: the window is no larger than the
// screen, and no smaller than its minimum.
TEST_F(WindowStateE2ETest, AHugeRecordOpensAWindowThatFitsTheScreen)
{
    open_display(1600, 1000);
    save_before({ { "width", 4294967295u }, { "height", 4294967295u }, { "x", 0 }, { "y", 0 }, { "prev_x", 0 }, { "prev_y", 0 },
        { "maximized", false }, { "visible", true }, { "decorated", true }, { "fullscreen", false } });
    auto window = start_program();
    ASSERT_FALSE(window.empty());
    auto opened = geometry(window);
    EXPECT_LE(opened.width, 1600);
    EXPECT_GE(opened.width, 900);
    end_by_signal();
    // The page's size (the window less its menu bar).
    auto record = saved();
    EXPECT_LE(record.value("width", 0u), 1600u) << record.dump();
    EXPECT_LE(record.value("height", 0u), 1000u);
    EXPECT_GE(record.value("height", 0u), 600u);
}

// Full screen gives the window its monitor's size; the size to come back
// to stays in the record, which still says "fullscreen": true.
TEST_F(WindowStateE2ETest, SavedInFullScreenItReopensInFullScreenAndLeavesItAtTheSizeFromBefore)
{
    open_display(1600, 1000);
    auto window = start_program();
    ASSERT_FALSE(window.empty());
    int bar = geometry(window).height - 800;
    move_and_resize(window, 300, 200, 1000, 700);
    run_x({ "wmctrl", "-i", "-r", window, "-b", "add,fullscreen" });
    ASSERT_TRUE(eventually([&] { return has_state(window, "_NET_WM_STATE_FULLSCREEN") && geometry(window).width == 1600; }));
    end_by_signal();
    auto record = saved();
    EXPECT_EQ(record.value("fullscreen", false), true);
    EXPECT_EQ(record.value("width", 0), 1000) << record.dump();
    EXPECT_EQ(record.value("height", 0), 700 - bar);

    window = start_program();
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(has_state(window, "_NET_WM_STATE_FULLSCREEN")) << "it reopened without full screen";
    run_x({ "wmctrl", "-i", "-r", window, "-b", "remove,fullscreen" });
    ASSERT_TRUE(eventually([&] { return !has_state(window, "_NET_WM_STATE_FULLSCREEN") && geometry(window).width < 1600; }));
    EXPECT_EQ(geometry(window).width, 1000);
    EXPECT_EQ(geometry(window).height, 700);
}

// The file's place is a link to a FIFO: the program starts without waiting
// for a writer, and at the end leaves the FIFO alone and says so.
TEST_F(WindowStateE2ETest, ALinkToAFifoNeitherHoldsUpTheStartNorIsReplaced)
{
    open_display(1600, 1000);
    auto fifo = work() / "a-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(state_file().parent_path());
    std::filesystem::create_symlink(fifo, state_file());
    auto window = start_program();
    ASSERT_FALSE(window.empty()) << "no window";
    ASSERT_TRUE(m_program);
    auto* program = m_program.get();
    ::kill(program->pid(), SIGTERM);
    auto status = program->wait(15s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_NE(program->log_text().find("could not save the window state: " + state_file().string() + " is not a regular file\n"), std::string::npos)
        << program->log_text();
    m_program.reset();
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_symlink(state_file()));
}

}
