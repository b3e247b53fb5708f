// What a page can start on the user's desktop, with the real program
// (vostrel-desktop-e2e) in a real window against the stand-in: downloads
// ask where they go and never touch a file of the user's unasked, and links
// for other programs go over only when the user acted.
//
// The session's handler for http, https, mailto, smb and folders is a recording
// program (a shell script that appends its argument to a file), registered
// through XDG mime associations in the test's own XDG_DATA_HOME and
// XDG_CONFIG_HOME. The foreign host is "localhost" with the port of a
// second stand-in, whose empty request log shows that nothing foreign was
// fetched. Dialogs are read through the accessibility tree (AT-SPI) and
// answered with xdotool, as a user would; the notification of a finished
// download goes to the test's own notification service
// (notification_service.h), which clicks it when the test says so.

#include "tests/e2e/accessibility.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/notification_service.h"
#include "tests/standin/pages.h"
#include "tests/standin/standin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace vostrel::e2e {

namespace {

namespace fs = std::filesystem;
using standin::Report;
using standin::Standin;

constexpr char const* program = VOSTREL_E2E_PROGRAM;
constexpr char const* users_notes = "the user's own notes\n";

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> names_in(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class PageActionsTest : public E2ETest {
protected:
    void SetUp() override
    {
        E2ETest::SetUp();
        if (HasFatalFailure())
            return;
        std::string problem;
        ASSERT_TRUE(prepare_accessibility_bus_once(display(), m_home.parent_path() / "page-actions-a11y", problem)) << problem;
        // A program of the machine must never be started by a test.
        m_handler.install(m_home, session_environment(),
            { "vostrel-test-handler.desktop", "Test handler",
                { "x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto", "x-scheme-handler/smb", "inode/directory" }, false });
        if (HasFatalFailure())
            return;
        m_downloads = m_home / "Downloads";
        fs::create_directories(m_downloads);
        std::ofstream(m_home / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
        m_app = Standin::start({});
        m_foreign = Standin::start({});
        ASSERT_TRUE(m_app && m_foreign) << "no free port for the stand-ins";
        m_foreign_host = "localhost:" + std::to_string(m_foreign->port());
    }

    void TearDown() override
    {
        E2ETest::TearDown();
        if (m_foreign) {
            auto fetched = m_foreign->requests();
            EXPECT_TRUE(fetched.empty()) << "something was fetched from the foreign host: " << fetched.front().path;
        }
    }

    // Starts the program on the page of `kind`: the launcher page's way to
    // the dashboard is turned to it. Gives the page's load report.
    std::optional<Report> open_page(std::string const& kind)
    {
        m_app->redirect_dashboard_once("/page-actions?kind=" + kind + "&foreign=" + m_foreign_host);
        m_vostrel = start(program, {}, { { "VOSTREL_E2E_APP_URL", m_app->base_url() } });
        return m_app->wait_for_report([&](Report const& r) { return r.value("kind", "") == kind; }, 60s);
    }

    std::vector<std::string> opened() const { return m_handler.opened(); }
    std::vector<std::string> wait_for_opened(std::size_t count, std::chrono::milliseconds timeout = 20s) const
    {
        return m_handler.wait_for_opened(count, timeout);
    }

    bool wait_for_log(std::string const& part, std::size_t count = 1, std::chrono::milliseconds timeout = 20s) const
    {
        return wait_for_output(*m_vostrel, part, count, timeout);
    }

    void click_button(AccessibleWindow const& window, std::string const& label)
    {
        auto button = window.item("push button", label);
        ASSERT_TRUE(button) << "no button \"" << label << "\" in " << window.name;
        click_on(button->extents.centre_x(), button->extents.centre_y());
    }

    void keys(std::vector<std::string> const& sequence)
    {
        std::vector<std::string> argv { "xdotool", "key", "--delay", "60" };
        argv.insert(argv.end(), sequence.begin(), sequence.end());
        auto pressed = run_command(argv, { { "DISPLAY", display() } });
        ASSERT_EQ(pressed.status, 0) << pressed.output;
    }

    void type(std::string const& text)
    {
        auto typed = run_command({ "xdotool", "type", "--delay", "40", text }, { { "DISPLAY", display() } });
        ASSERT_EQ(typed.status, 0) << typed.output;
    }

    // The save dialog, once the program shows it.
    std::optional<AccessibleWindow> save_dialog()
    {
        auto dialog = find_accessible_window("Save File", 20s);
        EXPECT_TRUE(dialog) << "no save dialog:\n" << describe_accessible_desktop() << "\nprogram log:\n" << m_vostrel->log_text();
        if (dialog) {
            EXPECT_EQ(dialog->process_id, m_vostrel->pid());
        }
        return dialog;
    }

    // A real click in the page, the save dialog, and Enter: the download
    // goes where the dialog suggests.
    void save_under_suggested_name()
    {
        click_in_window();
        ASSERT_TRUE(save_dialog());
        keys({ "Return" });
    }

    std::unique_ptr<Standin> m_app;
    std::unique_ptr<Standin> m_foreign;
    std::string m_foreign_host;
    RecordingHandler m_handler;
    fs::path m_downloads;
    std::shared_ptr<Process> m_vostrel;
};

}

TEST_F(PageActionsTest, ADownloadAsksWhereAndIsSavedThereLeavingTheUsersFileAlone)
{
    std::ofstream(m_downloads / "notes.txt") << users_notes;
    ASSERT_TRUE(open_page("download")) << m_vostrel->log_text();
    ASSERT_TRUE(names_in(m_downloads) == std::vector<std::string> { "notes.txt" }) << "the page wrote before the user chose";
    click_in_window();
    auto dialog = save_dialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->item("push button", "Save")) << describe_accessible_desktop();
    EXPECT_EQ(read_file(m_downloads / "notes.txt"), users_notes) << "written before the user chose";
    // The name field has the focus, with the suggested name in it.
    keys({ "ctrl+a" });
    type("kept.txt");
    keys({ "Return" });
    wait_until([&] { return fs::exists(m_downloads / "kept.txt"); }, 10s);
    EXPECT_EQ(read_file(m_downloads / "kept.txt"), standin::download_body("notes.txt"));
    EXPECT_EQ(read_file(m_downloads / "notes.txt"), users_notes);
    EXPECT_THAT(names_in(m_downloads), testing::ElementsAre("kept.txt", "notes.txt")) << "a partial file was left";
    EXPECT_TRUE(opened().empty());
}

TEST_F(PageActionsTest, AFinishedDownloadIsAnnouncedAndItsNotificationOpensTheFolder)
{
    NotificationService service(artifact("notifications.jsonl"), artifact("notification-service.log"));
    std::string problem;
    ASSERT_TRUE(service.wait_until_ready(problem)) << problem;
    ASSERT_TRUE(open_page("download")) << m_vostrel->log_text();

    // Two downloads from the page, each answered on its notification.
    struct Case {
        std::string name;
        std::string saved_as;
        std::string button; // empty: a click on the notification itself
    };
    std::vector<Case> const cases {
        { "a click on the notification", "notes.txt", "" },
        { "its \"Open Folder\" button", "second.txt", "Open Folder" },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto const& c = cases[i];
        SCOPED_TRACE(c.name);
        click_in_window();
        ASSERT_TRUE(save_dialog());
        if (c.saved_as != "notes.txt") {
            keys({ "ctrl+a" });
            type(c.saved_as);
        }
        keys({ "Return" });
        auto notifications = service.wait_for_notifications(i + 1, 20s);
        ASSERT_EQ(notifications.size(), i + 1) << "no notification; program log:\n" << m_vostrel->log_text();
        auto const& shown = notifications.back();
        EXPECT_EQ(shown["summary"], c.saved_as + " downloaded");
        EXPECT_EQ(shown["body"], m_downloads.string());
        EXPECT_THAT(shown["actions"], testing::Contains("default"));
        auto button = button_action(shown, "Open Folder");
        EXPECT_TRUE(button) << "no \"Open Folder\" button: " << shown.dump();
        EXPECT_EQ(read_file(m_downloads / c.saved_as), standin::download_body("notes.txt"));
        EXPECT_EQ(opened().size(), i) << "the folder was opened before the user clicked";

        ASSERT_TRUE(service.click(c.button.empty() ? "default" : button.value_or(c.button), problem)) << problem;
        auto lines = wait_for_opened(i + 1);
        ASSERT_EQ(lines.size(), i + 1) << "the folder was not opened; program log:\n" << m_vostrel->log_text();
        // GIO gives a local folder to the handler as its path.
        EXPECT_EQ(lines.back(), m_downloads.string());
    }
}

TEST_F(PageActionsTest, ReplacingAFileIsAskedFirstAndCancelWritesNothing)
{
    std::ofstream(m_downloads / "notes.txt") << users_notes;
    ASSERT_TRUE(open_page("download")) << m_vostrel->log_text();

    // The suggested name is the user's file: the dialog asks before it
    // replaces it. Cancel there, then Cancel the save dialog.
    ASSERT_NO_FATAL_FAILURE(save_under_suggested_name());
    std::string const question = "A file named “notes.txt” already exists.  Do you want to replace it?";
    auto confirm = find_accessible_window(question, 20s);
    ASSERT_TRUE(confirm) << "replaced without asking?\n" << describe_accessible_desktop();
    click_button(*confirm, "Cancel");
    std::this_thread::sleep_for(500ms);
    auto still = find_accessible_window("Save File", 10s);
    ASSERT_TRUE(still);
    click_button(*still, "Cancel");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(read_file(m_downloads / "notes.txt"), users_notes);
    EXPECT_THAT(names_in(m_downloads), testing::ElementsAre("notes.txt")) << "a cancelled download left a file";

    // Asked again and confirmed, the file is replaced, in one step.
    ASSERT_NO_FATAL_FAILURE(save_under_suggested_name());
    confirm = find_accessible_window(question, 20s);
    ASSERT_TRUE(confirm) << describe_accessible_desktop();
    click_button(*confirm, "Replace");
    wait_until([&] { return read_file(m_downloads / "notes.txt") != users_notes; }, 10s);
    EXPECT_EQ(read_file(m_downloads / "notes.txt"), standin::download_body("notes.txt"));
    EXPECT_THAT(names_in(m_downloads), testing::ElementsAre("notes.txt"));
}

TEST_F(PageActionsTest, AnExportTheServerTakesItsTimeForIsStillTheUsers)
{
    ASSERT_TRUE(open_page("slow-download")) << m_vostrel->log_text();
    ASSERT_NO_FATAL_FAILURE(save_under_suggested_name());
    wait_until([&] { return fs::exists(m_downloads / "export.csv"); }, 10s);
    EXPECT_EQ(read_file(m_downloads / "export.csv"), standin::download_body("export.csv")) << m_vostrel->log_text();
    EXPECT_THAT(names_in(m_downloads), testing::ElementsAre("export.csv"));
}

TEST_F(PageActionsTest, ADownloadThatBreaksOffLeavesNoFile)
{
    ASSERT_TRUE(open_page("broken-download")) << m_vostrel->log_text();
    ASSERT_NO_FATAL_FAILURE(save_under_suggested_name());
    EXPECT_TRUE(wait_for_log("download failed: " + m_app->base_url() + "/download?name=broken.txt&broken=1: ")) << m_vostrel->log_text();
    std::this_thread::sleep_for(500ms);
    EXPECT_THAT(names_in(m_downloads), testing::IsEmpty()) << "a failed download left a file";
}

TEST_F(PageActionsTest, ADownloadFromAScriptAloneIsRefusedWithItsLine)
{
    ASSERT_TRUE(open_page("script-download")) << m_vostrel->log_text();
    auto line = "download refused: " + m_app->base_url() + "/download?name=script.txt was not started by the user\n";
    EXPECT_TRUE(wait_for_log(line)) << m_vostrel->log_text();
    std::this_thread::sleep_for(500ms);
    EXPECT_THAT(names_in(m_downloads), testing::IsEmpty());
    EXPECT_THAT(names_in(m_home), testing::Not(testing::Contains("script.txt")));
    EXPECT_FALSE(find_accessible_window("Save File", 1s)) << "a page asked by itself";
}

TEST_F(PageActionsTest, AFramesDownloadOfTheSameNameLeavesTheUsersFileAlone)
{
    std::ofstream(m_downloads / "notes.txt") << users_notes;
    auto before = fs::last_write_time(m_downloads / "notes.txt");
    ASSERT_TRUE(open_page("iframe-download")) << m_vostrel->log_text();
    auto line = "download refused: " + m_app->base_url() + "/download?name=notes.txt was not started by the user\n";
    EXPECT_TRUE(wait_for_log(line)) << m_vostrel->log_text();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(read_file(m_downloads / "notes.txt"), users_notes);
    EXPECT_EQ(fs::last_write_time(m_downloads / "notes.txt"), before);
    EXPECT_THAT(names_in(m_downloads), testing::ElementsAre("notes.txt"));
}

TEST_F(PageActionsTest, TwoHundredLinksClickedByScriptHandOneOver)
{
    ASSERT_TRUE(open_page("many-links")) << m_vostrel->log_text();
    auto lines = wait_for_opened(1);
    ASSERT_EQ(lines.size(), 1u) << "nothing was handed over; program log:\n" << m_vostrel->log_text();
    EXPECT_THAT(lines.front(), testing::StartsWith("https://" + m_foreign_host + "/many?n="));
    EXPECT_TRUE(wait_for_log(" was not opened by the user\n", 199)) << m_vostrel->log_text();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(opened().size(), 1u) << "more than one hand-off without the user";
}

TEST_F(PageActionsTest, FramesOfOthersLoadedWithThePageReachNoHandler)
{
    ASSERT_TRUE(open_page("third-party-frames")) << m_vostrel->log_text();
    // The foreign frame, the one redirected there and the five mailto:
    // frames.
    EXPECT_TRUE(wait_for_log(" was opened by a frame, not by the user\n", 7)) << m_vostrel->log_text();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(opened().empty()) << opened().front();
}

TEST_F(PageActionsTest, ThreeRealClicksOnThreeLinksGiveThree)
{
    ASSERT_TRUE(open_page("three-links")) << m_vostrel->log_text();
    for (double fraction : { 0.25, 0.55, 0.85 }) {
        click_in_window(fraction);
        std::this_thread::sleep_for(300ms);
    }
    auto lines = wait_for_opened(3);
    std::string foreign = "https://" + m_foreign_host;
    EXPECT_THAT(lines, testing::ElementsAre(foreign + "/one", foreign + "/two", foreign + "/three")) << m_vostrel->log_text();
}

TEST_F(PageActionsTest, AUsersClickInAFrameStillReachesTheBrowser)
{
    ASSERT_TRUE(open_page("frame-link")) << m_vostrel->log_text();
    click_in_window();
    EXPECT_THAT(wait_for_opened(1), testing::ElementsAre("https://" + m_foreign_host + "/in-frame")) << m_vostrel->log_text();
}

TEST_F(PageActionsTest, AnSmbLinkAsksFirstAndCancelStartsNothing)
{
    ASSERT_TRUE(open_page("smb")) << m_vostrel->log_text();
    std::string const link = "smb://fileserver.invalid/share/report.ods";
    std::string const question = "Open this link with Test handler?";

    click_in_window();
    auto asked = find_accessible_window(question, 20s);
    ASSERT_TRUE(asked) << "no question:\n" << describe_accessible_desktop() << "\nprogram log:\n" << m_vostrel->log_text();
    EXPECT_EQ(asked->process_id, m_vostrel->pid());
    EXPECT_THAT(asked->texts("label"), testing::ElementsAre(question, link));
    EXPECT_THAT(asked->texts("push button"), testing::ElementsAre("Cancel", "Open Link"));
    // Cancel is the default: Enter chooses it.
    keys({ "Return" });
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(opened().empty()) << "Cancel started " << opened().front();

    click_in_window();
    asked = find_accessible_window(question, 20s);
    ASSERT_TRUE(asked) << describe_accessible_desktop();
    click_button(*asked, "Open Link");
    EXPECT_THAT(wait_for_opened(1), testing::ElementsAre(link)) << m_vostrel->log_text();
}

TEST_F(PageActionsTest, AnSmbLinkFromAScriptAloneIsRefusedWithoutAQuestion)
{
    ASSERT_TRUE(open_page("script-smb")) << m_vostrel->log_text();
    EXPECT_TRUE(wait_for_log("link refused: smb://fileserver.invalid/share/report.ods was not opened by the user\n")) << m_vostrel->log_text();
    EXPECT_FALSE(find_accessible_window("Open this link with Test handler?", 1s)) << "a page put a question on the screen by itself";
    EXPECT_TRUE(opened().empty()) << opened().front();
}

}
