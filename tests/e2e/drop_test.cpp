// Files dragged onto the window, with the real program (vostrel-desktop-e2e)
// against the stand-in's import page ("/drop"): a drop zone of the page
// receives the file as the web gives it to pages (the File, its name and
// its bytes), and no drop starts another program, neither on the drop zone
// nor on the page's text, where a browser would open the file.
//
// The files come from a file manager's window of the test's own
// (vostrel-drag-source, GTK's XDND source with text/uri-list), dragged by
// xdotool's pointer as a hand would. Every program the session could hand
// something to is a recording one: the default handler of http, https,
// mailto and of the dropped file's types (text/csv, text/plain), through
// mime associations in the test's own XDG_DATA_HOME and XDG_CONFIG_HOME.

#include "tests/e2e/e2e_fixture.h"
#include "tests/standin/standin.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <thread>

namespace vostrel::e2e {

namespace {

using standin::Report;
using standin::Standin;

constexpr char const* program = VOSTREL_E2E_PROGRAM;
constexpr char const* drag_source = VOSTREL_E2E_DRAG_SOURCE;
constexpr char const* statement_text = "date,description,amount\n2026-05-12,Salary,3240.00\n";

struct DropCase {
    std::string name;
    // Run where bwrap cannot start (a mount namespace in which
    // /usr/bin/bwrap is not a program), so the page runs unsandboxed and
    // could read the file itself.
    bool without_sandbox;
    friend void PrintTo(DropCase const& c, std::ostream* out) { *out << c.name; }
};

class DropTest : public E2ETest, public testing::WithParamInterface<DropCase> {
protected:
    void SetUp() override
    {
        E2ETest::SetUp();
        if (HasFatalFailure())
            return;
        // The recording handler, the session's default for every scheme and
        // file type a drop could be handed to.
        m_recorder.install(m_home, session_environment(),
            { "vostrel-test-recorder.desktop", "Test recorder",
                { "x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto", "text/csv", "text/plain" }, true });
        if (HasFatalFailure())
            return;
        m_app = Standin::start({});
        ASSERT_TRUE(m_app) << "no free port for the stand-in";
        m_statement = m_home / "Documents" / "statement.csv";
        std::filesystem::create_directories(m_statement.parent_path());
        std::ofstream(m_statement) << statement_text;
    }

    std::vector<std::string> handed_over() const { return m_recorder.opened(); }

    // The program on the import page, and the drag source beside it,
    // offering `file` (the statement unless told).
    void open_import_page(std::filesystem::path file = {})
    {
        m_app->redirect_dashboard_once("/drop");
        std::map<std::string, std::string> environment { { "VOSTREL_E2E_APP_URL", m_app->base_url() } };
        if (GetParam().without_sandbox)
            m_vostrel = start("unshare", { "--mount", "--propagation", "private", "--", "sh", "-c", "mount --bind /dev/null /usr/bin/bwrap && exec \"$@\"", "sh", program },
                environment);
        else
            m_vostrel = start(program, {}, environment);
        ASSERT_TRUE(m_app->wait_for_report([](Report const& r) { return r.value("kind", "") == "drop-beat"; }, 60s))
            << "the import page never loaded; program log:\n" << m_vostrel->log_text();
        auto window = find_window(display(), "Vostrel", 10s);
        ASSERT_TRUE(window) << "no window titled \"Vostrel\"";
        auto frame = window_geometry(display(), *window);
        ASSERT_TRUE(frame);
        m_frame = *frame;

        m_source = start(drag_source, { (file.empty() ? m_statement : file).string() });
        ASSERT_TRUE(find_window(display(), "Drag source", 10s)) << m_source->log_text();
        auto source = window_geometry(display(), *find_window(display(), "Drag source", 1s));
        ASSERT_TRUE(source);
        m_source_frame = *source;
    }

    // Presses on the drag source, moves to (x, y) in steps, as a hand does
    // (GTK starts a drag only after the pointer moved a little, and XDND
    // needs motion over the target), and lets go there.
    void drag_to(int x, int y)
    {
        int from_x = m_source_frame.x + m_source_frame.width / 2;
        int from_y = m_source_frame.y + m_source_frame.height / 2;
        auto environment = std::map<std::string, std::string> { { "DISPLAY", display() } };
        auto move = [&](int to_x, int to_y) {
            auto done = run_command({ "xdotool", "mousemove", "--sync", std::to_string(to_x), std::to_string(to_y) }, environment);
            ASSERT_EQ(done.status, 0) << done.output;
            std::this_thread::sleep_for(60ms);
        };
        move(from_x, from_y);
        ASSERT_EQ(run_command({ "xdotool", "mousedown", "1" }, environment).status, 0);
        std::this_thread::sleep_for(100ms);
        constexpr int steps = 12;
        for (int i = 1; i <= steps; ++i)
            move(from_x + (x - from_x) * i / steps, from_y + (y - from_y) * i / steps);
        move(x + 2, y + 2);
        move(x, y);
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(run_command({ "xdotool", "mouseup", "1" }, environment).status, 0);
    }

