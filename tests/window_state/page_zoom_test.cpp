// The page zoom: its steps (shell/zoom.h), its file beside the window-state
// file, and the component on the in-memory backend: the saved level set on
// the new window, read back and written when the window closes or the
// program ends, and no file for a user who never zoomed.

#include "shell/app.h"
#include "shell/memory/memory_backend.h"
#include "shell/plugins/page_zoom.h"
#include "shell/plugins/window_state.h"
#include "shell/zoom.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vostrel;
using namespace vostrel::shell;
using namespace vostrel::shell::plugins;
namespace fs = std::filesystem;

namespace {

// Checks the page zoom from its plain functions up to whole runs of a program. The parameterised
// suites and the tests beside them call the step, clamp, parse and serialize functions directly.
// PageZoomTest points XDG_CONFIG_HOME at a temporary folder, builds an app with both plugins on
// the in-memory backend and runs it to its end; its tests then look at the file on disk and the
// zoom requests the backend recorded. The folder lives as long as the fixture, so two runs within
// one test act as two launches.
struct StepCase {
    std::string name;
    double from;
    ZoomDirection direction;
    double to;
    // GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
    // instead of the raw bytes of the struct.
    friend void PrintTo(StepCase const& c, std::ostream* out) { *out << c.name; }
};

class ZoomStepTest : public testing::TestWithParam<StepCase> { };

struct FileCase {
    std::string name;
    std::string text;
    // Empty means that the text must be refused.
    std::optional<double> level;
    friend void PrintTo(FileCase const& c, std::ostream* out) { *out << c.name; }
};

class PageZoomFileTest : public testing::TestWithParam<FileCase> { };

}

TEST_P(ZoomStepTest, GoesToTheNextStepAndStopsAtTheEnds)
{
    auto const& c = GetParam();
    EXPECT_DOUBLE_EQ(next_zoom_level(c.from, c.direction), c.to);
}

INSTANTIATE_TEST_SUITE_P(Steps, ZoomStepTest,
    testing::Values(StepCase { "InFromActualSize", 1.0, ZoomDirection::In, 1.1 }, StepCase { "OutFromActualSize", 1.0, ZoomDirection::Out, 0.9 },
        StepCase { "InFromBetweenSteps", 1.17, ZoomDirection::In, 1.25 }, StepCase { "OutFromBetweenSteps", 1.17, ZoomDirection::Out, 1.1 },
        StepCase { "InFromAStepReadBackSlightlyOff", 1.2499999, ZoomDirection::In, 1.5 },
        StepCase { "OutFromAStepReadBackSlightlyOff", 0.6700001, ZoomDirection::Out, 0.5 },
        StepCase { "InStopsAt300", 3.0, ZoomDirection::In, 3.0 }, StepCase { "OutStopsAt50", 0.5, ZoomDirection::Out, 0.5 },
        StepCase { "InFromBeyondTheTop", 7.0, ZoomDirection::In, 3.0 }, StepCase { "OutFromBelowTheBottom", 0.1, ZoomDirection::Out, 0.5 },
        StepCase { "InFromNotANumber", std::numeric_limits<double>::quiet_NaN(), ZoomDirection::In, 1.1 }),
    [](auto const& param_info) { return param_info.param.name; });

TEST(ZoomLevel, IsClampedTo50To300Percent)
{
    EXPECT_DOUBLE_EQ(clamp_zoom_level(0.2), 0.5);
    EXPECT_DOUBLE_EQ(clamp_zoom_level(4.0), 3.0);
    EXPECT_DOUBLE_EQ(clamp_zoom_level(1.75), 1.75);
    // Infinity is not pulled to the upper end like 4.0; it gives actual size.
    EXPECT_DOUBLE_EQ(clamp_zoom_level(std::numeric_limits<double>::infinity()), 1.0);
}

