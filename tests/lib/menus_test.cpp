// The menu bar, the tray icon and `on_menu` on the in-memory backend: what
// the program builds in setup steps 2 and 3, what each command does (twice,
// once for each registration) and what a failure in building them does.

#include "config/config.h"
#include "shell/assets.h"
#include "shell/memory/memory_backend.h"
#include "src/lib/generated_context.h"
#include "src/lib/menus.h"
#include "src/lib/run.h"
#include "src/lib/tray.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace vostrel;
using shell::memory::Request;
using testing::ElementsAre;
using testing::Eq;
using testing::ExitedWithCode;

namespace {

struct MenusTest : testing::Test {
    std::shared_ptr<shell::memory::MemoryBackend> backend = std::make_shared<shell::memory::MemoryBackend>();
    char argument0[16] = "vostrel-desktop";
    char* argv[2] = { argument0, nullptr };
    // The window-state and zoom files of each run go here, not into the
    // user's own configuration (a zoom of one case would be the next one's
    // start).
    test::TempDir config_home { "vostrel-menus-config-", test::config_home_base() };

    MenusTest()
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        setenv("XDG_CONFIG_HOME", config_home.path().c_str(), 1);
    }

    RunOptions options()
    {
        auto options = default_run_options(1, argv);
        options.prepare_builder = [backend = backend](shell::Builder& builder) { builder.backend(backend); };
        options.at_exit = AtExit::ReturnStatus;
        // The update task has tests of its own; here it would write its line.
        options.steps.start_update_check = nullptr;
        return options;
    }

    // Runs the program's setup step; once the main window exists and the
    // loop is idle, `then` runs on the main thread, and the program is asked
    // to end with status 7 (a command that asked for an exit before wins).
    int run_program(std::function<void(shell::AppHandle const&)> then, RunOptions run_options)
    {
        auto build = run_options.steps.build_main_window;
        run_options.steps.build_main_window = [this, build, then](shell::AppHandle const& app) {
            auto built = build(app);
            backend->post([app, then] {
                then(app);
                app.exit(7);
            });
            return built;
        };
        return run_with(std::move(run_options));
    }
    int run_program(std::function<void(shell::AppHandle const&)> then) { return run_program(std::move(then), options()); }

    // The main window's requests from `from` on, as "name argument".
    std::vector<std::string> window_requests(std::size_t from) const
    {
        auto all = backend->requests_for("main");
        std::vector<std::string> out;
        for (std::size_t i = from; i < all.size(); ++i) {
            // Queries are not what a command does.
            if (all[i].name.starts_with("is_") || all[i].name == "current_url")
                continue;
            out.push_back(all[i].argument.empty() ? all[i].name : all[i].name + " " + all[i].argument);
        }
        return out;
    }
};

std::string dashboard() { return std::string(config::app_url()) + "/dashboard"; }
std::string new_entry() { return std::string(config::app_url()) + "/transactions?add=1"; }
std::string search() { return std::string(config::app_url()) + "/transactions?search=1"; }
std::string launcher_page() { return shell::asset_origin() + "/index.html"; }

}

TEST_F(MenusTest, TheMenuBarIsTheStandardMenuWithTheGoSubmenuLast)
{
    EXPECT_EQ(run_program([](shell::AppHandle const&) { }), 7);
    auto const& menu = backend->application_menu();
    ASSERT_TRUE(menu);
    auto standard = shell::view_of(*shell::standard_menu("Vostrel"));
    ASSERT_EQ(menu->entries.size(), standard.entries.size() + 1);
    for (std::size_t i = 0; i < standard.entries.size(); ++i)
        EXPECT_EQ(menu->entries[i], standard.entries[i]) << "the standard menu is kept whole: " << standard.entries[i].label;
    EXPECT_EQ(menu->entries[0].label, "Vostrel");

    auto const& go = menu->entries.back();
    EXPECT_EQ(go.kind, shell::MenuEntryView::Kind::Submenu);
    EXPECT_EQ(go.label, "Go");
    EXPECT_TRUE(go.enabled);
    std::vector<std::string> items;
    for (auto const& entry : go.children) {
        if (entry.kind == shell::MenuEntryView::Kind::Separator) {
            items.push_back("---");
            continue;
        }
        EXPECT_EQ(entry.kind, shell::MenuEntryView::Kind::Item);
        // Back and Forward are the shell's: a command reaches on_menu twice.
        EXPECT_EQ(entry.native.has_value(), entry.id.starts_with("shell.")) << entry.id;
        items.push_back(entry.id + " | " + entry.label + " | " + (entry.accelerator ? entry.accelerator->text() : "-") + " | "
            + (entry.enabled ? "enabled" : "disabled"));
    }
    EXPECT_THAT(items, ElementsAre("shell.back | Back | Alt+Left | enabled", "shell.forward | Forward | Alt+Right | enabled", "---",
                           "home | Home | Control+1 | enabled", "new_entry | New entry | Control+N | enabled",
                           "search | Search entries | Control+F | enabled", "---", "reload | Reload | Control+R | enabled"));
    // The standard menu the shell installed first was replaced once.
    EXPECT_EQ(backend->requests_named("set_application_menu").size(), 2u);
}

