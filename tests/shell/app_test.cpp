// The shell core on the in-memory backend: building, plug-ins, managed
// state, the event bus, threads, window handles and the ways out.

#include "shell/app.h"
#include "shell/memory/memory_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

using namespace vostrel;
using namespace vostrel::shell;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// A plug-in that writes what happens to it into a shared log.
class LogPlugin final : public Plugin {
public:
    LogPlugin(std::string name, std::vector<std::string>& log, std::optional<std::string> failure = {})
        : m_name(std::move(name))
        , m_log(log)
        , m_failure(std::move(failure))
    {
    }
    std::string_view name() const override { return m_name; }
    Result<void> initialize(AppHandle const&, nlohmann::json const& settings) override
    {
        m_log.push_back("init " + m_name + " " + settings.dump());
        if (m_failure)
            return Error { ErrorKind::Config, *m_failure };
        return {};
    }
    void on_window_created(AppHandle const&, Window const& window) override { m_log.push_back(m_name + " created " + window.label()); }
    void on_window_event(AppHandle const&, Window const& window, WindowEvent const& event) override
    {
        static char const* const names[] = { "moved", "resized", "close-requested", "destroyed" };
        m_log.push_back(m_name + " " + names[event.index()] + " " + window.label());
    }
    void on_exit(AppHandle const& app) override
    {
        m_log.push_back(m_name + " exit, main window " + (app.get_window("main") ? "exists" : "gone"));
    }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
    std::optional<std::string> m_failure;
};

struct Fixture : testing::Test {
    std::shared_ptr<memory::MemoryBackend> backend = std::make_shared<memory::MemoryBackend>();
    std::vector<std::string> log;
    char argument0[16] = "vostrel-test";
    char* argv[2] = { argument0, nullptr };
    Builder builder { 1, argv };

    Fixture() { builder.backend(backend); }

    App build(Context context = {})
    {
        auto app = builder.build(std::move(context));
        if (!app) {
            ADD_FAILURE() << app.error().message;
            std::abort();
        }
        return std::move(app).release_value();
    }
};

WindowAttributes window_attributes(std::string label)
{
    WindowAttributes attributes;
    attributes.label = std::move(label);
    attributes.title = "Title";
    attributes.inner_size = { 400, 300 };
    return attributes;
}

}

TEST_F(Fixture, PluginsAreInitialisedInRegistrationOrderWithTheirSettings)
{
    builder.plugin(std::make_unique<LogPlugin>("c", log))
        .plugin(std::make_unique<LogPlugin>("a", log))
        .plugin(std::make_unique<LogPlugin>("b", log));
    Context context;
    context.config.plugins["a"] = { { "x", 1 } };
    auto app = build(std::move(context));
    EXPECT_THAT(log, ElementsAre("init c null", "init a {\"x\":1}", "init b null"));
    EXPECT_THAT(app.handle().plugin_names(), ElementsAre("c", "a", "b"));
}

TEST_F(Fixture, TheFirstFailingPluginStopsTheBuildWithItsDescription)
{
    builder.plugin(std::make_unique<LogPlugin>("a", log))
        .plugin(std::make_unique<LogPlugin>("b", log, "b has bad settings"))
        .plugin(std::make_unique<LogPlugin>("c", log, "c has bad settings"));
    auto app = builder.build({});
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message, "b has bad settings");
    EXPECT_THAT(log, ElementsAre("init a null", "init b null"));
}

TEST_F(Fixture, AnEventLoopThatCannotBeCreatedFailsTheBuild)
{
    backend->fail_event_loop("cannot open display");
    builder.plugin(std::make_unique<LogPlugin>("a", log));
    auto app = builder.build({});
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message, "cannot open display");
    EXPECT_TRUE(log.empty()) << "no plug-in is initialised without an event loop";
}

TEST_F(Fixture, DuplicateRegistrationsFailTheBuild)
{
    builder.plugin(std::make_unique<LogPlugin>("a", log)).plugin(std::make_unique<LogPlugin>("a", log));
    auto app = builder.build({});
    ASSERT_FALSE(app);
    EXPECT_THAT(app.error().message, HasSubstr("`a` is registered twice"));
}

TEST_F(Fixture, ManagedStateIsFoundByType)
{
    builder.manage<int>(42).manage<std::string>("text");
    auto app = build();
    EXPECT_EQ(app.handle().state<int>(), 42);
    app.handle().state<std::string>() += "!";
    EXPECT_EQ(app.handle().state<std::string>(), "text!");
}