    std::unique_ptr<Standin> m_app;
    std::shared_ptr<Process> m_vostrel;
    std::shared_ptr<Process> m_source;
    std::filesystem::path m_statement;
    RecordingHandler m_recorder;
    WindowGeometry m_frame;
    WindowGeometry m_source_frame;
};

}

TEST_P(DropTest, AFileDroppedOnTheDropZoneReachesThePageAndNoOtherProgram)
{
    open_import_page();
    if (HasFatalFailure())
        return;
    drag_to(m_frame.x + m_frame.width / 4, m_frame.y + m_frame.height / 2);

    auto dropped = m_app->wait_for_report([](Report const& r) { return r.value("kind", "") == "dropped"; }, 15s);
    ASSERT_TRUE(dropped) << "the drop zone got nothing; program log:\n" << m_vostrel->log_text();
    ASSERT_EQ(dropped->at("files").size(), 1u) << dropped->dump();
    auto const& file = dropped->at("files").at(0);
    EXPECT_EQ(file.value("name", ""), "statement.csv");
    EXPECT_EQ(file.value("text", ""), statement_text);
    EXPECT_EQ(file.value("size", 0), static_cast<int>(std::string_view(statement_text).size()));

    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(handed_over().empty()) << "handed to another program: " << handed_over().front();
}

TEST_P(DropTest, AFileDroppedOnThePagesTextOpensNothingAndThePageStays)
{
    open_import_page();
    if (HasFatalFailure())
        return;
    drag_to(m_frame.x + m_frame.width * 3 / 4, m_frame.y + m_frame.height / 3);

    // The page goes on beating at its own address, two beats after the drop.
    std::this_thread::sleep_for(1500ms);
    int last = 0;
    for (auto const& report : m_app->reports()) {
        if (report.value("kind", "") == "drop-beat")
            last = std::max(last, report.value("beat", 0));
    }
    auto later = m_app->wait_for_report([&](Report const& r) { return r.value("kind", "") == "drop-beat" && r.value("beat", 0) > last + 1; }, 10s);
    ASSERT_TRUE(later) << "the import page is gone; program log:\n" << m_vostrel->log_text();
    EXPECT_EQ(later->value("href", ""), m_app->base_url() + "/drop");
    EXPECT_TRUE(handed_over().empty()) << "handed to another program: " << handed_over().front();
    EXPECT_FALSE(m_app->wait_for_report([](Report const& r) { return r.value("kind", "") == "dropped"; }, 0ms))
        << "the text took the drop";
}

// A file larger than what a drop gives the page (here 8 GiB, sparse, so
// that the test writes nothing) is measured, not read: the window says so
// and stays.
TEST_P(DropTest, AFileTooLargeForThePageIsRefusedWithoutBeingRead)
{
    auto film = m_home / "Videos" / "holiday.mkv";
    std::filesystem::create_directories(film.parent_path());
    std::ofstream(film).close();
    std::filesystem::resize_file(film, 8ull * 1024 * 1024 * 1024);
    open_import_page(film);
    if (HasFatalFailure())
        return;
    drag_to(m_frame.x + m_frame.width / 4, m_frame.y + m_frame.height / 2);

    EXPECT_TRUE(wait_for_output(*m_vostrel, "dropped files not given to the page: more than 100 files or 64 MiB\n", 1, 15s))
        << m_vostrel->log_text();
    EXPECT_FALSE(m_vostrel->wait(0ms)) << "the program ended; log:\n" << m_vostrel->log_text();
    EXPECT_TRUE(handed_over().empty()) << "handed to another program: " << handed_over().front();
}

INSTANTIATE_TEST_SUITE_P(Sandbox, DropTest,
    testing::Values(DropCase { "InTheSandbox", false }, DropCase { "WithoutTheSandbox", true }),
    [](auto const& param_info) { return param_info.param.name; });

}
