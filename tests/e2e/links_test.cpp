// Where links go, with the real program (vostrel-desktop-e2e) in a real
// window against the stand-in: every way a page can try to leave the
// application ends in the user's browser, nothing foreign loads in the
// window, and `vostrel-desktop:` links reach the running window.
//
// The test session's browser is a recording program: a shell script that
// appends its argument to a file, registered as the default handler for
// http, https and mailto through XDG mime associations in the test's own
// XDG_DATA_HOME and XDG_CONFIG_HOME. The foreign host is "localhost" with
// the port of a second stand-in, so that nothing leaves the machine, and
// that stand-in's request log shows whether anything foreign was fetched.

#include "tests/e2e/e2e_fixture.h"
#include "tests/standin/standin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace vostrel::e2e {

namespace {

using standin::RecordedRequest;
using standin::Report;
using standin::Standin;

constexpr char const* program = VOSTREL_E2E_PROGRAM;

std::string replace_all(std::string text, std::string_view from, std::string const& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class LinksTest : public E2ETest {
protected:
    void SetUp() override
    {
        E2ETest::SetUp();
        if (HasFatalFailure())
            return;
        // Before anything is opened: a browser of the machine must never be
        // started by a test.
        m_browser.install(m_home, session_environment(),
            { "vostrel-test-browser.desktop", "Test browser", { "x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto" }, false });
        if (HasFatalFailure())
            return;
        m_app = Standin::start({});
        m_foreign = Standin::start({});
        ASSERT_TRUE(m_app && m_foreign) << "no free port for the stand-ins";
        m_app_url = m_app->base_url();
        m_foreign_host = "localhost:" + std::to_string(m_foreign->port());
    }

    void TearDown() override
    {
        E2ETest::TearDown();
        if (m_foreign) {
            auto fetched = m_foreign->requests();
            EXPECT_TRUE(fetched.empty()) << "something was fetched from the foreign host: " << fetched.front().method << " " << fetched.front().path;
        }
    }

    std::shared_ptr<Process> start_program(std::vector<std::string> arguments = {}, std::optional<std::string> base = {})
    {
        return start(program, std::move(arguments), { { "VOSTREL_E2E_APP_URL", base.value_or(m_app_url) } });
    }

    std::vector<std::string> opened() const { return m_browser.opened(); }
    std::vector<std::string> wait_for_opened(std::size_t count, std::chrono::milliseconds timeout = 20s) const
    {
        return m_browser.wait_for_opened(count, timeout);
    }

    // Starts the program on the test page of `kind`: the launcher page's
    // way to the dashboard is turned to it. Gives the page's first beat.
    std::optional<Report> open_links_page(std::string const& kind, std::shared_ptr<Process>& vostrel)
    {
        m_app->redirect_dashboard_once("/links?kind=" + kind + "&foreign=" + m_foreign_host);
        vostrel = start_program();
        return m_app->wait_for_report([&](Report const& r) { return r.value("kind", "") == kind; }, 60s);
    }

    // A beat of the page of `kind` sent after every beat seen so far (two
    // later, so that a navigation under way would have ended the page).
    std::optional<Report> later_beat(std::string const& kind)
    {
        int last = 0;
        for (auto const& report : m_app->reports()) {
            if (report.value("kind", "") == kind)
                last = std::max(last, report.value("beat", 0));
        }
        return m_app->wait_for_report([&](Report const& r) { return r.value("kind", "") == kind && r.value("beat", 0) > last + 1; }, 10s);
    }

    std::unique_ptr<Standin> m_app;
    std::unique_ptr<Standin> m_foreign;
    std::string m_app_url;
    std::string m_foreign_host;
    RecordingHandler m_browser;
};

struct LeavingCase {
    std::string name;
    std::string kind;
    bool click;
    // {foreign} is the foreign host, {app} the application's base URL.
    std::string opened;
    friend void PrintTo(LeavingCase const& c, std::ostream* out) { *out << c.name; }
};

class LeavingTest : public LinksTest, public testing::WithParamInterface<LeavingCase> { };

}

TEST_P(LeavingTest, ReachesTheBrowserWithTheExactUrlAndTheWindowStaysOnItsPage)
{
    auto const& c = GetParam();
    std::shared_ptr<Process> vostrel;
    auto first = open_links_page(c.kind, vostrel);
    ASSERT_TRUE(first) << "the test page never loaded; program log:\n" << vostrel->log_text();
    if (c.click)
        click_in_window();

    auto expected = replace_all(replace_all(c.opened, "{foreign}", m_foreign_host), "{app}", m_app_url);
    auto lines = wait_for_opened(1);
    ASSERT_EQ(lines.size(), 1u) << "the browser was not asked; program log:\n" << vostrel->log_text();
    EXPECT_EQ(lines.front(), expected);

    auto after = later_beat(c.kind);
    ASSERT_TRUE(after) << "the page stopped: the window left it; program log:\n" << vostrel->log_text();
    EXPECT_EQ(after->value("href", ""), first->value("href", "")) << "the window's address changed";
    EXPECT_EQ(opened().size(), 1u) << "opened more than once";
    for (auto const& request : m_app->requests())
        EXPECT_EQ(request.query.find("open_in_browser=1"), std::string::npos) << "loaded in the window: " << request.path << "?" << request.query;
    EXPECT_EQ(vostrel->log_text().find("could not open"), std::string::npos) << vostrel->log_text();
}

INSTANTIATE_TEST_SUITE_P(Kinds, LeavingTest,
    testing::Values(
        LeavingCase { "ExternalLink", "external", true, "http://{foreign}/linked?a=1&b=%20" },
        LeavingCase { "TargetBlankLink", "blank", true, "https://{foreign}/blank?via=target" },
        LeavingCase { "WindowOpen", "popup", true, "https://{foreign}/popup?via=script" },
        LeavingCase { "FormPostedToAForeignHost", "form", true, "http://{foreign}/form-target?step=1" },
        LeavingCase { "LocationChangeFromScript", "script", false, "https://{foreign}/from-script#part" },
        LeavingCase { "RedirectToAForeignHost", "redirect", true, "http://{foreign}/after-redirect?x=1" },
        LeavingCase { "MailtoLink", "mailto", true, "mailto:someone@elsewhere.invalid?subject=Hello%20there" },
        LeavingCase { "OpenInBrowserOnTheOwnOrigin", "open-in-browser", true, "{app}/dashboard?open_in_browser=1" }),
    [](auto const& param_info) { return param_info.param.name; });

TEST_F(LinksTest, AnExternalIframeLoadsNothingAndReachesNoBrowser)
{
    // A frame that goes elsewhere without the user is refused, and without
    // a hand-off: a third-party frame must not open a browser tab on every
    // page load.
    std::shared_ptr<Process> vostrel;
    auto first = open_links_page("iframe", vostrel);
    ASSERT_TRUE(first) << "the test page never loaded; program log:\n" << vostrel->log_text();
    std::string line = "link refused: http://" + m_foreign_host + "/framed was opened by a frame, not by the user\n";
    for (int i = 0; i < 200 && vostrel->log_text().find(line) == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(vostrel->log_text().find(line), std::string::npos) << vostrel->log_text();
    auto after = later_beat("iframe");
    ASSERT_TRUE(after) << "the page stopped; program log:\n" << vostrel->log_text();
    EXPECT_EQ(after->value("href", ""), first->value("href", ""));
    EXPECT_EQ(after->value("frame", nlohmann::json()), "about:blank") << "the frame holds another document";
    EXPECT_TRUE(opened().empty()) << opened().front();
}

TEST_F(LinksTest, RedirectIsFetchedFromTheApplicationButItsForeignTargetIsNot)
{
    std::shared_ptr<Process> vostrel;
    ASSERT_TRUE(open_links_page("redirect", vostrel)) << vostrel->log_text();
    click_in_window();
    ASSERT_EQ(wait_for_opened(1).size(), 1u) << vostrel->log_text();
    auto requests = m_app->requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](RecordedRequest const& r) { return r.path == "/redirect-out"; }))
        << "the stand-in never answered the link with its 302";
    // The foreign stand-in's empty log is checked in TearDown.
}

