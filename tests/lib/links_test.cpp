// Link routing on the in-memory backend: what `handle_link` does with each
// kind of link (the window requests it makes and the page the window ends
// on), parking in `PendingLink`, the setup step's hand-over of the launch
// links, the deep-link handler for links that arrive while running, and
// `show_window` and `go_to` on their own.

#include "src/lib/build_window.h"
#include "src/lib/deep_links.h"
#include "src/lib/links.h"
#include "src/lib/setup.h"
#include "tests/lib/app_fixture.h"

#include <gmock/gmock.h>

using namespace vostrel;
using shell::memory::Request;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

constexpr char const* app_base = "https://app.vostrel.com";
constexpr char const* launcher = "vostrel-asset://vostrel-desktop.invalid/index.html";

std::vector<Request> show_requests()
{
    return { { "unminimize", "main", "" }, { "show", "main", "" }, { "set_focus", "main", "" } };
}

std::vector<Request> go_to_requests(std::string const& address)
{
    auto requests = show_requests();
    requests.push_back({ "navigate", "main", address });
    return requests;
}

URL url(std::string const& text)
{
    auto parsed = URL::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.release_value();
}

std::string ticket_of(std::size_t length)
{
    std::string ticket;
    for (std::size_t i = 0; i < length; ++i)
        ticket += "aZ09-._"[i % 7];
    return ticket;
}

struct LinkCase {
    std::string name;
    std::string link;
    std::string page; // where go_to goes; empty: show_window only
    std::string base { app_base };
    friend void PrintTo(LinkCase const& c, std::ostream* out) { *out << c.name; }
};

class HandleLinkTest : public test::AppFixture, public testing::WithParamInterface<LinkCase> { };

}

