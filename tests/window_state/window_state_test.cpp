// The window-state component on the in-memory backend: a saved record
// applied to the new window (and the window shown only then), moves and
// resizes followed, the record updated on close, the file written at the
// loop's exit (also when a signal ends the program), and a save that is
// interrupted leaving the old file whole.

#include "shell/app.h"
#include "shell/memory/memory_backend.h"
#include "shell/plugins/window_state.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vostrel;
using namespace vostrel::shell;
using namespace vostrel::shell::plugins;
using memory::Request;
using testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

// The tallies sit in the test fixture and not in the plug-in, because the builder takes ownership
// of the plug-in while the test reads the numbers after run() has returned.
struct Counts {
    int moves { 0 };
    int resizes { 0 };
};

// Counts the moves and resizes the shell reports, whoever caused them.
class EventCount final : public Plugin {
public:
    static constexpr std::string_view plugin_name = "event-count";
    explicit EventCount(Counts& counts)
        : m_counts(counts)
    {
    }
    std::string_view name() const override { return plugin_name; }
    Result<void> initialize(AppHandle const&, nlohmann::json const&) override { return {}; }
    void on_window_event(AppHandle const&, Window const&, WindowEvent const& event) override
    {
        // holds_alternative gives a bool, so each line adds 1 for its own kind of event and 0 for
        // another; events that are neither moves nor resizes leave both numbers alone.
        m_counts.moves += std::holds_alternative<WindowMoved>(event);
        m_counts.resizes += std::holds_alternative<WindowResized>(event);
    }

private:
    // A reference, so the Counts must outlive the plug-in; run() passes the fixture's own member.
    Counts& m_counts;
};

// A record as the file holds it, nested in the object.
std::string record_json(WindowRecord const& r)
{
    // The label "x" is a throwaway. The search for '{' starts at 1 to step over the outer brace at
    // 0, and "\n}" matches the outer closing brace but not the record's own, which is indented.
    // What remains keeps the indentation it has inside a file, so it can be looked up directly
    // behind a label.
    auto text = serialize_window_state({ { "x", r } });
    auto start = text.find('{', 1);
    auto end = text.rfind("\n}");
    return text.substr(start, end - start);
}

// Members are initialised in the order of declaration and build on each other: config needs home,
// and file needs config. Reordering them would build paths from strings not yet constructed.
struct WindowStateTest : testing::Test {
    test::TempDir home { "vostrel-window-state-" };
    fs::path config = home / "config";
    // The directory name must equal the identifier that run() puts into the context; otherwise the
    // tests would write and read a different file from the one the component uses.
    fs::path file = config / "com.vostrel.desktop/.window-state.json";
    // Shared with the builder, so the recorded requests can still be read once the application is
    // gone. A test that simulates a second start puts a new backend here, which begins with an
    // empty list of requests, while the file on disk stays.
    std::shared_ptr<memory::MemoryBackend> backend = std::make_shared<memory::MemoryBackend>();
    // Passed to the component when run() is called, so a test has to change them before that.
    WindowStateOptions options;
    // The moves and resizes reported during the run.
    Counts events;
    // A writable array, since argv holds non-const pointers; the 12 characters and their
    // terminator fit into 16 bytes. The null pointer after it ends argv as usual for an argument
    // count of 1.
    char argument0[16] = "vostrel-test";
    char* argv[2] = { argument0, nullptr };

    // Runs after the member initialisers, so config is already set. The final 1 replaces a value
    // that is already in the environment, which keeps the run away from the configuration of
    // whoever starts the tests.
    WindowStateTest() { setenv("XDG_CONFIG_HOME", config.c_str(), 1); }

    void save_before(std::string const& text)
    {
        // The directory does not exist in a new temporary home, and writing the file would not
        // create it. Calling this again for an existing directory does nothing.
        fs::create_directories(file.parent_path());
        test::write_file(file, text);
    }
    void save_before(WindowRecords const& records) { save_before(serialize_window_state(records)); }

    // Builds the application with the window-state component, creates the
    // window "main" (1200 x 800 logical pixels, at least 900 x 600) in the
    // setup step, then runs `then` on the loop, after the events that the
    // applying caused; then, unless `then` ended the program itself, exits
    // with 0. Returns the exit status.
    int run(std::function<void(AppHandle const&)> then = {}, bool exit_after = true)
    {
        Builder builder(1, argv);
        builder.backend(backend);
        builder.plugin(std::make_unique<WindowState>(options));
        // Reset for every run, so that a test that starts the program twice counts the second run
        // from zero. It has to happen before the plug-in starts counting into it.
        events = {};
        builder.plugin(std::make_unique<EventCount>(events));
        // Capturing by reference is enough here: the setup step is over before run() returns, so
        // its parameters and locals are still alive.
        builder.setup([&](AppHandle const& app) -> Result<void> {
            WindowAttributes attributes;
            attributes.label = "main";
            attributes.title = "Vostrel";
            attributes.inner_size = { 1200, 800 };
            attributes.min_inner_size = LogicalSize { 900, 600 };
            auto window = app.create_window(attributes);
            if (!window)
                return window.release_error();
            // Two nested posts give the order. The outer one is queued behind the events that
            // creating the window and applying its record have posted; the inner one is queued
            // after `then` has run, so behind whatever `then` posted. Exiting directly after
            // `then` could end the loop with those events still waiting. The handle is captured by
            // copy because the setup step's parameter is gone by the time the closure runs.
            backend->post([&, app] {
                if (then)
                    then(app);
                // After what `then` caused has been reported.
                if (exit_after)
                    backend->post([app] { app.exit(0); });
            });
            return {};
        });
        Context context;
        context.config.identifier = "com.vostrel.desktop";
        auto app = builder.build(std::move(context));
        if (!app) {
            // An ASSERT macro cannot be used in a function that returns int. The failure is
            // recorded with its message, and the -1 also fails the caller's comparison with 0.
            ADD_FAILURE() << app.error().message;
            return -1;
        }
        return app->run_and_return({});
    }