TEST_F(LinksTest, AKeyThatIsOnlyAValueStaysInTheWindow)
{
    std::shared_ptr<Process> vostrel;
    ASSERT_TRUE(open_links_page("stays", vostrel)) << vostrel->log_text();
    click_in_window();
    auto landed = m_app->wait_for_report(
        [](Report const& r) { return r.value("page", "") == "/dashboard" && r.value("href", "").ends_with("/dashboard?x=open_in_browser"); }, 20s);
    ASSERT_TRUE(landed) << "the dashboard with ?x=open_in_browser did not load in the window; program log:\n" << vostrel->log_text();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(opened().empty()) << opened().front();
}

TEST_F(LinksTest, TheBareDefaultOriginEndsOnTheBaseUrlsSignInPage)
{
    // The base URL is the stand-in's, a host other than app.vostrel.com;
    // the refused load never made a request, so no network is needed.
    std::shared_ptr<Process> vostrel;
    ASSERT_TRUE(open_links_page("sign-in", vostrel)) << vostrel->log_text();
    click_in_window();
    auto landed = m_app->wait_for_report([](Report const& r) { return r.value("page", "") == "/sign-in"; }, 20s);
    ASSERT_TRUE(landed) << "the sign-in page did not load; program log:\n" << vostrel->log_text();
    EXPECT_EQ(landed->value("href", ""), m_app_url + "/sign-in");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(opened().empty()) << opened().front();
}