TEST_P(HandleLinkTest, MakesTheWindowRequestsAndLoadsThePage)
{
    auto const& c = GetParam();
    std::vector<Request> made;
    std::string shown;
    run([&](shell::AppHandle const& app) {
        ASSERT_TRUE(build_window(app, c.base));
        auto before = backend->requests_for("main").size();
        handle_link(app, url(c.link), c.base);
        auto after = backend->requests_for("main");
        made.assign(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
        shown = app.get_window("main")->current_url().value();
        app.exit(0);
    });
    EXPECT_EQ(made, c.page.empty() ? show_requests() : go_to_requests(c.page)) << c.link;
    EXPECT_EQ(shown, c.page.empty() ? std::string(launcher) : URL::parse(c.page)->href()) << c.link;
}

INSTANTIATE_TEST_SUITE_P(Links, HandleLinkTest,
    testing::Values(
        LinkCase { "Return", "vostrel-desktop://return", "https://app.vostrel.com/dashboard" },
        LinkCase { "ReturnWithPathAndQuery", "vostrel-desktop://return/anything?x=1", "https://app.vostrel.com/dashboard" },
        LinkCase { "ReturnWithFragment", "vostrel-desktop://return#top", "https://app.vostrel.com/dashboard" },
        LinkCase { "SchemeInCapitals", "VOSTREL-DESKTOP://return", "https://app.vostrel.com/dashboard" },
        LinkCase { "AuthTicket", "vostrel-desktop://auth?ticket=abc_DEF-12.3", "https://app.vostrel.com/app/handoff?ticket=abc_DEF-12.3&to=%2F" },
        LinkCase { "Ticket4096", "vostrel-desktop://auth?ticket=" + ticket_of(4096),
            "https://app.vostrel.com/app/handoff?ticket=" + ticket_of(4096) + "&to=%2F" },
        LinkCase { "Ticket4097", "vostrel-desktop://auth?ticket=" + ticket_of(4097), "" },
        LinkCase { "EmptyTicket", "vostrel-desktop://auth?ticket=", "" },
        LinkCase { "BareTicketName", "vostrel-desktop://auth?ticket", "" },
        LinkCase { "PlusInTicket", "vostrel-desktop://auth?ticket=a+b", "" },
        LinkCase { "EscapedBangInTicket", "vostrel-desktop://auth?ticket=a%21b", "" },
        LinkCase { "EscapedDashInTicket", "vostrel-desktop://auth?ticket=a%2Db", "https://app.vostrel.com/app/handoff?ticket=a-b&to=%2F" },
        LinkCase { "EscapedSlashInTicket", "vostrel-desktop://auth?ticket=a%2Fb", "" },
        LinkCase { "EscapedAmpersandInTicket", "vostrel-desktop://auth?ticket=a%26to%3Dx", "" },
        LinkCase { "NonAsciiTicket", "vostrel-desktop://auth?ticket=caf%C3%A9", "" },
        LinkCase { "FirstTicketCounts", "vostrel-desktop://auth?ticket=a%21&ticket=good", "" },
        LinkCase { "FirstValidTicketCounts", "vostrel-desktop://auth?ticket=first&ticket=second", "https://app.vostrel.com/app/handoff?ticket=first&to=%2F" },
        LinkCase { "PairBeforeTicket", "vostrel-desktop://auth?code=1&ticket=T", "https://app.vostrel.com/app/handoff?ticket=T&to=%2F" },
        LinkCase { "TicketInCapitals", "vostrel-desktop://auth?TICKET=abc", "" },
        LinkCase { "TicketInFragment", "vostrel-desktop://auth#ticket=abc", "" },
        LinkCase { "AuthWithoutQuery", "vostrel-desktop://auth", "" },
        LinkCase { "AuthWithPath", "vostrel-desktop://auth/x?ticket=abc", "https://app.vostrel.com/app/handoff?ticket=abc&to=%2F" },
        LinkCase { "OtherHost", "vostrel-desktop://settings", "" },
        LinkCase { "HostInCapitals", "vostrel-desktop://Return", "" },
        LinkCase { "EscapedHost", "vostrel-desktop://ret%75rn", "" },
        LinkCase { "NoHost", "vostrel-desktop:return", "" },
        LinkCase { "EmptyHost", "vostrel-desktop:///return", "" },
        LinkCase { "OtherScheme", "https://app.vostrel.com/dashboard", "" },
        LinkCase { "LookalikeScheme", "vostrel-desktops://return", "" },
        LinkCase { "BaseWithTrailingSlash", "vostrel-desktop://return", "https://app.vostrel.com//dashboard", "https://app.vostrel.com/" },
        LinkCase { "BaseWithPath", "vostrel-desktop://auth?ticket=T", "http://127.0.0.1:8123/base/app/handoff?ticket=T&to=%2F", "http://127.0.0.1:8123/base" }),
    [](auto const& param_info) { return param_info.param.name; });

namespace {

class LinksTest : public test::AppFixture { };

}

TEST_F(LinksTest, WithoutAMainWindowALinkIsParkedAndTheNextReplacesIt)
{
    std::optional<URL> held;
    std::optional<URL> left;
    run([&](shell::AppHandle const& app) {
        handle_link(app, url("vostrel-desktop://auth?ticket=first"));
        handle_link(app, url("vostrel-desktop://return"));
        show_window(app);
        go_to(app, "https://app.vostrel.com/dashboard");
        held = app.state<PendingLink>().take();
        left = app.state<PendingLink>().take();
        app.exit(0);
    });
    ASSERT_TRUE(held);
    EXPECT_EQ(held->href(), "vostrel-desktop://return");
    EXPECT_FALSE(left) << "taking the link leaves PendingLink empty";
    EXPECT_THAT(backend->requests_for("main"), IsEmpty()) << "no window, no window request";
}

namespace {

struct DrainCase {
    std::string name;
    std::optional<std::string> parked;
    std::vector<std::string> current;
    std::vector<std::string> navigations;
    friend void PrintTo(DrainCase const& c, std::ostream* out) { *out << c.name; }
};

class LaunchLinksTest : public test::AppFixture, public testing::WithParamInterface<DrainCase> { };

}

// The setup step's steps 1, 4 and 5 with a link parked before the window
// and the launch links the receiver was given.
TEST_P(LaunchLinksTest, HandsTheParkedLinkFirstThenTheLaunchLinks)
{
    auto const& c = GetParam();
    std::optional<Result<void>> done;
    std::optional<URL> left;
    run([&](shell::AppHandle const& app) {
        if (!c.current.empty())
            backend->open_urls(c.current);
        if (c.parked)
            handle_link(app, url(*c.parked));
        SetupSteps steps;
        steps.register_deep_link_handler = register_deep_link_handler;
        steps.build_main_window = [](shell::AppHandle const& handle) { return build_window(handle, app_base); };
        steps.take_launch_links = take_launch_links;
        done = setup(app, steps);
        left = app.state<PendingLink>().take();
        app.exit(0);
    });
    ASSERT_TRUE(done && *done);
    EXPECT_EQ(arguments_of("navigate"), c.navigations);
    if (c.navigations.empty()) {
        // Every handle_link call starts by un-minimising the window.
        EXPECT_THAT(arguments_of("unminimize"), IsEmpty()) << "handle_link is not called at all";
    }
    EXPECT_FALSE(left) << "PendingLink is empty afterwards";
}

INSTANTIATE_TEST_SUITE_P(Drain, LaunchLinksTest,
    testing::Values(
        DrainCase { "ParkedAndTwoLaunchLinks", "vostrel-desktop://auth?ticket=parked", { "vostrel-desktop://return", "vostrel-desktop://auth?ticket=second" },
            { "https://app.vostrel.com/app/handoff?ticket=parked&to=%2F", "https://app.vostrel.com/dashboard",
                "https://app.vostrel.com/app/handoff?ticket=second&to=%2F" } },
        DrainCase { "LaunchLinkOnly", std::nullopt, { "vostrel-desktop://return" }, { "https://app.vostrel.com/dashboard" } },
        DrainCase { "ParkedOnly", "vostrel-desktop://return", {}, { "https://app.vostrel.com/dashboard" } },
        DrainCase { "Nothing", std::nullopt, {}, {} },
        // The receiver cannot tell its links (one is not a URL): none,
        // silently; the parked link still goes.
        DrainCase { "ReceiverErrorStillHandsTheParkedLink", "vostrel-desktop://return", { "vostrel-desktop://auth?ticket=T", "not a url" },
            { "https://app.vostrel.com/dashboard" } }),
    [](auto const& param_info) { return param_info.param.name; });

TEST_F(LinksTest, LinksArrivingWhileRunningAreHandledInTheirOrder)
{
    run([&](shell::AppHandle const& app) {
        register_deep_link_handler(app);
        ASSERT_TRUE(build_window(app, app_base));
        backend->open_urls({ "vostrel-desktop://auth?ticket=one", "vostrel-desktop://return" });
        // Unreadable events are dropped whole.
        app.emit(shell::plugins::new_url_event, nlohmann::json::array({ "vostrel-desktop://auth?ticket=bad1", "not a url" }));
        app.emit(shell::plugins::new_url_event, nlohmann::json::array({ "vostrel-desktop://auth?ticket=bad2", 7 }));
        app.emit(shell::plugins::new_url_event, nlohmann::json { { "url", "vostrel-desktop://return" } });
        app.emit(shell::plugins::new_url_event, "vostrel-desktop://return");
        backend->open_urls({ "vostrel-desktop://auth?ticket=two" });
        app.exit(0);
    });
    EXPECT_THAT(arguments_of("navigate"),
        ElementsAre("https://app.vostrel.com/app/handoff?ticket=one&to=%2F", "https://app.vostrel.com/dashboard",
            "https://app.vostrel.com/app/handoff?ticket=two&to=%2F"));
}

TEST_F(LinksTest, AnUnknownLinkWhileRunningBringsTheWindowForward)
{
    run([&](shell::AppHandle const& app) {
        register_deep_link_handler(app);
        ASSERT_TRUE(build_window(app, app_base));
        backend->minimize_window("main");
        backend->open_urls({ "vostrel-desktop://settings" });
        EXPECT_FALSE(app.get_window("main")->is_minimized().value());
        app.exit(0);
    });
    EXPECT_THAT(arguments_of("unminimize"), ElementsAre(""));
    EXPECT_THAT(arguments_of("set_focus"), ElementsAre(""));
    EXPECT_THAT(arguments_of("navigate"), IsEmpty());
}

TEST_F(LinksTest, GoToATextThatIsNotAUrlBringsAMinimisedWindowBackAndNavigatesNowhere)
{
    std::string shown;
    bool minimized = true;
    run([&](shell::AppHandle const& app) {
        ASSERT_TRUE(build_window(app, app_base));
        backend->minimize_window("main");
        go_to(app, "not a url");
        minimized = app.get_window("main")->is_minimized().value();
        shown = app.get_window("main")->current_url().value();
        app.exit(0);
    });
    EXPECT_FALSE(minimized);
    EXPECT_EQ(shown, launcher);
    EXPECT_THAT(arguments_of("navigate"), IsEmpty());
}

TEST_F(LinksTest, EachWindowRequestStandsAlone)
{
    std::vector<Request> requests;
    run([&](shell::AppHandle const& app) {
        auto built = build_window(app, app_base);
        EXPECT_TRUE(built);
        if (built) {
            backend->fail_request("unminimize", "refused");
            backend->fail_request("show", "refused");
            backend->fail_request("set_focus", "refused");
            auto from = backend->requests_for("main").size();
            handle_link(app, url("vostrel-desktop://return"), app_base);
            auto all = backend->requests_for("main");
            requests.assign(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
        }
        app.exit(0);
    });
    EXPECT_EQ(requests, go_to_requests("https://app.vostrel.com/dashboard"));
}

TEST_F(LinksTest, FromARuntimeTaskTheRequestsReachTheMainThread)
{
    std::size_t from = 0;
    run([&](shell::AppHandle const& app) {
        auto built = build_window(app, app_base);
        EXPECT_TRUE(built);
        from = backend->requests_for("main").size();
        app.spawn([app] { handle_link(app, url("vostrel-desktop://auth?ticket=from-task"), app_base); });
        finish_when(app, [&] { return !backend->requests_named("navigate").empty(); });
    });
    auto all = backend->requests_for("main");
    ASSERT_GE(all.size(), from);
    EXPECT_EQ(std::vector<Request>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end()),
        go_to_requests("https://app.vostrel.com/app/handoff?ticket=from-task&to=%2F"));
}