    WindowRecords saved() const { return parse_window_state(test::read_file(file)); }

    // The requests that change the window, in order.
    std::vector<Request> changes() const
    {
        // Filtering by what to leave out means that a request with an unlisted name shows up in
        // the expected sequences instead of passing unnoticed. "create_window" is on the list
        // because run() causes it in every test.
        auto all = backend->requests_for("main");
        std::erase_if(all, [](Request const& r) {
            static std::set<std::string> const queries { "inner_size", "outer_position", "scale_factor", "is_maximized", "is_minimized",
                "is_visible", "is_decorated", "is_resizable", "is_fullscreen", "title", "current_url", "create_window" };
            return queries.contains(r.name);
        });
        return all;
    }
};

// The flags keep their defaults: not maximized, visible, decorated, not full screen. The previous
// place 30, 20 differs from 0, 0 and from the 40, 50 that many tests use, so a record whose
// previous place was overwritten does not compare equal.
WindowRecord saved_record(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height)
{
    WindowRecord record;
    record.x = x;
    record.y = y;
    record.width = width;
    record.height = height;
    record.prev_x = 30;
    record.prev_y = 20;
    return record;
}

TEST_F(WindowStateTest, WithoutAFileTheWindowOpensAsBuiltShownAndFocusedAndItsMovesAreWrittenAtTheEnd)
{
    // A followed move first shifts the old position into "prev_x" and "prev_y" and then stores the
    // new one. The window was at 0, 0, so the move to 100, 50 leaves 0, 0 there.
    EXPECT_EQ(run([&](AppHandle const&) {
        backend->move_window("main", { 100, 50 });
        backend->resize_window("main", { 1000, 700 });
    }),
        0);
    EXPECT_THAT(changes(), ElementsAre(Request { "show", "main", "" }, Request { "set_focus", "main", "" }));
    // Compared as text and not as a parsed record, which also pins the order of the members, the
    // indentation by two spaces and the missing newline at the end.
    EXPECT_EQ(test::read_file(file),
        "{\n"
        "  \"main\": {\n"
        "    \"width\": 1000,\n"
        "    \"height\": 700,\n"
        "    \"x\": 100,\n"
        "    \"y\": 50,\n"
        "    \"prev_x\": 0,\n"
        "    \"prev_y\": 0,\n"
        "    \"maximized\": false,\n"
        "    \"visible\": true,\n"
        "    \"decorated\": true,\n"
        "    \"fullscreen\": false\n"
        "  }\n"
        "}");
}

TEST_F(WindowStateTest, TheWindowIsShownOnlyAfterTheSavedStateIsApplied)
{
    auto record = saved_record(40, 50, 1000, 700);
    // Both flags are the opposite of their defaults, so the two requests below must carry values
    // taken from the record.
    record.decorated = false;
    record.fullscreen = true;
    save_before({ { "main", record } });
    EXPECT_EQ(run(), 0);
    // ElementsAre checks the order and the exact number. The show request comes behind all that
    // restores the state, so the user does not see the window jump or change its frame.
    EXPECT_THAT(changes(), ElementsAre(Request { "set_decorations", "main", "false" }, Request { "set_outer_position", "main", "40,50" },
                               Request { "set_inner_size", "main", "1000x700" }, Request { "set_fullscreen", "main", "true" },
                               Request { "show", "main", "" }, Request { "set_focus", "main", "" }));
}

TEST_F(WindowStateTest, TheMovesAndResizesThatApplyingCausesLeaveTheRecordAsSaved)
{
    auto record = saved_record(40, 50, 1000, 700);
    save_before({ { "main", record } });
    // Starts as true so that the test also fails when the component is not found and the
    // assignment below is skipped.
    bool restoring_afterwards = true;
    EXPECT_EQ(run([&](AppHandle const& app) {
        if (auto* component = app.plugin<WindowState>())
            restoring_afterwards = component->restoring();
    }),
        0);
    // The backend reported the move to 40, 50 and the resize to 1000 x 700
    // after the applying, from the loop; had they been followed, "prev_x"
    // and "prev_y" would have become 40 and 50.
    EXPECT_EQ(events.moves, 1);
    // Together with the count of moves this proves that the events did arrive. Without it, an
    // unchanged record could simply mean that nothing was reported.
    EXPECT_EQ(events.resizes, 1);
    EXPECT_FALSE(restoring_afterwards) << "the restore lock is given back once those events came";
    EXPECT_EQ(saved().at("main"), record) << test::read_file(file);
}