TEST_P(PageZoomFileTest, ReadsALevelFrom50To300PercentOrNone)
{
    auto const& c = GetParam();
    EXPECT_EQ(parse_page_zoom(c.text), c.level);
}

// An out-of-range level is refused here, not clamped: 3.01 gives no level, though clamp_zoom_level
// would turn 4.0 into 3.0. In the last row the bad byte sits in a member that would otherwise be
// ignored, and it still spoils the whole text.
INSTANTIATE_TEST_SUITE_P(Files, PageZoomFileTest,
    testing::Values(FileCase { "ALevel", R"({"zoom_level": 1.25})", 1.25 }, FileCase { "AnInteger", R"({"zoom_level": 2})", 2.0 },
        FileCase { "OtherMembersIgnored", R"({"zoom_level": 0.5, "later": true})", 0.5 }, FileCase { "TheTop", R"({"zoom_level": 3})", 3.0 },
        FileCase { "AboveTheTop", R"({"zoom_level": 3.01})", std::nullopt }, FileCase { "BelowTheBottom", R"({"zoom_level": 0.4})", std::nullopt },
        FileCase { "Negative", R"({"zoom_level": -1})", std::nullopt }, FileCase { "AString", R"({"zoom_level": "1.25"})", std::nullopt },
        FileCase { "Missing", R"({"level": 1.25})", std::nullopt }, FileCase { "NotAnObject", "[1.25]", std::nullopt },
        FileCase { "NotJson", "zoom_level=1.25", std::nullopt }, FileCase { "Empty", "", std::nullopt },
        FileCase { "CutShort", R"({"zoom_level": 1.2)", std::nullopt }, FileCase { "NotUtf8", "{\"zoom_level\": 1.5, \"x\": \"\xff\"}", std::nullopt }),
    [](auto const& param_info) { return param_info.param.name; });

TEST(PageZoomFile, IsWrittenAsItIsRead)
{
    EXPECT_EQ(serialize_page_zoom(1.25), R"({"zoom_level":1.25})");
    // 0.67 has no exact binary form, so this exact comparison shows that enough digits are written
    // to get the same double back.
    EXPECT_EQ(parse_page_zoom(serialize_page_zoom(0.67)), 0.67);
}

namespace {

struct PageZoomTest : testing::Test {
    // Must stay the first member: the paths below are initialised from it in order of declaration.
    test::TempDir home { "vostrel-page-zoom-" };
    fs::path config = home / "config";
    fs::path file = config / "com.vostrel.desktop/.zoom.json";
    fs::path window_state_file = config / "com.vostrel.desktop/.window-state.json";
    std::shared_ptr<memory::MemoryBackend> backend;
    char argument0[16] = "vostrel-test";
    char* argv[2] = { argument0, nullptr };

    // Runs after the member initialisers, so `config` is ready, and before any run, so that the
    // plugins look in the temporary folder and not in the user's own configuration.
    PageZoomTest() { setenv("XDG_CONFIG_HOME", config.c_str(), 1); }

    // A run with the window-state and page-zoom components and the window
    // "main"; `then` runs on the loop, and the program ends with 0 unless
    // `then` closed the window.
    void run(std::function<void(AppHandle const&)> then)
    {
        // A fresh backend for each run, so that zoom_requests() shows the requests of the latest
        // run and none from an earlier one.
        backend = std::make_shared<memory::MemoryBackend>();
        Builder builder(1, argv);
        builder.backend(backend);
        builder.plugin(std::make_unique<WindowState>());
        builder.plugin(std::make_unique<PageZoom>());
        builder.setup([&](AppHandle const& app) -> Result<void> {
            WindowAttributes attributes;
            attributes.label = "main";
            auto window = app.create_window(attributes);
            if (!window)
                return window.release_error();
            // Posted, so that `then` runs on the loop and not inside setup. The exit is posted
            // after `then` has returned. `app` is captured by value because the reference belongs
            // to the setup call, which is over by the time the task runs.
            backend->post([&, app] {
                then(app);
                backend->post([app] { app.exit(0); });
            });
            return {};
        });
        Context context;
        context.config.identifier = "com.vostrel.desktop";
        auto app = builder.build(std::move(context));
        // A failed ASSERT leaves run() alone; the calling test carries on with its own checks.
        ASSERT_TRUE(app) << app.error().message;
        EXPECT_EQ(app->run_and_return({}), 0);
    }

