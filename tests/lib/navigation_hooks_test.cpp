// The navigation policy at work on the main window, on the in-memory
// backend: the navigation hook for each decision, the new-window hook,
// `open_in_browser` through the opener and its failure line, and the refusal
// of a URI that the shell's parser cannot read.

#include "src/lib/build_window.h"
#include "src/lib/navigation_hooks.h"
#include "tests/lib/app_fixture.h"

#include <gmock/gmock.h>

using namespace vostrel;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

constexpr char const* app_base = "https://app.vostrel.com";
constexpr char const* launcher = "vostrel-asset://vostrel-desktop.invalid/index.html";

URL url(std::string const& text)
{
    auto parsed = URL::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.release_value();
}

class NavigationHookTest : public test::AppFixture {
protected:
    std::string current_url(shell::AppHandle const& app) { return app.get_window("main")->current_url().value(); }
};

}

TEST_F(NavigationHookTest, TheApplicationsOwnPagesStay)
{
    bool allowed = false;
    std::string shown;
    run([&](shell::AppHandle const& app) {
        ASSERT_TRUE(build_window(app, app_base));
        allowed = backend->request_navigation("main", url("https://app.vostrel.com/transactions?add=1"));
        shown = current_url(app);
        app.exit(0);
    });
    EXPECT_TRUE(allowed);
    EXPECT_EQ(shown, "https://app.vostrel.com/transactions?add=1");
    EXPECT_THAT(arguments_of("open_url"), IsEmpty());
}

TEST_F(NavigationHookTest, AnExternalUrlIsRefusedAndHandedToTheDefaultHandler)
{
    bool allowed = true;
    std::string shown;
    run([&](shell::AppHandle const& app) {
        ASSERT_TRUE(build_window(app, app_base));
        allowed = backend->request_navigation("main", url("HTTPS://Elsewhere.example/a b?x=1#top"));
        // Opened before the hook answered: the hook waits for the opener.
        EXPECT_THAT(arguments_of("open_url"), ElementsAre("https://elsewhere.example/a%20b?x=1#top"));
        allowed = allowed || backend->request_navigation("main", url("https://app.vostrel.com/sign-in?open_in_browser=1"));
        allowed = allowed || backend->request_navigation("main", url("mailto:someone@example.com"));
        shown = current_url(app);
        app.exit(0);
    });
    EXPECT_FALSE(allowed);
    EXPECT_EQ(shown, launcher) << "the window stays on its page";
    EXPECT_THAT(arguments_of("open_url"),
        ElementsAre("https://elsewhere.example/a%20b?x=1#top", "https://app.vostrel.com/sign-in?open_in_browser=1", "mailto:someone@example.com"));
}

TEST_F(NavigationHookTest, TheBareDefaultOriginLeadsToTheBasesSignInPageInASecondNavigation)
{
    bool allowed = true;
    std::vector<std::string> navigated_inside_the_hook;
    std::string shown;
    run([&](shell::AppHandle const& app) {
        ASSERT_TRUE(build_window(app, "https://staging.example.com"));
        allowed = backend->request_navigation("main", url("https://app.vostrel.com/?next=1"));
        // The hook only started the task, which reaches the window through
        // the main thread, so nothing has been navigated yet.
        navigated_inside_the_hook = arguments_of("navigate");
        finish_when(app, [&, app] {
            shown = current_url(app);
            return shown == "https://staging.example.com/sign-in";
        });
    });
    EXPECT_FALSE(allowed);
    EXPECT_THAT(navigated_inside_the_hook, IsEmpty());
    EXPECT_THAT(arguments_of("navigate"), ElementsAre("https://staging.example.com/sign-in"));
    EXPECT_EQ(shown, "https://staging.example.com/sign-in") << "the sign-in page passed the hook and stayed";
    EXPECT_THAT(arguments_of("open_url"), IsEmpty());
}

TEST_F(NavigationHookTest, EveryNewWindowRequestGoesToTheBrowserEvenForTheApplicationsOwnPages)
{
    std::vector<std::optional<shell::NewWindowResponse>> answers;
    run([&](shell::AppHandle const& app) {
        ASSERT_TRUE(build_window(app, app_base));
        answers.push_back(backend->request_new_window("main", url("https://app.vostrel.com/dashboard"), { shell::LogicalSize { 400, 300 }, {} }));
        answers.push_back(backend->request_new_window("main", url("https://elsewhere.example/popup")));
        app.exit(0);
    });
    EXPECT_THAT(answers, ElementsAre(shell::NewWindowResponse::Deny, shell::NewWindowResponse::Deny));
    EXPECT_THAT(arguments_of("open_url"), ElementsAre("https://app.vostrel.com/dashboard", "https://elsewhere.example/popup"));
    EXPECT_THAT(backend->requests_named("create_window"), testing::SizeIs(1)) << "no second window";
}