TEST_F(WindowStateTest, AMaximizedRecordMovesTheWindowToItsPreviousPlaceThenMaximizesIt)
{
    // The values are width, height, x, y, prev_x, prev_y, then maximized, visible, decorated and
    // full screen. For a maximized record the place asked for is the previous one, 300, 200, and
    // not 0, 25, so the window has somewhere to return to when it is un-maximized.
    WindowRecord record { 1000, 700, 0, 25, 300, 200, true, true, true, false };
    save_before({ { "main", record } });
    EXPECT_EQ(run(), 0);
    EXPECT_THAT(changes(), ElementsAre(Request { "set_decorations", "main", "true" }, Request { "set_outer_position", "main", "300,200" },
                               Request { "set_inner_size", "main", "1000x700" }, Request { "maximize", "main", "" },
                               Request { "set_fullscreen", "main", "false" }, Request { "show", "main", "" }, Request { "set_focus", "main", "" }));
    // Maximizing moved the window to the display's corner and gave it the
    // display's size; none of that replaces what it returns to.
    EXPECT_EQ(events.moves, 2);
    // The whole record is compared, so x and y must also still be 0 and 25, although the window
    // was moved twice while the state was applied.
    EXPECT_EQ(saved().at("main"), record) << test::read_file(file);
}

TEST_F(WindowStateTest, MaximizingRecordsTheMoveButNotTheSize)
{
    EXPECT_EQ(run([&](AppHandle const& app) {
        backend->move_window("main", { 300, 200 });
        // Reported later, from the loop, before the exit.
        (void)app.get_window("main")->maximize();
    }),
        0);
    // Traced: the move stores 300, 200 and shifts 0, 0 into the previous place; maximizing then
    // reports a move to 0, 0, which shifts 300, 200 there. The size stays 1200 x 800, the one to
    // return to, and not that of the display.
    EXPECT_EQ(saved().at("main"), (WindowRecord { 1200, 800, 0, 0, 300, 200, true, true, true, false })) << test::read_file(file);
}

// A program without a window on a desktop without a tray looks dead, and
// a hidden window at exit would make every later start windowless too.
TEST_F(WindowStateTest, AHiddenRecordIsAppliedAndTheWindowIsStillShownAndFocused)
{
    auto record = saved_record(40, 50, 1000, 700);
    record.visible = false;
    save_before({ { "main", record } });
    // Empty until the closure has run, and an empty optional does not equal true, so a closure
    // that was skipped fails the test as well.
    std::optional<bool> visible;
    EXPECT_EQ(run([&](AppHandle const& app) { visible = app.get_window("main")->is_visible().value(); }), 0);
    EXPECT_EQ(visible, true);
    EXPECT_THAT(changes(), ElementsAre(Request { "set_decorations", "main", "true" }, Request { "set_outer_position", "main", "40,50" },
                               Request { "set_inner_size", "main", "1000x700" }, Request { "set_fullscreen", "main", "false" },
                               Request { "show", "main", "" }, Request { "set_focus", "main", "" }));
    // The save records what the window is at the end. It was shown in spite of the record, so that
    // one member turns true and the others stay as saved.
    auto written = record;
    written.visible = true;
    EXPECT_EQ(saved().at("main"), written) << test::read_file(file);
}

TEST_F(WindowStateTest, AWindowHiddenAtTheEndIsRecordedHiddenAndShownAtTheNextStart)
{
    EXPECT_EQ(run([&](AppHandle const& app) { (void)app.get_window("main")->hide(); }), 0);
    EXPECT_FALSE(saved().at("main").visible) << "the file says what the window was";
    // The second start: the same file, but a new backend with no windows and no earlier requests,
    // so the set_focus found below belongs to this run.
    backend = std::make_shared<memory::MemoryBackend>();
    std::optional<bool> visible;
    EXPECT_EQ(run([&](AppHandle const& app) { visible = app.get_window("main")->is_visible().value(); }), 0);
    EXPECT_EQ(visible, true);
    EXPECT_THAT(backend->requests_named("set_focus"), ElementsAre(Request { "set_focus", "main", "" }));
}

TEST_F(WindowStateTest, AWindowClosedWhileMinimizedKeepsItsLastSizeAndPosition)
{
    // Passing false leaves out the posted exit. Closing the last window has to end the loop by
    // itself, and with status 0.
    EXPECT_EQ(run(
                  [&](AppHandle const&) {
                      backend->move_window("main", { 100, 100 });
                      backend->resize_window("main", { 1000, 700 });
                      backend->minimize_window("main");
                      // What a minimized window reports is not where it is.
                      backend->move_window("main", { -32000, -32000 });
                      // The size of a minimized window is as misleading as its position, so both
                      // kinds of event are sent.
                      backend->resize_window("main", { 160, 28 });
                      backend->close_window("main");
                  },
                  false),
        0);
    // The previous place is still 0, 0. Had the move to -32000, -32000 been followed, 100, 100
    // would have been shifted there.
    EXPECT_EQ(saved().at("main"), (WindowRecord { 1000, 700, 100, 100, 0, 0, false, true, true, false })) << test::read_file(file);
}