    std::vector<std::string> zoom_requests() const
    {
        std::vector<std::string> out;
        for (auto const& request : backend->requests_named("set_zoom_level"))
            out.push_back(request.argument);
        return out;
    }
};

}

TEST_F(PageZoomTest, ALevelSetIsKeptForTheNextLaunchBesideAnUnchangedWindowStateFile)
{
    run([](AppHandle const& app) { ASSERT_TRUE(app.get_window("main")->set_zoom_level(1.5)); });
    EXPECT_EQ(parse_page_zoom(test::read_file(file)), 1.5);
    // The window-state file keeps its own format: only its records.
    auto window_state = nlohmann::json::parse(test::read_file(window_state_file));
    EXPECT_THAT(window_state.items().begin().key(), "main");
    // One record and no zoom member in it: the level is kept in its own file and does not leak
    // into this one.
    EXPECT_EQ(window_state.size(), 1u);
    EXPECT_FALSE(window_state["main"].contains("zoom_level"));

    std::optional<double> at_start;
    run([&](AppHandle const& app) { at_start = app.get_window("main")->zoom_level().value(); });
    EXPECT_EQ(at_start, 1.5);
    // The second run sets no level itself, so this one request is the saved level being restored.
    // The backend records it as text with six decimals.
    EXPECT_THAT(zoom_requests(), testing::ElementsAre("1.500000"));
}

TEST_F(PageZoomTest, ClosingTheWindowSavesTheLevel)
{
    run([&](AppHandle const& app) {
        ASSERT_TRUE(app.get_window("main")->set_zoom_level(0.8));
        // The window goes before the posted exit runs, so the level has to be saved without a
        // window being left at the end.
        backend->close_window("main");
    });
    EXPECT_EQ(parse_page_zoom(test::read_file(file)), 0.8);
}

TEST_F(PageZoomTest, BackToActualSizeIsSavedToo)
{
    fs::create_directories(file.parent_path());
    test::write_file(file, R"({"zoom_level": 2})");
    run([](AppHandle const& app) { ASSERT_TRUE(app.get_window("main")->set_zoom_level(1.0)); });
    // Actual size must overwrite the 2, or the next launch would bring the old level back.
    EXPECT_EQ(parse_page_zoom(test::read_file(file)), 1.0);
}

TEST_F(PageZoomTest, NoFileForAUserWhoNeverZoomed)
{
    run([](AppHandle const&) { });
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(zoom_requests().empty()) << "100 % is the webview's own start";
}

TEST_F(PageZoomTest, AnUnfitFileMeansActualSizeAndIsLeftAloneUntilTheLevelChanges)
{
    fs::create_directories(file.parent_path());
    test::write_file(file, R"({"zoom_level": 9})");
    run([](AppHandle const&) { });
    EXPECT_TRUE(zoom_requests().empty());
    // The comparison is of the exact text. The space after the colon is one that
    // serialize_page_zoom does not write, so even a rewrite of the same value would show.
    EXPECT_EQ(test::read_file(file), R"({"zoom_level": 9})");
}

TEST_F(PageZoomTest, ALevelBeyondTheEndsIsSetAsTheNearerEnd)
{
    // The call succeeds for an excessive level; 12.0 is brought down to 3.0 instead of being
    // reported as an error.
    run([](AppHandle const& app) { ASSERT_TRUE(app.get_window("main")->set_zoom_level(12.0)); });
    EXPECT_EQ(parse_page_zoom(test::read_file(file)), 3.0);
}