TEST_F(Fixture, SetupRunsOnceOnTheMainThreadBeforeAnyWindowExists)
{
    int runs = 0;
    std::thread::id setup_thread;
    builder.setup([&](AppHandle const& app) -> Result<void> {
        ++runs;
        setup_thread = std::this_thread::get_id();
        EXPECT_TRUE(app.is_main_thread());
        EXPECT_FALSE(app.get_window("main"));
        app.exit(0);
        return {};
    });
    auto app = build();
    EXPECT_EQ(runs, 0) << "setup waits for the loop";
    EXPECT_EQ(app.run_and_return({}), 0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(setup_thread, std::this_thread::get_id());
}

TEST_F(Fixture, EventsReachTheirHandlersOnTheMainThreadInOrder)
{
    std::vector<std::string> heard;
    builder.setup([&](AppHandle const& app) -> Result<void> {
        app.listen("test://one", [&, app](nlohmann::json const& payload) {
            EXPECT_TRUE(app.is_main_thread());
            heard.push_back("first " + payload.dump());
        });
        app.listen("test://one", [&](nlohmann::json const& payload) { heard.push_back("second " + payload.dump()); });
        app.listen("test://other", [&](nlohmann::json const&) { heard.push_back("other"); });
        // On the main thread the handlers run before emit returns.
        app.emit("test://one", nlohmann::json::array({ "a" }));
        EXPECT_EQ(heard.size(), 2u);
        app.spawn([app] {
            app.emit("test://one", { { "from", "worker" } });
            app.run_on_main_thread([app] { app.exit(0); });
        });
        return {};
    });
    auto app = build();
    EXPECT_EQ(app.run_and_return({}), 0);
    EXPECT_THAT(heard, ElementsAre("first [\"a\"]", "second [\"a\"]", "first {\"from\":\"worker\"}", "second {\"from\":\"worker\"}"));
}

TEST_F(Fixture, RunOnMainThreadFromAWorkerRunsOnTheLoopInOrder)
{
    std::vector<int> order;
    std::thread::id main_id = std::this_thread::get_id();
    std::atomic<bool> worker_was_off_main { false };
    builder.setup([&](AppHandle const& app) -> Result<void> {
        app.spawn([&, app] {
            worker_was_off_main = !app.is_main_thread() && std::this_thread::get_id() != main_id;
            for (int i = 0; i < 3; ++i) {
                app.run_on_main_thread([&, i] {
                    EXPECT_EQ(std::this_thread::get_id(), main_id);
                    order.push_back(i);
                });
            }
            app.run_on_main_thread([app] { app.exit(0); });
        });
        return {};
    });
    auto app = build();
    EXPECT_EQ(app.run_and_return({}), 0);
    EXPECT_TRUE(worker_was_off_main);
    EXPECT_THAT(order, ElementsAre(0, 1, 2));
}

TEST_F(Fixture, BlockingTasksDoNotHoldTheWorkers)
{
    // More blocking tasks than there are workers, all blocked at once: they
    // can only all be running if the blocking pool gives each a thread of
    // its own, and an ordinary task still gets a worker meanwhile.
    auto const count = std::thread::hardware_concurrency() * 2 + 2;
    std::mutex mutex;
    std::condition_variable changed;
    unsigned started = 0;
    bool released = false;
    bool all_ran_at_once = false;
    std::vector<std::future<void>> done;
    builder.setup([&](AppHandle const& app) -> Result<void> {
        for (unsigned i = 0; i < count; ++i) {
            done.push_back(app.spawn_blocking([&] {
                std::unique_lock lock(mutex);
                ++started;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
            }));
        }
        app.spawn([&, app] {
            {
                std::unique_lock lock(mutex);
                all_ran_at_once = changed.wait_for(lock, std::chrono::seconds(10), [&] { return started == count; });
                released = true;
            }
            changed.notify_all();
            for (auto& future : done)
                future.wait();
            app.exit(0);
        });
        return {};
    });
    auto app = build();
    EXPECT_EQ(app.run_and_return({}), 0);
    EXPECT_TRUE(all_ran_at_once) << started << " of " << count << " blocking tasks ran at once";
}

TEST_F(Fixture, WindowRequestsFromAWorkerHopToTheMainThread)
{
    builder.plugin(std::make_unique<LogPlugin>("p", log));
    builder.setup([&](AppHandle const& app) -> Result<void> {
        auto window = app.create_window(window_attributes("w"));
        EXPECT_TRUE(window);
        app.spawn([app] {
            auto found = app.get_window("w");
            ASSERT_TRUE(found);
            EXPECT_EQ(found->title().value(), "Title");
            EXPECT_TRUE(found->navigate(URL::parse("https://example.com/next").value()));
            EXPECT_EQ(found->current_url().value(), "https://example.com/next");
            EXPECT_FALSE(app.get_window("nope"));
            app.exit(0);
        });
        return {};
    });
    auto app = build();
    EXPECT_EQ(app.run_and_return({}), 0);
    EXPECT_THAT(backend->requests_for("w"),
        testing::Contains(memory::Request { "navigate", "w", "https://example.com/next" }));
    EXPECT_EQ(log[1], "p created w");
}

TEST_F(Fixture, CreatingAWindowIsValidatedAndBackendFailuresComeBack)
{
    builder.setup([&](AppHandle const& app) -> Result<void> {
        EXPECT_TRUE(app.create_window(window_attributes("w")));
        auto duplicate = app.create_window(window_attributes("w"));
        EXPECT_FALSE(duplicate);
        EXPECT_FALSE(app.create_window(window_attributes("")));
        backend->fail_request("create_window", "no webview today");
        auto failed = app.create_window(window_attributes("x"));
        EXPECT_FALSE(failed);
        if (!failed) {
            EXPECT_EQ(failed.error().message, "no webview today");
        }
        EXPECT_FALSE(app.get_window("x")) << "a window the backend could not create does not exist";
        app.exit(0);
        return {};
    });
    auto app = build();
    EXPECT_EQ(app.run_and_return({}), 0);
    // Without hooks of its own a window allows every load and no new window.
    auto const* attributes = backend->attributes("w");
    ASSERT_NE(attributes, nullptr);
    EXPECT_TRUE(attributes->on_navigation(URL::parse("https://example.com/").value()));
    EXPECT_EQ(attributes->on_new_window(URL::parse("https://example.com/").value(), {}), NewWindowResponse::Deny);
}

TEST_F(Fixture, ExitFromAWorkerEndsTheLoopWithItsStatusAfterThePluginsExitWork)
{
    builder.plugin(std::make_unique<LogPlugin>("p", log));
    builder.setup([&](AppHandle const& app) -> Result<void> {
        EXPECT_TRUE(app.create_window(window_attributes("main")));
        app.spawn([app] { app.exit(7); });
        return {};
    });
    auto app = build();
    EXPECT_EQ(app.run_and_return({}), 7);
    EXPECT_EQ(log.back(), "p exit, main window exists");
}

TEST_F(Fixture, ClosingTheLastWindowExitsWithZero)
{
    builder.plugin(std::make_unique<LogPlugin>("p", log));
    builder.setup([&](AppHandle const& app) -> Result<void> {
        EXPECT_TRUE(app.create_window(window_attributes("main")));
        EXPECT_TRUE(app.create_window(window_attributes("other")));
        backend->post([this, app] {
            backend->move_window("main", { 10, 20 });
            backend->close_window("other");
            EXPECT_TRUE(app.get_window("main")) << "one window is left, the program runs on";
            backend->post([this] { backend->close_window("main"); });
        });
        return {};
    });
    auto app = build();
    EXPECT_EQ(app.run_and_return({}), 0);
    EXPECT_THAT(log, ElementsAre("init p null", "p created main", "p created other", "p moved main", "p close-requested other",
                         "p destroyed other", "p close-requested main", "p destroyed main", "p exit, main window gone"));
}

TEST_F(Fixture, TheFirstExitRequestWins)
{
    builder.setup([&](AppHandle const& app) -> Result<void> {
        EXPECT_TRUE(app.create_window(window_attributes("main")));
        app.exit(3);
        backend->post([this] { backend->close_window("main"); });
        return {};
    });
    auto app = build();
    EXPECT_EQ(app.run_and_return({}), 3);
}

TEST_F(Fixture, AWindowRequestCaughtByTheEndOfTheLoopFailsInsteadOfWaiting)
{
    std::latch exit_requested(1);
    std::atomic<int> outcome { 0 }; // 1: failed, 2: answered
    builder.setup([&](AppHandle const& app) -> Result<void> {
        EXPECT_TRUE(app.create_window(window_attributes("main")));
        app.spawn([&, app] {
            exit_requested.wait();
            auto window = app.get_window("main");
            outcome = window && window->title() ? 2 : 1;
        });
        app.exit(0);
        return {};
    });
    auto app = build();
    EXPECT_EQ(app.run_and_return([&](AppHandle const&, RunEvent event) {
        if (event == RunEvent::ExitRequested) {
            exit_requested.count_down();
            // Let the worker queue its request before the loop ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }),
        0);
    // run_and_return has stopped the runtime, so the worker has finished.
    EXPECT_EQ(outcome.load(), 1);
}

using ShellDeathTest = Fixture;

TEST(FatalDeathTest, WritesTheMessageAndEndsWith101)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fatal("something is wrong: `here`"), testing::ExitedWithCode(101), testing::Eq("something is wrong: `here`\n"));
}

TEST_F(ShellDeathTest, SetupFailureEndsTheProgramWith101)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    builder.setup([](AppHandle const&) -> Result<void> { return Error { ErrorKind::Shell, "no tray today" }; });
    EXPECT_EXIT(build().run_and_return({}), testing::ExitedWithCode(101),
        testing::Eq("Failed to setup app: error encountered during setup hook: no tray today\n"));
}

TEST_F(ShellDeathTest, RunEndsTheProcessWithTheRequestedStatus)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    builder.plugin(std::make_unique<LogPlugin>("p", log));
    builder.setup([&](AppHandle const& app) -> Result<void> {
        app.spawn([app] { app.exit(5); });
        return {};
    });
    EXPECT_EXIT(
        {
            build().run([this](AppHandle const&, RunEvent event) {
                if (event == RunEvent::Exit)
                    std::fprintf(stderr, "%s; backend %s\n", log.back().c_str(), backend->requests().back().name.c_str());
            });
        },
        testing::ExitedWithCode(5), testing::Eq("p exit, main window gone; backend quit\n"));
}