TEST_F(WindowStateTest, RecordsOfLabelsNoWindowHasAreWrittenBackUnchanged)
{
    // Negative coordinates, six different numbers and flags that are all opposite to their
    // defaults, so that a dropped sign, a swapped member or a default filled in on the way would
    // show.
    WindowRecord settings { 640, 480, -1920, 7, -3, 4, true, false, false, true };
    save_before({ { "main", saved_record(40, 50, 1000, 700) }, { "settings", settings }, { "about", WindowRecord {} } });
    EXPECT_EQ(run([&](AppHandle const&) { backend->move_window("main", { 60, 70 }); }), 0);
    auto records = saved();
    EXPECT_EQ(records.at("settings"), settings);
    // An all-default record counts as none when a window is restored, yet it is kept in the file
    // for a label that has no window.
    EXPECT_EQ(records.at("about"), WindowRecord {});
    EXPECT_EQ(records.at("main").x, 60);
    // Looks for the record's text as well, which pins its form inside the file. The move of "main"
    // makes sure that the file was written with new content and not just left in place.
    EXPECT_NE(test::read_file(file).find("  \"settings\": " + record_json(settings)), std::string::npos) << test::read_file(file);
}

TEST_F(WindowStateTest, AnEleventhMemberIsIgnoredAndGoneAfterTheSave)
{
    // Written by hand on one line, with the ten known members and "zoom". The save turns it into
    // the usual indented form, so the comparison below is with freshly serialized text.
    save_before(std::string("{\"main\": {\"width\": 1000, \"height\": 700, \"x\": 40, \"y\": 50, \"prev_x\": 30, \"prev_y\": 20, "
                            "\"maximized\": false, \"visible\": true, \"decorated\": true, \"fullscreen\": false, \"zoom\": 1.5}}"));
    EXPECT_EQ(run(), 0);
    EXPECT_THAT(backend->requests_named("set_inner_size"), ElementsAre(Request { "set_inner_size", "main", "1000x700" }));
    EXPECT_EQ(test::read_file(file), serialize_window_state({ { "main", saved_record(40, 50, 1000, 700) } }));
}

TEST_F(WindowStateTest, ARecordEqualToTheDefaultCountsAsNone)
{
    save_before({ { "main", WindowRecord {} } });
    EXPECT_EQ(run(), 0);
    // No request for decorations, position or size: the window keeps what it was built with, and
    // the record is then filled from the window itself, 1200 x 800 at 0, 0.
    EXPECT_THAT(changes(), ElementsAre(Request { "show", "main", "" }, Request { "set_focus", "main", "" }));
    EXPECT_EQ(saved().at("main"), (WindowRecord { 1200, 800, 0, 0, 0, 0, false, true, true, false }));
}

TEST_F(WindowStateTest, AFileThatDoesNotQualifyCountsAsEmptyAndIsReplacedAtTheEnd)
{
    // Valid JSON, but an array at the top where an object from labels to records is expected. The
    // width of 1000 inside it must not be picked up; the file ends up with the 1200 the window was
    // built with.
    save_before("[{\"width\": 1000}]");
    EXPECT_EQ(run(), 0);
    EXPECT_THAT(changes(), ElementsAre(Request { "show", "main", "" }, Request { "set_focus", "main", "" }));
    EXPECT_EQ(saved().at("main").width, 1200u);
}

TEST_F(WindowStateTest, AFailedRequestEndsTheApplyingButTheWindowIsStillShown)
{
    save_before({ { "main", WindowRecord { 1000, 700, 0, 25, 300, 200, true, true, true, false } } });
    // A request that fails is still recorded by the backend. That is why set_inner_size appears in
    // the sequence, while maximize and set_fullscreen, which would follow it, do not.
    backend->fail_request("set_inner_size", "no");
    EXPECT_EQ(run(), 0);
    EXPECT_THAT(changes(), ElementsAre(Request { "set_decorations", "main", "true" }, Request { "set_outer_position", "main", "300,200" },
                               Request { "set_inner_size", "main", "1000x700" }, Request { "show", "main", "" }, Request { "set_focus", "main", "" }));
}

TEST_F(WindowStateTest, AFailedRequestStillShowsAWindowSavedHidden)
{
    auto record = saved_record(40, 50, 1000, 700);
    record.visible = false;
    save_before({ { "main", record } });
    // The first request of the sequence fails, so nothing else of the record is applied, and
    // showing the window cannot depend on how far the applying got.
    backend->fail_request("set_decorations", "no");
    EXPECT_EQ(run(), 0);
    EXPECT_THAT(changes(),
        ElementsAre(Request { "set_decorations", "main", "true" }, Request { "show", "main", "" }, Request { "set_focus", "main", "" }));
}

// Without a file the record is made while the window is still hidden, at
// 0, 0; the window manager places it only once it is shown, and that move
// comes while the restore lock is held.
struct PlacementCase {
    std::string name;
    bool maximize;
    WindowRecord written;
    // GoogleTest finds this function by argument-dependent lookup and prints the case's name in
    // its messages instead of the bytes of the object.
    friend void PrintTo(PlacementCase const& c, std::ostream* out) { *out << c.name; }
};

class PlacementTest : public WindowStateTest, public testing::WithParamInterface<PlacementCase> { };

TEST_P(PlacementTest, AFirstStartRecordsWhereTheWindowManagerPlacedTheWindow)
{
    auto const& c = GetParam();
    // Has to be set before run(), because the backend uses it when the window is shown.
    backend->set_placement(PhysicalPosition { 250, 150 });
    EXPECT_EQ(run([&](AppHandle const& app) {
        if (c.maximize)
            (void)app.get_window("main")->maximize();
    }),
        0);
    // When the window is left alone, 250, 150 becomes its position and the previous place stays 0,
    // 0, so the placement is not treated as a move away from 0, 0. When it is maximized
    // afterwards, the move to the corner shifts 250, 150 into the previous place.
    EXPECT_EQ(saved().at("main"), c.written) << test::read_file(file);
}