TEST_F(MenusTest, TheTrayIconAsDescribed)
{
    EXPECT_EQ(run_program([&](shell::AppHandle const&) {
        auto before = backend->requests().size();
        // The primary click opens the menu; no handler hears a click on
        // the icon itself, so a secondary click does nothing.
        EXPECT_TRUE(backend->click_tray_icon("tray"));
        EXPECT_TRUE(backend->click_tray_icon("tray", shell::TrayIconEvent::Button::Right));
        auto after = backend->requests();
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_EQ(after.back(), (Request { "open_tray_menu", "", "tray" }));
    }),
        7);
    auto const* tray = backend->tray_icon("tray");
    ASSERT_NE(tray, nullptr);
    auto icon = config::default_window_icon();
    shell::TrayIconView expected;
    expected.id = "tray";
    expected.tooltip = "Vostrel";
    expected.title = std::nullopt;
    expected.icon = shell::TrayImage { 32, 32, std::vector<std::uint8_t>(icon.begin(), icon.end()) };
    expected.icon_is_template = false;
    expected.menu = shell::view_of(*tray_menu());
    expected.menu_on_left_click = true;
    expected.visible = true;
    EXPECT_EQ(*tray, expected);

    std::vector<std::string> items;
    for (auto const& entry : tray->menu->entries) {
        if (entry.kind == shell::MenuEntryView::Kind::Separator) {
            items.push_back("---");
            continue;
        }
        EXPECT_TRUE(entry.enabled);
        EXPECT_FALSE(entry.accelerator);
        items.push_back(entry.id + " | " + entry.label);
    }
    EXPECT_THAT(items, ElementsAre("open | Open Vostrel", "new_entry | New entry", "---", "quit | Quit Vostrel"));
    EXPECT_THAT(backend->requests_named("create_tray_icon"), ElementsAre(Request { "create_tray_icon", "", "tray" }));
}

TEST_F(MenusTest, WithoutADefaultWindowIconTheTrayIconHasNoImage)
{
    auto run_options = options();
    run_options.make_context = []() -> Result<shell::Context> {
        auto context = generated_context();
        if (context)
            context->default_window_icon = {};
        return context;
    };
    EXPECT_EQ(run_program([](shell::AppHandle const&) { }, std::move(run_options)), 7);
    ASSERT_NE(backend->tray_icon("tray"), nullptr);
    EXPECT_FALSE(backend->tray_icon("tray")->icon);
}

// The command table, from every way in, with the end state after both runs.

namespace {

enum class Way {
    MenuBar,
    Shortcut,
    Tray,
};

struct CommandCase {
    std::string name;
    Way way;
    std::string what; // an item's identifier, or a shortcut
    std::vector<std::string> requests;
    std::string url_after;
    bool minimized_after;
    friend void PrintTo(CommandCase const& c, std::ostream* out) { *out << c.name; }
};

std::vector<std::string> twice(std::vector<std::string> once)
{
    auto both = once;
    both.insert(both.end(), once.begin(), once.end());
    return both;
}

std::vector<std::string> go_to_twice(std::string const& url)
{
    return twice({ "unminimize", "show", "set_focus", "navigate " + url });
}

class CommandTest : public MenusTest, public testing::WithParamInterface<CommandCase> { };

}

