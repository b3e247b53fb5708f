// The program's start-up on the in-memory backend: what `run` registers and
// in which order, the generated context, the setup step, the main window,
// and the fatal start-up errors (in child processes, since they end them).

#include "config/config.h"
#include "shell/memory/memory_backend.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/updater.h"
#include "src/lib/build_window.h"
#include "src/lib/generated_context.h"
#include "src/lib/pending_link.h"
#include "src/lib/run.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

using namespace vostrel;
using testing::ElementsAre;
using testing::Eq;
using testing::ExitedWithCode;

namespace {

struct ProgramTest : testing::Test {
    std::shared_ptr<shell::memory::MemoryBackend> backend = std::make_shared<shell::memory::MemoryBackend>();
    char argument0[16] = "vostrel-desktop";
    char* argv[2] = { argument0, nullptr };
    // The window-state file of each run goes here, not into the user's own
    // configuration.
    test::TempDir config_home { "vostrel-program-config-", test::config_home_base() };

    ProgramTest()
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        setenv("XDG_CONFIG_HOME", config_home.path().c_str(), 1);
    }

    RunOptions options()
    {
        auto options = default_run_options(1, argv);
        options.prepare_builder = [backend = backend](shell::Builder& builder) { builder.backend(backend); };
        options.at_exit = AtExit::ReturnStatus;
        // The update task has tests of its own (update_task_test); here it
        // would ask the product's server.
        EXPECT_TRUE(options.steps.start_update_check) << "the setup step starts the update task";
        options.steps.start_update_check = nullptr;
        return options;
    }

    // Closes every window once the loop is idle, so the program ends as a
    // user would end it.
    void close_main_window_later(shell::AppHandle const&)
    {
        backend->post([backend = backend] { backend->close_window("main"); });
    }
};

}

// The record's values that depend on one another.
TEST(ConfigRecord, TheTokenCarriesTheVersionAndUpdatesComeFromTheDefaultOrigin)
{
    EXPECT_EQ(config::user_agent_token, "VostrelDesktop/" + std::string(config::version));
    EXPECT_EQ(config::default_app_origin, "https://" + std::string(config::default_app_host));
    for (auto endpoint : config::update_endpoints)
        EXPECT_TRUE(endpoint.starts_with(std::string(config::default_app_origin) + "/")) << endpoint;
    EXPECT_EQ(config::update_public_key.size(), 152u);
}

// Local pages run with the shell's plainest page environment: no policy to
// rewrite them, no page-side API, no file access, no extra header.
TEST(ConfigRecord, LocalPagesGetNoPolicyNoPageApiNoFileAccessAndNoExtraHeaders)
{
    EXPECT_EQ(config::content_security_policy, nullptr);
    EXPECT_EQ(config::dev_content_security_policy, nullptr);
    EXPECT_EQ(config::skip_policy_rewrite, nullptr);
    EXPECT_EQ(config::isolation_page, nullptr);
    EXPECT_FALSE(config::page_api_global);
    EXPECT_FALSE(config::private_window_api);
    EXPECT_FALSE(config::freeze_page_prototypes);
    EXPECT_FALSE(config::file_protocol);
    EXPECT_TRUE(config::file_protocol_scope.empty());
    EXPECT_TRUE(config::capability_list.empty());
    EXPECT_FALSE(config::extra_response_headers);
    EXPECT_EQ(config::declared_window_count, 0u);
    EXPECT_FALSE(config::declared_tray);
}

TEST_F(ProgramTest, RegistersThePluginsInOrderAndPendingLinkEmpty)
{
    std::vector<std::string_view> names;
    std::optional<URL> parked;
    bool pending_registered = false;
    auto run_options = options();
    run_options.steps.build_main_window = [&](shell::AppHandle const& app) -> Result<void> {
        names = app.plugin_names();
        parked = app.state<PendingLink>().take();
        pending_registered = true;
        app.exit(0);
        return {};
    };
    EXPECT_EQ(run_with(std::move(run_options)), 0);
    EXPECT_THAT(names, ElementsAre("deep-link", "opener", "window-state", "dialog", "updater", "page-zoom"));
    EXPECT_TRUE(pending_registered);
    EXPECT_FALSE(parked) << "PendingLink starts empty";
}