// The last argument names the tests. GoogleTest accepts just letters, digits and underscores there
// and wants the names to be unique, so the names of the cases must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, PlacementTest,
    testing::Values(PlacementCase { "LeftWhereItWasPlaced", false, WindowRecord { 1200, 800, 250, 150, 0, 0, false, true, true, false } },
        // Un-maximized after the next start, it goes back there, not to
        // the screen's corner.
        PlacementCase { "MaximizedAfterwards", true, WindowRecord { 1200, 800, 0, 0, 250, 150, true, true, true, false } }),
    [](auto const& param_info) { return param_info.param.name; });

TEST_F(WindowStateTest, AFullScreenWindowKeepsTheSizeFromBeforeFullScreen)
{
    // The order matters: 1000 x 700 is reported while the window is still an ordinary one and is
    // recorded; 1920 x 1080 comes after the switch to full screen and must not replace it.
    EXPECT_EQ(run([&](AppHandle const& app) {
        backend->resize_window("main", { 1000, 700 });
        (void)app.get_window("main")->set_fullscreen(true);
        // The window manager's answer: the monitor's size.
        backend->resize_window("main", { 1920, 1080 });
    }),
        0);
    auto record = saved().at("main");
    EXPECT_EQ(record.width, 1000u) << test::read_file(file);
    EXPECT_EQ(record.height, 700u);
    EXPECT_TRUE(record.fullscreen);

    // The next start gives the window that size before full screen.
    backend = std::make_shared<memory::MemoryBackend>();
    EXPECT_EQ(run(), 0);
    EXPECT_THAT(backend->requests_named("set_inner_size"), ElementsAre(Request { "set_inner_size", "main", "1000x700" }));
    EXPECT_THAT(backend->requests_named("set_fullscreen"), ElementsAre(Request { "set_fullscreen", "main", "true" }));
}

// A FIFO at the file's place: opened for reading it would wait for a
// writer forever, before any window appears; at the end it stays as it is.
TEST_F(WindowStateTest, AFifoAtTheFilesPlaceHoldsNoRecordsAndIsNotReplaced)
{
    // mkfifo does not create missing directories, and the helper that normally does so would also
    // put a regular file at this place.
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(), 0);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_THAT(changes(), ElementsAre(Request { "show", "main", "" }, Request { "set_focus", "main", "" }));
    // symlink_status looks at the path itself without following a link, so a link put in the
    // FIFO's place would not pass.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));
    // The complete text is compared: reading adds no message of its own, and the failed save is
    // reported once. The status 0 above shows that it does not change how the program ends.
    EXPECT_EQ(said, "could not save the window state: " + file.string() + " is not a regular file\n");
}

TEST_F(WindowStateTest, SizesArePhysicalPixels)
{
    // The attributes are in logical pixels: at a factor of 2, 1200 x 800 become 2400 x 1600, and
    // that is what the file holds.
    backend->set_scale_factor(2);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(saved().at("main").width, 2400u);
    EXPECT_EQ(saved().at("main").height, 1600u);
}

TEST_F(WindowStateTest, WithoutTheVisibleKindTheShellShowsTheWindow)
{
    // The mask keeps the six lowest bits except the one for visibility, so every other kind in
    // that range is still restored and saved.
    options.kinds = 0x3f & ~static_cast<std::uint8_t>(StateKind::Visible);
    auto record = saved_record(40, 50, 1000, 700);
    record.visible = false;
    save_before({ { "main", record } });
    EXPECT_EQ(run(), 0);
    auto done = changes();
    ASSERT_FALSE(done.empty());
    // Just the last request is checked here, since the earlier ones belong to the other kinds. The
    // missing set_focus tells who showed the window: the component asks for the focus after
    // showing, the shell does not.
    EXPECT_EQ(done.back(), (Request { "show", "main", "" }));
    EXPECT_TRUE(backend->requests_named("set_focus").empty());
    EXPECT_FALSE(saved().at("main").visible) << "the visible kind is left alone";
}

// The rule for the position: a corner of the saved rectangle on a display.
struct PositionCase {
    std::string name;
    std::vector<Monitor> monitors;
    WindowRecord record;
    // Whether a request for the position is expected at all. The size is asked for in either case.
    bool restored;
    friend void PrintTo(PositionCase const& c, std::ostream* out) { *out << c.name; }
};

class PositionTest : public WindowStateTest, public testing::WithParamInterface<PositionCase> { };

TEST_P(PositionTest, IsRestoredOnlyWhenACornerIsOnADisplayAndTheSizeAlways)
{
    auto const& c = GetParam();
    backend->set_monitors(c.monitors);
    save_before({ { "main", c.record } });
    EXPECT_EQ(run(), 0);
    // The message in the second branch reads the first element, which is fine there: it is
    // evaluated just when the expectation fails, and then the list is not empty.
    auto moves = backend->requests_named("set_outer_position");
    if (c.restored)
        EXPECT_THAT(moves, ElementsAre(Request { "set_outer_position", "main", std::to_string(c.record.x) + "," + std::to_string(c.record.y) }));
    else
        EXPECT_TRUE(moves.empty()) << moves.front().argument;
    // No larger than a display (all of them here are 1920 x 1080).
    auto width = c.monitors.empty() ? c.record.width : std::min(c.record.width, 1920u);
    auto height = c.monitors.empty() ? c.record.height : std::min(c.record.height, 1080u);
    // The size asked for is clamped per side: a saved 2147483748 x 10 becomes "1920x10". Without
    // any display there is nothing to clamp to, and the saved size is asked for as it is.
    auto size = std::to_string(width) + "x" + std::to_string(height);
    EXPECT_THAT(backend->requests_named("set_inner_size"), ElementsAre(Request { "set_inner_size", "main", size }));
    EXPECT_EQ(backend->requests_named("show").size(), 1u);
}

