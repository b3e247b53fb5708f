// The dialog facility: a message dialog shown on the main thread, its
// answer waited for on another; what it gives for each way a dialog ends,
// also when it cannot be shown or the program ends first.

#include "shell/app.h"
#include "shell/memory/memory_backend.h"
#include "shell/plugins/dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace vostrel;
using namespace vostrel::shell;
using namespace std::chrono_literals;

namespace {

MessageDialog question()
{
    return MessageDialog { "Title", "Body", MessageKind::Warning, "Yes", "No" };
}

struct AnswerCase {
    std::string name;
    DialogChoice choice;
    bool accepted;
    friend void PrintTo(AnswerCase const& c, std::ostream* out) { *out << c.name; }
};

class DialogAnswerTest : public testing::TestWithParam<AnswerCase> { };

// Runs an application with the dialog facility; `wait` runs on the blocking
// pool, then the application ends.
int run_with_waiter(std::shared_ptr<memory::MemoryBackend> const& backend, std::function<void(AppHandle const&, plugins::Dialog&)> wait)
{
    Builder builder(0, nullptr);
    builder.backend(backend).plugin(std::make_unique<plugins::Dialog>());
    builder.setup([wait](AppHandle const& app) -> Result<void> {
        (void)app.spawn_blocking([app, wait] {
            wait(app, *app.plugin<plugins::Dialog>());
            app.exit(0);
        });
        return {};
    });
    auto app = builder.build({});
    EXPECT_TRUE(app);
    return app ? app->run_and_return({}) : -1;
}

}

TEST_P(DialogAnswerTest, IsTrueOnlyForTheAcceptingButton)
{
    auto backend = std::make_shared<memory::MemoryBackend>();
    std::optional<Result<bool>> answer;
    std::thread user([&] {
        ASSERT_TRUE(backend->wait_for_dialogs(1, 10s));
        backend->answer_dialog(GetParam().choice);
    });
    EXPECT_EQ(run_with_waiter(backend, [&](AppHandle const& app, plugins::Dialog& dialogs) { answer = dialogs.ask(app, question()); }), 0);
    user.join();
    ASSERT_TRUE(answer && *answer) << (answer ? answer->error().message : "no answer");
    EXPECT_EQ(**answer, GetParam().accepted);
    EXPECT_THAT(backend->dialogs(), testing::ElementsAre(question()));
    EXPECT_THAT(backend->requests_named("show_message_dialog"), testing::ElementsAre(memory::Request { "show_message_dialog", "", "Title" }));
}

INSTANTIATE_TEST_SUITE_P(Choices, DialogAnswerTest,
    testing::Values(AnswerCase { "Accept", DialogChoice::Accept, true }, AnswerCase { "Decline", DialogChoice::Decline, false },
        AnswerCase { "Dismiss", DialogChoice::Dismiss, false }),
    [](auto const& param_info) { return param_info.param.name; });

TEST(DialogTest, ADialogThatCannotBeShownIsAnErrorWithTheBackendsText)
{
    auto backend = std::make_shared<memory::MemoryBackend>();
    backend->fail_request("show_message_dialog", "no display for dialogs");
    std::optional<Result<bool>> answer;
    EXPECT_EQ(run_with_waiter(backend, [&](AppHandle const& app, plugins::Dialog& dialogs) { answer = dialogs.ask(app, question()); }), 0);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().message, "no display for dialogs");
}

TEST(DialogTest, TheMainThreadNeverWaitsForItself)
{
    auto backend = std::make_shared<memory::MemoryBackend>();
    Builder builder(0, nullptr);
    builder.backend(backend).plugin(std::make_unique<plugins::Dialog>());
    std::optional<Result<bool>> answer;
    builder.setup([&](AppHandle const& app) -> Result<void> {
        answer = app.plugin<plugins::Dialog>()->ask(app, question());
        app.exit(0);
        return {};
    });
    auto app = builder.build({});
    ASSERT_TRUE(app);
    EXPECT_EQ(app->run_and_return({}), 0);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(backend->dialogs().empty()) << "nothing was shown";
}

// A dialog still open when the program ends answers "dismissed", so that
// the thread waiting for it ends with the program instead of holding it.
TEST(DialogTest, ADialogOpenWhenTheProgramEndsIsDismissed)
{
    auto backend = std::make_shared<memory::MemoryBackend>();
    std::promise<Result<bool>> answered;
    auto answer = answered.get_future();
    Builder builder(0, nullptr);
    builder.backend(backend).plugin(std::make_unique<plugins::Dialog>());
    builder.setup([&](AppHandle const& app) -> Result<void> {
        (void)app.spawn_blocking([&, app] { answered.set_value(app.plugin<plugins::Dialog>()->ask(app, question())); });
        return {};
    });
    auto app = builder.build({});
    ASSERT_TRUE(app);
    std::thread user([&] {
        ASSERT_TRUE(backend->wait_for_dialogs(1, 10s));
        backend->post([&] { app->handle().exit(0); });
    });
    EXPECT_EQ(app->run_and_return({}), 0);
    user.join();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    auto result = answer.get();
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
}