TEST_F(LinksTest, ASchemeWithoutAHandlerWritesGiosReasonAndTheWindowKeepsItsPage)
{
    auto environment = session_environment();
    auto tel = run_command({ "gio", "mime", "x-scheme-handler/tel" }, environment);
    if (tel.output.find("Default application") != std::string::npos)
        GTEST_SKIP() << "this machine has a handler for tel: " << tel.output;
    // GIO's own words for it, from GIO's own tool in the same session.
    auto gio = run_command({ "gio", "open", "tel:+15550100" }, environment);
    auto reason_at = gio.output.find("tel:+15550100: ");
    ASSERT_NE(reason_at, std::string::npos) << gio.output;
    auto reason = gio.output.substr(reason_at + std::string("tel:+15550100: ").size());
    reason = reason.substr(0, reason.find('\n'));
    ASSERT_FALSE(reason.empty());

    std::shared_ptr<Process> vostrel;
    auto first = open_links_page("tel", vostrel);
    ASSERT_TRUE(first) << vostrel->log_text();
    click_in_window();
    std::string log;
    for (int i = 0; i < 200 && log.find("could not open") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        log = vostrel->log_text();
    }
    EXPECT_NE(log.find("could not open tel:+15550100: " + reason + "\n"), std::string::npos) << log;
    auto after = later_beat("tel");
    ASSERT_TRUE(after) << "the window left its page";
    EXPECT_EQ(after->value("href", ""), first->value("href", ""));
}

// Deep links.

namespace {

auto handoff_with(std::string ticket)
{
    return [ticket](Report const& r) {
        return r.value("page", "") == "/app/handoff" && r.value("href", "").find("ticket=" + ticket + "&") != std::string::npos;
    };
}

auto on_page(std::string page)
{
    return [page](Report const& r) { return r.value("page", "") == page; };
}

}

TEST_F(LinksTest, ASecondLaunchWithATicketLoadsTheHandOffPageAndEndsWith0)
{
    auto vostrel = start_program();
    ASSERT_TRUE(m_app->wait_for_report(on_page("/dashboard"), 60s)) << vostrel->log_text();

    auto second = start_program({ "vostrel-desktop://auth?ticket=abc_DEF-12.3" });
    auto status = second->wait(30s);
    ASSERT_TRUE(status) << "the second launch did not end";
    EXPECT_EQ(*status, 0) << second->log_text();

    auto handoff = m_app->wait_for_report(on_page("/app/handoff"), 30s);
    ASSERT_TRUE(handoff) << "the running window did not load the hand-off page; log:\n" << vostrel->log_text();
    EXPECT_EQ(handoff->value("href", ""), m_app_url + "/app/handoff?ticket=abc_DEF-12.3&to=%2F");
    auto requests = m_app->requests();
    auto request = std::find_if(requests.begin(), requests.end(), [](RecordedRequest const& r) { return r.path == "/app/handoff"; });
    ASSERT_NE(request, requests.end());
    EXPECT_EQ(request->query, "ticket=abc_DEF-12.3&to=%2F");
    EXPECT_FALSE(vostrel->wait(0ms)) << "the running instance ended";
}