Monitor display(std::int32_t x, std::int32_t y, std::uint32_t width = 1920, std::uint32_t height = 1080)
{
    // The last member, the work area, is left empty. The size cases built with this helper expect
    // the whole monitor to be used then, for example 1600 x 1000.
    return Monitor { { x, y }, { width, height }, 1.0, {} };
}

// A display with a panel of `panel` pixels along its top.
Monitor display_with_panel(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height, std::uint32_t panel)
{
    // The work area starts below the panel and is shorter by its height: 1600 x 1000 with a panel
    // of 30 gives 1600 x 970 at 0, 30. The panel must not be taller than the display, because the
    // subtraction is unsigned and would wrap around.
    return Monitor { { x, y }, { width, height }, 1.0, { { x, y + std::int32_t(panel) }, { width, height - panel } } };
}

// The corners follow from position plus size. At -900, -600 with 1000 x 700 the bottom right
// corner is 100, 100 and on the display; at -1000, -700 it is 0, 0, which still counts. A window
// at 1920, 1080 starts just past the last pixel, 1919, 1079. In the last case -2147483648 +
// 2147483748 is 100, which comes out right only if the sum is made in more than 32 bits, as the
// width does not fit a signed 32-bit number.
INSTANTIATE_TEST_SUITE_P(Cases, PositionTest,
    testing::Values(
        PositionCase { "AllCornersOffEveryDisplay", { display(0, 0) }, saved_record(5000, 5000, 1000, 700), false },
        PositionCase { "OnTheDisplay", { display(0, 0) }, saved_record(40, 50, 1000, 700), true },
        PositionCase { "OnlyTheTopLeftCornerOnTheDisplay", { display(0, 0) }, saved_record(1900, 1070, 1000, 700), true },
        PositionCase { "OnlyTheBottomRightCornerOnTheDisplay", { display(0, 0) }, saved_record(-900, -600, 1000, 700), true },
        PositionCase { "OnlyTheTopRightCornerOnTheDisplay", { display(0, 0) }, saved_record(-900, 100, 1000, 700), true },
        PositionCase { "ADisplayHoldsItsLeftAndTopEdges", { display(0, 0) }, saved_record(-1000, -700, 1000, 700), true },
        PositionCase { "ButNotItsRightAndBottomEdges", { display(0, 0) }, saved_record(1920, 1080, 1000, 700), false },
        PositionCase { "OnTheSecondDisplay", { display(0, 0), display(1920, 0) }, saved_record(2000, 100, 1000, 700), true },
        PositionCase { "OnADisplayThatIsGone", { display(0, 0) }, saved_record(2000, 100, 1000, 700), false },
        PositionCase { "NoDisplays", {}, saved_record(40, 50, 1000, 700), false },
        PositionCase { "AtTheEndsOfTheRanges", { display(0, 0) }, saved_record(INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX), false },
        PositionCase { "FarLeftAndWiderThan32Bits", { display(0, 0) }, saved_record(INT32_MIN, 10, 2147483748u, 10), true }),
    [](auto const& param_info) { return param_info.param.name; });

// The saved size is given no larger than the work area of the monitor the
// window lands on; the window's minimum size (900 x 600) still holds.
struct SizeCase {
    std::string name;
    std::vector<Monitor> monitors;
    WindowRecord record;
    // The argument of the size request, thus the size after clamping but before the window applies
    // its own minimum.
    std::string asked;
    // The size in the file after the run. It can differ from the one asked for when the window is
    // maximized or does not accept so small a size.
    PhysicalSize written;
    friend void PrintTo(SizeCase const& c, std::ostream* out) { *out << c.name; }
};

class SizeTest : public WindowStateTest, public testing::WithParamInterface<SizeCase> { };

TEST_P(SizeTest, IsClampedToTheWorkAreaOfTheMonitorTheWindowLandsOn)
{
    auto const& c = GetParam();
    backend->set_monitors(c.monitors);
    save_before({ { "main", c.record } });
    EXPECT_EQ(run(), 0);
    EXPECT_THAT(backend->requests_named("set_inner_size"), ElementsAre(Request { "set_inner_size", "main", c.asked }));
    auto written = saved().at("main");
    EXPECT_EQ((PhysicalSize { written.width, written.height }), c.written) << test::read_file(file);
}

