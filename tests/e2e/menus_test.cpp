// The menu bar, its shortcuts and the tray icon of the real program
// (vostrel-desktop-e2e against the stand-in), as a user meets them: keys
// sent with xdotool, the clipboard read with xclip, and the tray seen
// through vostrel-sni-host, a StatusNotifierWatcher and host of the tests
// that stands in for a desktop panel.

#include "config/config.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/standin/standin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <thread>

namespace vostrel::e2e {

namespace {

using standin::Standin;

constexpr char const* program = VOSTREL_E2E_PROGRAM;
constexpr char const* sni_host = VOSTREL_E2E_SNI_HOST;

class MenusTest : public E2ETest {
protected:
    void serve_and_start()
    {
        m_standin = Standin::start({});
        ASSERT_TRUE(m_standin) << "the stand-in could not listen";
        m_program = start(program, {}, { { "VOSTREL_E2E_APP_URL", m_standin->base_url() } });
    }

    // The number of reports from pages whose address is the base URL
    // followed by `path`.
    std::size_t reports_of(std::string const& path) const
    {
        auto href = m_standin->base_url() + path;
        std::size_t count = 0;
        for (auto const& report : m_standin->reports())
            count += report.value("href", "") == href;
        return count;
    }

    // Waits until more than `seen` pages at `path` have reported.
    bool wait_for_page(std::string const& path, std::size_t seen = 0, std::chrono::milliseconds timeout = 30s) const
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (reports_of(path) > seen)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    CommandResult x(std::vector<std::string> argv) const { return run_command(argv, { { "DISPLAY", display() } }); }

    // Keys typed on the keyboard (XTEST): they go to the window with the
    // keyboard focus.
    void keys(std::vector<std::string> names) const
    {
        for (auto const& name : names) {
            auto typed = x({ "xdotool", "key", name });
            ASSERT_EQ(typed.status, 0) << typed.output;
            std::this_thread::sleep_for(150ms);
        }
    }

    std::string main_window()
    {
        auto window = find_window(display(), "Vostrel", 30s);
        EXPECT_TRUE(window) << "no window titled \"Vostrel\"; program log:\n" << m_program->log_text();
        return window.value_or("");
    }

    bool below(std::string const& window, std::string const& other) const { return stacked_below(display(), window, other); }

    std::shared_ptr<Process> start_watcher() { return start(sni_host, { "watch" }); }

    // The registered item as the panel sees it.
    std::optional<nlohmann::json> tray_item(int seconds = 20)
    {
        auto shown = run_command({ sni_host, "show", std::to_string(seconds) }, {}, std::chrono::seconds(seconds + 10));
        if (shown.status != 0) {
            ADD_FAILURE() << "vostrel-sni-host show: " << shown.output << "\nprogram log:\n" << m_program->log_text();
            return std::nullopt;
        }
        auto json = nlohmann::json::parse(shown.output, nullptr, false);
        if (json.is_discarded()) {
            ADD_FAILURE() << "not JSON: " << shown.output;
            return std::nullopt;
        }
        return json;
    }

    void click_tray_item(std::string const& label)
    {
        auto clicked = run_command({ sni_host, "click", label });
        ASSERT_EQ(clicked.status, 0) << clicked.output;
    }