TEST_F(ProgramTest, ThePluginsGetTheirSettingsFromTheGeneratedContext)
{
    auto run_options = options();
    run_options.steps.build_main_window = [&](shell::AppHandle const& app) -> Result<void> {
        auto const& package = app.package_info();
        EXPECT_EQ(package.name, "Vostrel");
        EXPECT_EQ(package.version, "0.1.0");
        EXPECT_EQ(package.version_major, 0u);
        EXPECT_EQ(package.version_minor, 1u);
        EXPECT_EQ(package.version_patch, 0u);
        EXPECT_EQ(package.package_name, "vostrel-desktop");
        EXPECT_EQ(app.context().config.identifier, "com.vostrel.desktop");
        EXPECT_EQ(app.default_window_icon().width, 32u);
        EXPECT_EQ(app.default_window_icon().rgba.size(), 4096u);
        auto* receiver = app.plugin<shell::plugins::DeepLink>();
        auto* updater_plugin = app.plugin<shell::plugins::Updater>();
        if (!receiver || !updater_plugin) {
            ADD_FAILURE() << "the deep-link receiver and the updater are registered";
            return {};
        }
        EXPECT_THAT(receiver->schemes(), ElementsAre("vostrel-desktop"));
        auto const& updater = updater_plugin->config();
        EXPECT_EQ(updater.endpoints.at(0).href(), "https://app.vostrel.com/downloads/desktop/latest.json");
        EXPECT_EQ(updater.public_key, config::update_public_key);
        EXPECT_EQ(updater.windows_install_mode, "passive");
        EXPECT_FALSE(updater.insecure_transport);
        // The signed-version switch is on: a signature must name the
        // release it was made for.
        EXPECT_TRUE(updater.require_signed_version);
        EXPECT_FALSE(updater.allow_downgrades);
        app.exit(0);
        return {};
    };
    EXPECT_EQ(run_with(std::move(run_options)), 0);
}

TEST_F(ProgramTest, OpensTheMainWindowOnTheLauncherPageAndEndsWhenItCloses)
{
    auto run_options = options();
    auto build = run_options.steps.build_main_window;
    run_options.steps.build_main_window = [&](shell::AppHandle const& app) {
        auto built = build(app);
        close_main_window_later(app);
        return built;
    };
    EXPECT_EQ(run_with(std::move(run_options)), 0);

    auto const* main = backend->attributes("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(std::get<shell::AssetPath>(main->content).path, "index.html");
    EXPECT_EQ(main->title, "Vostrel");
    EXPECT_EQ(main->inner_size, (shell::LogicalSize { 1200, 800 }));
    EXPECT_EQ(main->min_inner_size, (shell::LogicalSize { 900, 600 }));
    EXPECT_EQ(main->user_agent, "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) VostrelDesktop/0.1.0");
    // No shorter limit for the launcher's check in the program users run.
    EXPECT_THAT(main->main_frame_init_scripts, ElementsAre("window.__VOSTREL_APP_URL = \"" + std::string(config::app_url()) + "\";"));
    EXPECT_TRUE(main->on_load_failed) << "the offline notice for a failed page of the application";
    // The hooks are the navigation policy's (navigation_hooks_test.cpp has
    // the rest): the application's own pages stay.
    EXPECT_TRUE(main->on_navigation(URL::parse(std::string(config::app_url()) + "/dashboard").value()));
    // Only the application's own pages may show desktop notifications.
    ASSERT_EQ(main->notification_origins.size(), 1u);
    EXPECT_EQ(main->notification_origins[0].origin(), URL::parse(std::string(config::app_url())).value().origin());
    EXPECT_THAT(backend->requests_named("create_window"), ElementsAre(shell::memory::Request { "create_window", "main", "index.html" }));
    // Without saved state it opens as built, shown and focused; its state
    // is written at the end.
    EXPECT_THAT(backend->requests_for("main"), testing::IsSupersetOf({ shell::memory::Request { "show", "main", "" }, shell::memory::Request { "set_focus", "main", "" } }));
    EXPECT_TRUE(backend->requests_named("set_inner_size").empty());
    auto saved = test::read_file(config_home / "com.vostrel.desktop/.window-state.json");
    EXPECT_THAT(saved, testing::StartsWith("{\n  \"main\": {\n    \"width\": 1200,\n    \"height\": 800,"));
}

TEST_F(ProgramTest, TheLauncherPageIsServedThroughTheShell)
{
    auto run_options = options();
    run_options.steps.build_main_window = [&](shell::AppHandle const& app) -> Result<void> {
        auto page = backend->request_asset("/index.html");
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.content_type, "text/html");
        EXPECT_THAT(page.body, testing::HasSubstr("__VOSTREL_APP_URL"));
        app.exit(0);
        return {};
    };
    EXPECT_EQ(run_with(std::move(run_options)), 0);
}

TEST_F(ProgramTest, RunEndsTheProcessWithZeroWhenTheMainWindowCloses)
{
    auto run_options = options();
    run_options.at_exit = AtExit::EndProcess;
    auto build = run_options.steps.build_main_window;
    run_options.steps.build_main_window = [&, build](shell::AppHandle const& app) {
        auto built = build(app);
        close_main_window_later(app);
        return built;
    };
    EXPECT_EXIT(run_with(std::move(run_options)), ExitedWithCode(0), Eq(""));
}