// The second monitor, 1280 x 800 with a panel of 40, leaves 1280 x 760. A record at 5000, 5000
// lies on no monitor, so the limit is that of the monitor where the system puts the window. The
// maximized window is asked to be 1280 x 800, but its saved 4000 x 3000 stays in the file. On the
// 800 x 500 screen the window is asked to be that small, stays at its minimum of 900 x 600, and
// that is written.
INSTANTIATE_TEST_SUITE_P(Cases, SizeTest,
    testing::Values(SizeCase { "ThatFits", { display_with_panel(0, 0, 1600, 1000, 30) }, saved_record(40, 50, 1000, 700), "1000x700", { 1000, 700 } },
        SizeCase { "AtTheEndsOfTheRange", { display_with_panel(0, 0, 1600, 1000, 30) }, saved_record(0, 0, UINT32_MAX, UINT32_MAX), "1600x970",
            { 1600, 970 } },
        SizeCase { "FromALargerDisplay", { display(0, 0, 1600, 1000) }, saved_record(100, 100, 2400, 1500), "1600x1000", { 1600, 1000 } },
        SizeCase { "OnTheSecondMonitor", { display(0, 0, 3840, 2160), display_with_panel(3840, 0, 1280, 800, 40) },
            saved_record(3900, 10, 3000, 2000), "1280x760", { 1280, 760 } },
        SizeCase { "WhereTheSystemPlacesAWindowFromAMonitorThatIsGone", { display(0, 0, 1280, 1024) }, saved_record(5000, 5000, 3000, 2000),
            "1280x1024", { 1280, 1024 } },
        SizeCase { "MaximizedOnTheSecondMonitor", { display(0, 0, 3840, 2160), display(3840, 0, 1280, 800) },
            WindowRecord { 4000, 3000, 3840, 0, 3900, 100, true, true, true, false }, "1280x800", { 4000, 3000 } },
        SizeCase { "NotBelowTheWindowsMinimumOnASmallScreen", { display(0, 0, 800, 500) }, saved_record(0, 0, 1000, 700), "800x500",
            { 900, 600 } }),
    [](auto const& param_info) { return param_info.param.name; });

// SIGTERM and SIGINT end the program through the ordinary exit path.
class SignalTest : public WindowStateTest, public testing::WithParamInterface<int> { };

TEST_P(SignalTest, EndsTheProgramWithZeroAndTheStateIsWritten)
{
    int signal = GetParam();
    EXPECT_EQ(run(
                  [&](AppHandle const&) {
                      backend->move_window("main", { 100, 50 });
                      // raise() returns once a handler has run, so the closure finishes normally.
                      // As run() is told not to post an exit, the signal alone has to end the
                      // loop; if it were ignored, the test would hang.
                      std::raise(signal);
                  },
                  false),
        0);
    EXPECT_EQ(saved().at("main").x, 100);
    // The handler is gone with the loop.
    struct sigaction now {};
    // With a null pointer for the new action, sigaction just reports the current one. The default
    // must be back, so that a later signal ends the test program as usual and does not reach a
    // handler whose loop is gone.
    ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, testing::Values(SIGTERM, SIGINT),
    [](auto const& param_info) { return param_info.param == SIGTERM ? std::string("SIGTERM") : std::string("SIGINT"); });

// A save that cannot finish: in a child process with a mount namespace of
// its own, where a small file system can be full or read-only.
enum class Interruption {
    ReadOnlyDirectory,
    FullDisk,
    // Works through the mode bits of an ordinary directory, so it needs no mount, but it cannot be
    // tested as root.
    DirectoryWithoutWritePermission,
};

struct InterruptionCase {
    std::string name;
    Interruption interruption;
    friend void PrintTo(InterruptionCase const& c, std::ostream* out) { *out << c.name; }
};

class InterruptedSaveTest : public WindowStateTest, public testing::WithParamInterface<InterruptionCase> { };

// The child's exit status for "this system does not let me set the scene". It must differ from 0
// for success and from 1 for a failed check, since the parent turns it into a skipped test.
constexpr int unavailable = 77;