TEST_P(CommandTest, RunsTwiceAndLeavesTheSameEndState)
{
    auto const& c = GetParam();
    std::vector<std::string> requests;
    std::optional<std::string> url;
    std::optional<bool> minimized;
    EXPECT_EQ(run_program([&](shell::AppHandle const& app) {
        auto window = app.get_window("main");
        ASSERT_TRUE(window);
        backend->minimize_window("main");
        auto from = backend->requests_for("main").size();
        bool chosen = false;
        switch (c.way) {
        case Way::MenuBar:
            chosen = backend->click_menu_item(c.what);
            break;
        case Way::Shortcut:
            chosen = backend->press_accelerator(shell::Accelerator::parse(c.what).value());
            break;
        case Way::Tray:
            chosen = backend->click_tray_menu_item("tray", c.what);
            break;
        }
        ASSERT_TRUE(chosen) << c.what << " is not in the menu";
        requests = window_requests(from);
        url = window->current_url().value();
        minimized = window->is_minimized().value();
    }),
        7);
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(url, c.url_after);
    EXPECT_EQ(minimized, c.minimized_after);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandTest,
    testing::Values(
        CommandCase { "HomeFromTheMenuBar", Way::MenuBar, "home", go_to_twice(dashboard()), dashboard(), false },
        CommandCase { "Control1", Way::Shortcut, "Control+1", go_to_twice(dashboard()), dashboard(), false },
        CommandCase { "OpenVostrelFromTheTray", Way::Tray, "open", go_to_twice(dashboard()), dashboard(), false },
        CommandCase { "NewEntryFromTheMenuBar", Way::MenuBar, "new_entry", go_to_twice(new_entry()), new_entry(), false },
        CommandCase { "ControlN", Way::Shortcut, "CmdOrCtrl+N", go_to_twice(new_entry()), new_entry(), false },
        CommandCase { "NewEntryFromTheTray", Way::Tray, "new_entry", go_to_twice(new_entry()), new_entry(), false },
        CommandCase { "SearchFromTheMenuBar", Way::MenuBar, "search", go_to_twice(search()), search(), false },
        CommandCase { "ControlF", Way::Shortcut, "Control+F", go_to_twice(search()), search(), false },
        // The page is reloaded where it is: the window is not shown or
        // focused, and stays minimized.
        CommandCase { "ReloadFromTheMenuBar", Way::MenuBar, "reload", twice({ "reload" }), launcher_page(), true },
        CommandCase { "ControlR", Way::Shortcut, "Control+R", twice({ "reload" }), launcher_page(), true },
        // The standard menu's items never reach on_menu: their own work only.
        CommandCase { "StandardCopy", Way::MenuBar, "shell.copy", { "editing_command copy" }, launcher_page(), true },
        CommandCase { "ControlC", Way::Shortcut, "Control+C", { "editing_command copy" }, launcher_page(), true },
        // Back, Forward and the zoom are native too: one step, not two.
        CommandCase { "BackFromTheGoMenu", Way::MenuBar, "shell.back", { "go_back" }, launcher_page(), true },
        CommandCase { "AltLeft", Way::Shortcut, "Alt+Left", { "go_back" }, launcher_page(), true },
        CommandCase { "ForwardFromTheGoMenu", Way::MenuBar, "shell.forward", { "go_forward" }, launcher_page(), true },
        CommandCase { "AltRight", Way::Shortcut, "Alt+Right", { "go_forward" }, launcher_page(), true },
        CommandCase { "ZoomInFromTheViewMenu", Way::MenuBar, "shell.zoom_in", { "zoom_level", "set_zoom_level 1.100000" }, launcher_page(), true },
        CommandCase { "ControlPlus", Way::Shortcut, "Control+Plus", { "zoom_level", "set_zoom_level 1.100000" }, launcher_page(), true },
        CommandCase { "ControlMinus", Way::Shortcut, "Control+Minus", { "zoom_level", "set_zoom_level 0.900000" }, launcher_page(), true },
        CommandCase { "ActualSize", Way::Shortcut, "Control+0", { "zoom_level", "set_zoom_level 1.000000" }, launcher_page(), true }),
    [](auto const& param_info) { return param_info.param.name; });

TEST_F(MenusTest, UnknownIdentifiersDoNothingFromEitherRegistration)
{
    int handled = 0;
    EXPECT_EQ(run_program([&](shell::AppHandle const& app) {
        // Items the command table does not know, in both menus: identifiers
        // are whole, case-sensitive strings.
        for (auto const* id : { "Home", "HOME", "home ", "settings", "" })
            ASSERT_TRUE(app.menu()->append(shell::MenuItem::create(id, "Other")));
        app.on_menu_event([&](shell::AppHandle const&, shell::MenuEvent const&) { ++handled; });
        auto from = backend->requests_for("main").size();
        for (auto const* id : { "Home", "HOME", "home ", "settings", "" })
            EXPECT_TRUE(backend->click_menu_item(id)) << id;
        EXPECT_TRUE(window_requests(from).empty()) << testing::PrintToString(window_requests(from));
    }),
        7);
    EXPECT_EQ(handled, 5) << "the commands did reach the handlers";
}

TEST_F(MenusTest, QuitVostrelEndsWithStatus0)
{
    auto run_options = options();
    run_options.at_exit = AtExit::EndProcess;
    EXPECT_EXIT(run_program([&](shell::AppHandle const&) { EXPECT_TRUE(backend->click_tray_menu_item("tray", "quit")); }, std::move(run_options)),
        ExitedWithCode(0), Eq(""));
}