TEST_F(NavigationHookTest, AFailedOpenWritesOneLineAndTheWindowKeepsItsPage)
{
    backend->fail_request("open_url", "Operation not supported");
    bool allowed = true;
    std::string shown;
    testing::internal::CaptureStderr();
    run([&](shell::AppHandle const& app) {
        ASSERT_TRUE(build_window(app, app_base));
        ASSERT_TRUE(backend->request_navigation("main", url("https://app.vostrel.com/dashboard")));
        allowed = backend->request_navigation("main", url("tel:+15550100"));
        (void)backend->request_new_window("main", url("https://elsewhere.example/popup"));
        shown = current_url(app);
        app.exit(0);
    });
    auto written = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(allowed);
    EXPECT_EQ(shown, "https://app.vostrel.com/dashboard");
    EXPECT_EQ(written,
        "could not open tel:+15550100: Operation not supported\n"
        "could not open https://elsewhere.example/popup: Operation not supported\n");
}

TEST_F(NavigationHookTest, OpenInBrowserWorksFromARuntimeTask)
{
    run([&](shell::AppHandle const& app) {
        app.spawn([app] { open_in_browser(app, "https://elsewhere.example/from-a-task"); });
        finish_when(app, [&] { return !backend->requests_named("open_url").empty(); });
    });
    EXPECT_THAT(arguments_of("open_url"), ElementsAre("https://elsewhere.example/from-a-task"));
}

// The webview and the shell are two parsers. A URI the shell's parser
// cannot read is refused before the hook, and handed nowhere: let through,
// it would load without the policy's say.
namespace {

struct UnreadableCase {
    std::string name;
    std::string uri;
    friend void PrintTo(UnreadableCase const& c, std::ostream* out) { *out << c.name; }
};

class UnreadableUriTest : public test::AppFixture, public testing::WithParamInterface<UnreadableCase> { };

}

TEST_P(UnreadableUriTest, IsRefusedAndHandedNowhere)
{
    bool allowed = true;
    std::string shown;
    testing::internal::CaptureStderr();
    run([&](shell::AppHandle const& app) {
        ASSERT_TRUE(build_window(app, app_base));
        allowed = backend->request_navigation("main", std::string_view(GetParam().uri));
        shown = app.get_window("main")->current_url().value();
        app.exit(0);
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(allowed);
    EXPECT_EQ(shown, launcher);
    EXPECT_THAT(arguments_of("open_url"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Hostile, UnreadableUriTest,
    testing::Values(UnreadableCase { "EscapedSlashInTheHost", "https://evil.example%2F.app.vostrel.com/" },
        UnreadableCase { "EscapedAtInTheHost", "https://app.vostrel.com%40evil.example/" },
        UnreadableCase { "EscapedNulInTheHost", "https://app.vostrel.com%00/" },
        UnreadableCase { "IdeographicSpaceInTheHost", "https://app.vostrel.com\u3000/" },
        UnreadableCase { "PortOutOfRange", "https://app.vostrel.com:99999/" },
        UnreadableCase { "FiveNumbers", "http://127.0.0.1.5/" },
        UnreadableCase { "UnclosedIPv6", "http://[::1/" },
        UnreadableCase { "Empty", "" }),
    [](auto const& param_info) { return param_info.param.name; });

TEST_F(NavigationHookTest, AReadableUriStillPassesTheHook)
{
    bool allowed = false;
    run([&](shell::AppHandle const& app) {
        ASSERT_TRUE(build_window(app, app_base));
        allowed = backend->request_navigation("main", std::string_view("https://app.vostrel.com/dashboard"));
        EXPECT_FALSE(backend->request_navigation("main", std::string_view("https://elsewhere.example/")));
        app.exit(0);
    });
    EXPECT_TRUE(allowed);
    EXPECT_THAT(arguments_of("open_url"), ElementsAre("https://elsewhere.example/"));
}