bool write_text(char const* path, std::string const& text)
{
    // Opened without O_CREAT, because the targets are existing files under /proc. The text goes
    // out in a single write, as the kernel wants an id map in one piece; a short write counts as a
    // failure.
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// In the child: a mount namespace of its own (in a user namespace of its
// own where the test does not run as root).
bool enter_own_mount_namespace()
{
    // Both ids are read before unshare. In a new user namespace without a map, the process would
    // see the overflow ids instead of its own.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    // Root needs no user namespace. Making the whole tree private keeps the mounts made later from
    // spreading to the mount namespace of the parent.
    if (uid == 0)
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    // An unprivileged process may write gid_map only after setgroups has been denied, so this
    // comes first. Its result is not looked at here; a refusal that matters makes the gid_map
    // write below fail.
    write_text("/proc/self/setgroups", "deny");
    // A line of the map is the id inside, the id outside and the length of the range: "1000 1000
    // 1" maps the user 1000 to itself, so files keep the owner they appear to have. The mount
    // comes last and is tried just when both maps are in place.
    return write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")
        && write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")
        && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

TEST_P(InterruptedSaveTest, LeavesTheOldFileWholeAndTheProgramEndsAsUsual)
{
    auto const& c = GetParam();
    bool as_root = geteuid() == 0;
    if (c.interruption == Interruption::DirectoryWithoutWritePermission && as_root)
        GTEST_SKIP() << "permissions do not stop root; the read-only case stands in";
    std::string const old_text = serialize_window_state({ { "main", saved_record(40, 50, 1000, 700) } });

    // Text still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    // Leaving the old namespaces affects the whole process, so it is done in a child. Its mounts
    // disappear together with it, and the tests that follow are not touched.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An assertion failing in the child would not reach the parent's results, so the child
        // reports through stderr and its exit status. _Exit skips exit handlers and destructors,
        // which belong to the parent; stderr is flushed by hand for the same reason.
        auto fail = [](std::string const& why) {
            std::fprintf(stderr, "%s\n", why.c_str());
            std::fflush(stderr);
            std::_Exit(1);
        };
        if (c.interruption != Interruption::DirectoryWithoutWritePermission) {
            if (!enter_own_mount_namespace())
                std::_Exit(unavailable);
            // The directory has to exist to serve as the mount point.
            fs::create_directories(config);
            // A file system of 64 KiB for the configuration.
            if (::mount("tmpfs", config.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
                std::_Exit(unavailable);
        }
        // Placed between the two steps on purpose: after the mount, which would hide a file
        // written earlier, and before the obstruction, which would prevent writing it.
        save_before(old_text);
        switch (c.interruption) {
        case Interruption::ReadOnlyDirectory:
            // Changes the mounted file system in place, so the file just written stays readable.
            if (::mount(nullptr, config.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                fail("cannot make the file system read-only");
            break;
        case Interruption::FullDisk: {
            // Fills the 64 KiB in blocks of 4096 bytes until write reports an error, which it also
            // does at once if the filler could not be opened. The old state file already has its
            // space and remains whole.
            int filler = ::open((config / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            std::string block(4096, 'x');
            while (::write(filler, block.data(), block.size()) > 0) {
            }
            ::close(filler);
            break;
        }
        // Mode 0500 allows listing and entering the directory but not adding, renaming or removing
        // entries. The file keeps its own mode, so a save that wrote straight into it would
        // succeed, and the comparison of the text below would notice.
        case Interruption::DirectoryWithoutWritePermission:
            ::chmod(file.parent_path().c_str(), 0500);
            break;
        }
        // The window moves, so the file would change.
        int status = run([&](AppHandle const&) { backend->move_window("main", { 60, 70 }); });
        ::chmod(file.parent_path().c_str(), 0700);
        // A failed save must not change the exit status.
        if (status != 0)
            fail("the program ended with " + std::to_string(status));
        if (test::read_file(file) != old_text)
            fail("the old file changed: \"" + test::read_file(file) + "\"");
        // A save that first writes to another name in this directory could leave that file behind.
        // The filler lies one level higher, in the configuration directory, and is not listed
        // here.
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(file.parent_path()))
            names.push_back(entry.path().filename().string());
        if (names.size() != 1 || names.front() != ".window-state.json")
            fail("a file was left beside it");
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended by itself, so a child killed by a
    // signal fails here first.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == unavailable)
        GTEST_SKIP() << "no mount namespace of its own here (unshare and mount are refused)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's message above";
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptedSaveTest,
    testing::Values(InterruptionCase { "ReadOnlyDirectory", Interruption::ReadOnlyDirectory }, InterruptionCase { "FullDisk", Interruption::FullDisk },
        InterruptionCase { "DirectoryWithoutWritePermission", Interruption::DirectoryWithoutWritePermission }),
    [](auto const& param_info) { return param_info.param.name; });

// Without the window-state component (or any plug-in that shows windows),
// the shell shows a new window itself, after the window-created hooks.
class VisibilityProbe final : public Plugin {
public:
    static constexpr std::string_view plugin_name = "visibility-probe";
    explicit VisibilityProbe(std::optional<bool>& visible_in_hook)
        : m_visible_in_hook(visible_in_hook)
    {
    }
    std::string_view name() const override { return plugin_name; }
    Result<void> initialize(AppHandle const&, nlohmann::json const&) override { return {}; }
    // Asks the window while the hook is running; looking later would just find the state after the
    // shell has shown it.
    void on_window_created(AppHandle const&, Window const& window) override { m_visible_in_hook = window.is_visible().value(); }

private:
    std::optional<bool>& m_visible_in_hook;
};

TEST(ShellVisibilityTest, ANewWindowIsHiddenWhileTheHooksRunAndShownAfterThem)
{
    auto backend = std::make_shared<memory::MemoryBackend>();
    char argument0[16] = "vostrel-test";
    char* argv[2] = { argument0, nullptr };
    Builder builder(1, argv);
    builder.backend(backend);
    // Stays empty if the hook is not called. An empty optional does not equal false, so the check
    // at the end also proves that the hook ran.
    std::optional<bool> visible_in_hook;
    builder.plugin(std::make_unique<VisibilityProbe>(visible_in_hook));
    std::optional<bool> visible_after;
    builder.setup([&](AppHandle const& app) -> Result<void> {
        WindowAttributes attributes;
        attributes.label = "w";
        auto window = app.create_window(attributes);
        // Read directly after create_window has returned and before the loop handles anything
        // more, so the window must already be shown by then. A window that could not be created
        // counts as not visible and fails the check.
        visible_after = window ? window->is_visible().value() : false;
        // Called while still in the setup step; the run is expected to end with this status
        // without anything being posted.
        app.exit(0);
        return {};
    });
    auto app = builder.build({});
    ASSERT_TRUE(app);
    EXPECT_EQ(app->run_and_return({}), 0);
    EXPECT_EQ(visible_in_hook, false);
    EXPECT_EQ(visible_after, true);
    // Exactly one request, so the window is not shown a second time.
    EXPECT_THAT(backend->requests_named("show"), ElementsAre(Request { "show", "w", "" }));
}

}