    std::unique_ptr<Standin> m_standin;
    std::shared_ptr<Process> m_program;
};

}

TEST_F(MenusTest, GoShortcutsLoadTheirPages)
{
    ASSERT_NO_FATAL_FAILURE(serve_and_start());
    ASSERT_TRUE(wait_for_page("/dashboard", 0, 60s)) << "program log:\n" << m_program->log_text();
    auto window = main_window();
    ASSERT_EQ(x({ "xdotool", "windowactivate", "--sync", window }).status, 0);

    keys({ "ctrl+n" });
    EXPECT_TRUE(wait_for_page("/transactions?add=1")) << "Control+N did not open the new-entry page";
    keys({ "ctrl+f" });
    EXPECT_TRUE(wait_for_page("/transactions?search=1")) << "Control+F did not open the search page";
    auto dashboards = reports_of("/dashboard");
    keys({ "ctrl+1" });
    EXPECT_TRUE(wait_for_page("/dashboard", dashboards)) << "Control+1 did not open the dashboard";
}

TEST_F(MenusTest, ReloadKeepsALoweredWindowBelowAndHomeBringsItForward)
{
    ASSERT_NO_FATAL_FAILURE(serve_and_start());
    ASSERT_TRUE(wait_for_page("/dashboard", 0, 60s)) << "program log:\n" << m_program->log_text();
    auto window = main_window();

    // Another program's window over ours; ours keeps the keyboard focus
    // without being raised.
    auto other_program = start("xmessage", { "-geometry", "500x300+100+100", "another program" }, {});
    auto other = find_window(display(), "xmessage", 20s);
    ASSERT_TRUE(other) << "xmessage did not open its window";
    ASSERT_EQ(x({ "xdotool", "windowfocus", "--sync", window }).status, 0);
    ASSERT_TRUE(below(window, *other)) << "our window should be below the other one before Control+R";

    auto dashboards = reports_of("/dashboard");
    auto requests = m_standin->requests().size();
    keys({ "ctrl+r" });
    ASSERT_TRUE(wait_for_page("/dashboard", dashboards)) << "Control+R did not reload the dashboard";
    EXPECT_GT(m_standin->requests().size(), requests);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(below(window, *other)) << "Control+R brought the window forward";

    // The same check sees a window that is brought forward: Control+1 does.
    dashboards = reports_of("/dashboard");
    keys({ "ctrl+1" });
    ASSERT_TRUE(wait_for_page("/dashboard", dashboards));
    bool raised = false;
    for (int i = 0; i < 30 && !raised; ++i) {
        raised = below(*other, window);
        if (!raised)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(raised) << "Control+1 did not bring the window forward";
}

TEST_F(MenusTest, EditMenuSelectsAllAndCopiesThePageToTheClipboard)
{
    ASSERT_NO_FATAL_FAILURE(serve_and_start());
    ASSERT_TRUE(wait_for_page("/dashboard", 0, 60s)) << "program log:\n" << m_program->log_text();
    auto window = main_window();
    ASSERT_EQ(x({ "xdotool", "windowactivate", "--sync", window }).status, 0);

    // Through the menu bar alone, with the keyboard: F10 opens the first
    // menu, two steps right is Edit; its items are Undo, Redo, Cut, Copy,
    // Paste and Select All (separators are passed over).
    keys({ "F10", "Right", "Right", "Down", "Down", "Down", "Down", "Down", "Down" });
    (void)screenshot(display(), artifact("edit-menu.png"));
    keys({ "Return" });
    keys({ "F10", "Right", "Right", "Down", "Down", "Down", "Down" });
    (void)screenshot(display(), artifact("edit-copy.png"));
    keys({ "Return" });

    std::string clipboard;
    for (int i = 0; i < 30 && clipboard.find("Good morning, Sam") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        clipboard = x({ "xclip", "-o", "-selection", "clipboard" }).output;
    }
    EXPECT_NE(clipboard.find("Good morning, Sam"), std::string::npos) << "the clipboard holds: " << clipboard;
    EXPECT_NE(clipboard.find("Recent transactions"), std::string::npos) << "the clipboard holds: " << clipboard;
}

TEST_F(MenusTest, TheStandardMenusQuitEndsWithStatus0)
{
    ASSERT_NO_FATAL_FAILURE(serve_and_start());
    ASSERT_TRUE(wait_for_page("/dashboard", 0, 60s)) << "program log:\n" << m_program->log_text();
    auto window = main_window();
    ASSERT_EQ(x({ "xdotool", "windowactivate", "--sync", window }).status, 0);
    keys({ "ctrl+q" });
    auto status = m_program->wait(20s);
    ASSERT_TRUE(status) << "Control+Q did not end the program";
    EXPECT_EQ(*status, 0) << m_program->log_text();
}

TEST_F(MenusTest, TrayIconShowsItsTooltipImageAndMenuToThePanel)
{
    auto watcher = start_watcher();
    ASSERT_NO_FATAL_FAILURE(serve_and_start());
    auto item = tray_item();
    ASSERT_TRUE(item);

    EXPECT_EQ(item->value("Category", ""), "ApplicationStatus");
    EXPECT_EQ(item->value("Status", ""), "Active");
    EXPECT_EQ(item->value("Title", ""), "Vostrel");
    EXPECT_EQ(item->value("XAyatanaLabel", "?"), "") << "no title text beside the icon";
    EXPECT_EQ(item->value("Id", ""), "com.vostrel.desktop-tray");
    EXPECT_EQ(item->value("ItemIsMenu", false), true);
    // ToolTip (icon name, icon pixmaps, title, text).
    EXPECT_EQ(item->at("ToolTip"), (nlohmann::json { "", nlohmann::json::array(), "Vostrel", "" }));

    // One pixmap, the 32 x 32 default window icon in colour, ARGB in
    // network byte order.
    auto const& pixmaps = item->at("IconPixmap");
    ASSERT_EQ(pixmaps.size(), 1u);
    EXPECT_EQ(pixmaps[0][0], 32);
    EXPECT_EQ(pixmaps[0][1], 32);
    auto rgba = config::default_window_icon();
    auto const& argb = pixmaps[0][2];
    ASSERT_EQ(argb.size(), rgba.size());
    bool coloured = false;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        ASSERT_EQ(argb[i], rgba[i + 3]) << "alpha of pixel " << i / 4;
        ASSERT_EQ(argb[i + 1], rgba[i]) << "red of pixel " << i / 4;
        ASSERT_EQ(argb[i + 2], rgba[i + 1]) << "green of pixel " << i / 4;
        ASSERT_EQ(argb[i + 3], rgba[i + 2]) << "blue of pixel " << i / 4;
        coloured = coloured || rgba[i] != rgba[i + 1] || rgba[i + 1] != rgba[i + 2];
    }
    EXPECT_TRUE(coloured) << "the icon has no colour";

    // The menu: three items and a separator before "Quit Vostrel", all
    // enabled (dbusmenu leaves out "enabled" when it is true), no shortcut.
    auto const& entries = item->at("layout").at("root").at("children");
    ASSERT_EQ(entries.size(), 4u) << entries.dump();
    std::vector<std::string> labels;
    for (auto const& entry : entries) {
        auto const& properties = entry.at("properties");
        if (properties.value("type", "") == "separator") {
            labels.push_back("---");
            continue;
        }
        labels.push_back(properties.value("label", ""));
        EXPECT_TRUE(properties.value("enabled", true)) << entry.dump();
        EXPECT_TRUE(properties.value("visible", true)) << entry.dump();
        EXPECT_FALSE(properties.contains("shortcut")) << entry.dump();
        EXPECT_TRUE(entry.at("children").empty());
    }
    EXPECT_EQ(labels, (std::vector<std::string> { "Open Vostrel", "New entry", "---", "Quit Vostrel" }));
}

TEST_F(MenusTest, TrayMenuOpensItsPagesAndQuitEndsWithStatus0)
{
    auto watcher = start_watcher();
    ASSERT_NO_FATAL_FAILURE(serve_and_start());
    ASSERT_TRUE(wait_for_page("/dashboard", 0, 60s)) << "program log:\n" << m_program->log_text();
    ASSERT_TRUE(tray_item());

    ASSERT_NO_FATAL_FAILURE(click_tray_item("New entry"));
    EXPECT_TRUE(wait_for_page("/transactions?add=1")) << "\"New entry\" did not open the new-entry page";
    auto dashboards = reports_of("/dashboard");
    ASSERT_NO_FATAL_FAILURE(click_tray_item("Open Vostrel"));
    EXPECT_TRUE(wait_for_page("/dashboard", dashboards)) << "\"Open Vostrel\" did not open the dashboard";

    ASSERT_NO_FATAL_FAILURE(click_tray_item("Quit Vostrel"));
    auto status = m_program->wait(20s);
    ASSERT_TRUE(status) << "\"Quit Vostrel\" did not end the program";
    EXPECT_EQ(*status, 0) << m_program->log_text();
}

TEST_F(MenusTest, WithoutAPanelTheProgramRunsQuietlyAndALaterPanelGetsTheTrayIcon)
{
    ASSERT_NO_FATAL_FAILURE(serve_and_start());
    ASSERT_TRUE(wait_for_page("/dashboard", 0, 60s)) << "program log:\n" << m_program->log_text();
    EXPECT_FALSE(m_program->wait(0ms)) << "the program ended";

    auto watcher = start_watcher();
    auto item = tray_item();
    ASSERT_TRUE(item) << "the tray icon did not register with a watcher that came later";
    EXPECT_EQ(item->at("ToolTip")[2], "Vostrel");
    // A normal desktop: nothing was said about the missing panel. (The log
    // may hold the accessibility bus's warnings of the test session.)
    auto log = m_program->log_text();
    for (char& c : log)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto word : { "statusnotifier", "tray", "dbusmenu", "watcher", "critical", "error" })
        EXPECT_EQ(log.find(word), std::string::npos) << "the program said something about \"" << word << "\":\n" << m_program->log_text();
}

}