// A link the program is started with, before any window exists: parked,
// then handed over right after the window was built.
struct FirstLaunchCase {
    std::string name;
    std::string link;
    // The page the window ends on, and its path and query.
    std::string page;
    std::string target;
    friend void PrintTo(FirstLaunchCase const& c, std::ostream* out) { *out << c.name; }
};

class FirstLaunchTest : public LinksTest, public testing::WithParamInterface<FirstLaunchCase> { };

TEST_P(FirstLaunchTest, EndsOnTheLinksPageWithoutTheLauncherPageRunning)
{
    auto const& c = GetParam();
    auto vostrel = start_program({ c.link });
    auto report = m_app->wait_for_report(on_page(c.page), 60s);
    ASSERT_TRUE(report) << "the window did not reach " << c.page << "; log:\n" << vostrel->log_text();
    EXPECT_EQ(report->value("href", ""), m_app_url + c.target);
    auto requests = m_app->requests();
    auto request = std::find_if(requests.begin(), requests.end(), [&](RecordedRequest const& r) { return r.path == c.page; });
    ASSERT_NE(request, requests.end());
    auto query = c.target.find('?');
    EXPECT_EQ(request->query, query == std::string::npos ? "" : c.target.substr(query + 1));
    // The link replaced the launcher page before it could check the
    // application and move on by itself.
    EXPECT_TRUE(std::none_of(requests.begin(), requests.end(), [](RecordedRequest const& r) { return r.path == "/sign-in"; }))
        << "the launcher page ran: the page was not the link's doing";
    EXPECT_FALSE(vostrel->wait(0ms)) << "the program ended";
}

INSTANTIATE_TEST_SUITE_P(Links, FirstLaunchTest,
    testing::Values(FirstLaunchCase { "Return", "vostrel-desktop://return", "/dashboard", "/dashboard" },
        FirstLaunchCase { "AuthWithATicket", "vostrel-desktop://auth?ticket=abc_DEF-12.3", "/app/handoff", "/app/handoff?ticket=abc_DEF-12.3&to=%2F" }),
    [](auto const& param_info) { return param_info.param.name; });

TEST_F(LinksTest, ASecondLaunchWithTwoLinksNavigatesToBothInTheirOrder)
{
    auto vostrel = start_program();
    ASSERT_TRUE(m_app->wait_for_report(on_page("/dashboard"), 60s)) << vostrel->log_text();

    auto second = start_program({ "vostrel-desktop://auth?ticket=one", "vostrel-desktop://auth?ticket=two" });
    auto status = second->wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << second->log_text();
    // The second navigation supersedes the first (WebKit drops a
    // navigation that is still being decided when the next one starts), so
    // the window ends on the second link's page; if the first was fetched
    // at all, it was fetched first.
    ASSERT_TRUE(m_app->wait_for_report(handoff_with("two"), 30s)) << vostrel->log_text();
    std::vector<std::string> tickets;
    for (auto const& request : m_app->requests()) {
        if (request.path == "/app/handoff")
            tickets.push_back(request.query.substr(0, request.query.find('&')));
    }
    ASSERT_FALSE(tickets.empty());
    EXPECT_EQ(tickets.back(), "ticket=two");
    EXPECT_LE(tickets.size(), 2u);
    if (tickets.size() == 2) {
        EXPECT_EQ(tickets.front(), "ticket=one");
    }
}

TEST_F(LinksTest, BothNavigationsOfABatchPassTheNavigationHookInTheirOrder)
{
    // With a base URL whose pages carry the open_in_browser key, every page
    // the program opens goes to the browser: what the hook was asked,
    // and in which order, shows in the browser's record.
    auto base = m_app_url + "/base?open_in_browser=1";
    auto vostrel = start_program({}, base);
    auto launcher_step = wait_for_opened(1, 60s);
    ASSERT_EQ(launcher_step.size(), 1u) << vostrel->log_text();
    EXPECT_EQ(launcher_step.front(), base + "/dashboard");

    auto second = start_program({ "vostrel-desktop://auth?ticket=one", "vostrel-desktop://auth?ticket=two" }, base);
    auto status = second->wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << second->log_text();
    auto lines = wait_for_opened(3);
    ASSERT_EQ(lines.size(), 3u) << vostrel->log_text();
    EXPECT_EQ(lines[1], base + "/app/handoff?ticket=one&to=%2F");
    EXPECT_EQ(lines[2], base + "/app/handoff?ticket=two&to=%2F");
}

}