TEST_F(ProgramTest, ExitStatusOfARequestedExit)
{
    auto run_options = options();
    run_options.at_exit = AtExit::EndProcess;
    run_options.steps.build_main_window = [](shell::AppHandle const& app) -> Result<void> {
        app.spawn([app] { app.exit(4); });
        return {};
    };
    EXPECT_EXIT(run_with(std::move(run_options)), ExitedWithCode(4), Eq(""));
}

// The setup step.

namespace {

struct SetupCase {
    std::string name;
    std::string failing; // the step that fails, or none
    std::vector<std::string> ran;
};

class SetupStepTest : public testing::TestWithParam<SetupCase> { };

}

TEST_P(SetupStepTest, RunsItsStepsInOrderAndStopsAtAFailure)
{
    auto const& c = GetParam();
    std::vector<std::string> ran;
    auto step = [&](std::string name) {
        return [&ran, name](shell::AppHandle const&) { ran.push_back(name); };
    };
    auto fallible = [&](std::string name) {
        return [&ran, &c, name](shell::AppHandle const&) -> Result<void> {
            ran.push_back(name);
            if (name == c.failing)
                return Error { ErrorKind::Shell, name + " failed" };
            return {};
        };
    };
    SetupSteps steps {
        step("deep-link handler"),
        fallible("menu bar"),
        fallible("tray"),
        fallible("main window"),
        step("launch links"),
        step("update check"),
    };
    std::optional<Result<void>> result;
    shell::Builder builder(0, nullptr);
    builder.backend(std::make_shared<shell::memory::MemoryBackend>());
    builder.setup([&](shell::AppHandle const& app) -> Result<void> {
        result = setup(app, steps);
        app.exit(0);
        return {};
    });
    auto app = builder.build({});
    ASSERT_TRUE(app);
    EXPECT_EQ(app->run_and_return({}), 0);
    EXPECT_EQ(ran, c.ran);
    ASSERT_TRUE(result);
    if (c.failing.empty()) {
        EXPECT_TRUE(*result);
    } else {
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error().message, c.failing + " failed");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupStepTest,
    testing::Values(
        SetupCase { "AllSucceed", "", { "deep-link handler", "menu bar", "tray", "main window", "launch links", "update check" } },
        SetupCase { "MenuBarFails", "menu bar", { "deep-link handler", "menu bar" } },
        SetupCase { "TrayFails", "tray", { "deep-link handler", "menu bar", "tray" } },
        SetupCase { "MainWindowFails", "main window", { "deep-link handler", "menu bar", "tray", "main window" } }),
    [](auto const& param_info) { return param_info.param.name; });

// Fatal start-up errors.

TEST_F(ProgramTest, AFailingGeneratedContextEndsWith101)
{
    auto run_options = options();
    run_options.make_context = []() -> Result<shell::Context> { return Error { ErrorKind::Config, "invalid version `0.1`" }; };
    EXPECT_EXIT(run_with(std::move(run_options)), ExitedWithCode(101),
        Eq("the generated context failed during creation: invalid version `0.1`\n"));
}

TEST_F(ProgramTest, TheGeneratedContextIsBuiltOnAThreadWithAnEightMebibyteStack)
{
    auto run_options = options();
    std::size_t stack_size = 0;
    bool on_other_thread = false;
    auto main_thread = pthread_self();
    run_options.make_context = [&]() -> Result<shell::Context> {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack_size);
        pthread_attr_destroy(&attributes);
        on_other_thread = !pthread_equal(main_thread, pthread_self());
        return generated_context();
    };
    run_options.steps.build_main_window = [](shell::AppHandle const& app) -> Result<void> {
        app.exit(0);
        return {};
    };
    EXPECT_EQ(run_with(std::move(run_options)), 0);
    EXPECT_TRUE(on_other_thread);
    EXPECT_EQ(stack_size, 8'388'608u);
}

TEST_F(ProgramTest, AContextWorkerThatCannotStartEndsWith101)
{
    auto run_options = options();
    EXPECT_EXIT(
        {
            // Leave too little address space for an 8 MiB stack.
            long pages = 0;
            std::ifstream("/proc/self/statm") >> pages;
            rlimit limit {};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 4 * 1024 * 1024;
            setrlimit(RLIMIT_AS, &limit);
            run_with(std::move(run_options));
        },
        ExitedWithCode(101), Eq("unable to create thread with 8MiB stack\n"));
}