TEST_F(MenusTest, QuitIsAskedForTwiceAndTheShellExitsOnce)
{
    EXPECT_EQ(run_program([&](shell::AppHandle const&) { EXPECT_TRUE(backend->click_tray_menu_item("tray", "quit")); }), 0);
    EXPECT_EQ(backend->requests_named("quit").size(), 1u);
}

TEST_F(MenusTest, ReloadWithoutAMainWindowDoesNothing)
{
    auto run_options = options();
    run_options.steps.build_main_window = [&](shell::AppHandle const& app) -> Result<void> {
        backend->post([app, backend = backend] {
            EXPECT_TRUE(backend->click_menu_item("reload"));
            EXPECT_TRUE(backend->click_menu_item("home"));
            app.exit(7);
        });
        return {};
    };
    EXPECT_EQ(run_with(std::move(run_options)), 7);
    EXPECT_TRUE(backend->requests_for("main").empty());
}

TEST_F(MenusTest, ABaseUrlEndingInASlashGivesTwoSlashesBeforeThePath)
{
    auto run_options = options();
    run_options.steps.build_menu_bar = [](shell::AppHandle const& app) { return build_menu_bar(app, "http://127.0.0.1:8123/"); };
    run_options.steps.build_tray = [](shell::AppHandle const& app) { return build_tray(app, "http://127.0.0.1:8123/"); };
    std::vector<std::string> requests;
    EXPECT_EQ(run_program(
                  [&](shell::AppHandle const&) {
                      auto from = backend->requests_for("main").size();
                      EXPECT_TRUE(backend->click_menu_item("home"));
                      EXPECT_TRUE(backend->click_tray_menu_item("tray", "new_entry"));
                      requests = window_requests(from);
                  },
                  std::move(run_options)),
        7);
    std::vector<std::string> navigations;
    for (auto const& request : requests) {
        if (request.starts_with("navigate "))
            navigations.push_back(request.substr(9));
    }
    EXPECT_THAT(navigations, ElementsAre("http://127.0.0.1:8123//dashboard", "http://127.0.0.1:8123//dashboard",
                                 "http://127.0.0.1:8123//transactions?add=1", "http://127.0.0.1:8123//transactions?add=1"));
}

// A failure in building the menu bar or the tray ends the setup step.

namespace {

struct FailureCase {
    std::string name;
    std::string request; // the backend request that fails
    std::string message;
    bool menu_bar_built;
    friend void PrintTo(FailureCase const& c, std::ostream* out) { *out << c.name; }
};

class BuildFailureTest : public MenusTest, public testing::WithParamInterface<FailureCase> { };

}

TEST_P(BuildFailureTest, EndsTheSetupStepBeforeTheMainWindow)
{
    auto const& c = GetParam();
    // Armed in step 1, so that the shell's own standard menu goes in first.
    auto steps = default_setup_steps();
    steps.register_deep_link_handler = [&](shell::AppHandle const&) { backend->fail_request(c.request, c.message); };
    std::optional<Result<void>> result;
    shell::Builder builder(1, argv);
    builder.backend(backend);
    builder.setup([&](shell::AppHandle const& app) -> Result<void> {
        result = setup(app, steps);
        app.exit(0);
        return {};
    });
    auto context = generated_context();
    ASSERT_TRUE(context);
    auto app = builder.build(context.release_value());
    ASSERT_TRUE(app);
    EXPECT_EQ(app->run_and_return({}), 0);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().message, c.message);
    EXPECT_TRUE(backend->requests_named("create_window").empty()) << "no main window after the failure";
    if (!c.menu_bar_built) {
        EXPECT_TRUE(backend->requests_named("create_tray_icon").empty());
    }
    // What was built before the failure stays.
    ASSERT_TRUE(backend->application_menu());
    EXPECT_EQ(backend->application_menu()->find("go") != nullptr, c.menu_bar_built);
}

TEST_P(BuildFailureTest, EndsTheProgramWithStatus101)
{
    auto const& c = GetParam();
    auto run_options = options();
    run_options.steps.register_deep_link_handler = [&](shell::AppHandle const&) { backend->fail_request(c.request, c.message); };
    EXPECT_EXIT(run_with(std::move(run_options)), ExitedWithCode(101),
        Eq("Failed to setup app: error encountered during setup hook: " + c.message + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildFailureTest,
    testing::Values(FailureCase { "MenuBar", "set_application_menu", "the desktop took no menu", false },
        FailureCase { "Tray", "create_tray_icon", "the panel took no icon", true }),
    [](auto const& param_info) { return param_info.param.name; });