TEST_F(ProgramTest, APluginThatFailsToInitialiseEndsWith101)
{
    auto run_options = options();
    run_options.make_context = []() -> Result<shell::Context> {
        auto context = generated_context();
        if (context)
            context->config.plugins["updater"]["endpoints"] = { "http://app.vostrel.com/downloads/desktop/latest.json" };
        return context;
    };
    EXPECT_EXIT(run_with(std::move(run_options)), ExitedWithCode(101),
        Eq("error while running Vostrel: The configured updater endpoint must use a secure protocol like `https`.\n"));
}

TEST_F(ProgramTest, AnEventLoopThatCannotBeCreatedEndsWith101)
{
    backend->fail_event_loop("cannot open display :99");
    EXPECT_EXIT(run_with(options()), ExitedWithCode(101), Eq("error while running Vostrel: cannot open display :99\n"));
}

TEST_F(ProgramTest, AWindowThatCannotBeCreatedEndsWith101)
{
    backend->fail_request("create_window", "WebKit could not start its web process");
    EXPECT_EXIT(run_with(options()), ExitedWithCode(101),
        Eq("Failed to setup app: error encountered during setup hook: WebKit could not start its web process\n"));
}

TEST_F(ProgramTest, AnInvalidBaseUrlEndsWith101BeforeAnyWindowExists)
{
    // Had build_window reached the shell, this failure would be the message.
    backend->fail_request("create_window", "a window was asked for");
    auto run_options = options();
    run_options.steps.build_main_window = [](shell::AppHandle const& app) { return build_window(app, "not a url"); };
    EXPECT_EXIT(run_with(std::move(run_options)), ExitedWithCode(101), Eq("VOSTREL_APP_URL is a URL\n"));
}

// The page global.

namespace {

struct LiteralCase {
    std::string name;
    std::string text;
    std::string literal;
};

class StringLiteralTest : public testing::TestWithParam<LiteralCase> { };

}

TEST_P(StringLiteralTest, EscapesWhatWouldEndOrBreakTheLiteral)
{
    EXPECT_EQ(javascript_string_literal(GetParam().text), GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringLiteralTest,
    testing::Values(
        LiteralCase { "Plain", "https://app.vostrel.com", R"("https://app.vostrel.com")" },
        LiteralCase { "Empty", "", R"("")" },
        LiteralCase { "Backslash", R"(a\b)", R"("a\\b")" },
        LiteralCase { "DoubleQuote", R"(a"b)", R"("a\"b")" },
        LiteralCase { "QuoteThenScript", R"(x";alert(1);")", R"("x\";alert(1);\"")" },
        LiteralCase { "SingleQuoteStays", "a'b", R"("a'b")" },
        LiteralCase { "LineFeed", "a\nb", R"("a\nb")" },
        LiteralCase { "CarriageReturn", "a\rb", R"("a\rb")" },
        LiteralCase { "Tab", "a\tb", R"("a\tb")" },
        LiteralCase { "Nul", std::string("a\0b", 3), R"("a\u0000b")" },
        LiteralCase { "Escape", "a\x1b" "b", R"("a\u001bb")" },
        LiteralCase { "UnitSeparator", "a\x1f" "b", R"("a\u001fb")" },
        LiteralCase { "Delete", "a\x7f" "b", R"("a\u007fb")" },
        LiteralCase { "LineSeparator", "a\u2028b", R"("a\u2028b")" },
        LiteralCase { "ParagraphSeparator", "a\u2029b", R"("a\u2029b")" },
        LiteralCase { "OtherNonAsciiStays", "https://bücher.example/€", "\"https://bücher.example/€\"" },
        LiteralCase { "ScriptEndTagStays", "</script>", R"("</script>")" }),
    [](auto const& param_info) { return param_info.param.name; });

namespace {

class PageGlobalTest : public ProgramTest, public testing::WithParamInterface<std::string> { };

}

TEST_P(PageGlobalTest, TheBaseUrlTextGoesIntoThePageGlobalUnchanged)
{
    auto app_url = GetParam();
    auto run_options = options();
    run_options.steps.build_main_window = [&](shell::AppHandle const& app) {
        auto built = build_window(app, app_url);
        close_main_window_later(app);
        return built;
    };
    EXPECT_EQ(run_with(std::move(run_options)), 0);
    auto const* main = backend->attributes("main");
    ASSERT_NE(main, nullptr);
    EXPECT_THAT(main->main_frame_init_scripts, ElementsAre("window.__VOSTREL_APP_URL = \"" + app_url + "\";"));
}

INSTANTIATE_TEST_SUITE_P(BaseUrls, PageGlobalTest,
    testing::Values("https://app.vostrel.com", "https://app.vostrel.com/", "https://example.com/some/path", "http://127.0.0.1:8123/base/",
        "https://APP.example.com"),
    [](auto const& param_info) {
        std::string name;
        for (char c : param_info.param)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

