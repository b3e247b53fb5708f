// The web process behind the window, with the real program
// (vostrel-desktop-e2e) against the stand-in: it runs in WebKit's bubblewrap
// sandbox, in namespaces of its own and without the user's home; where
// bwrap cannot run (missing, or no namespace can be made), the program says
// so once and pages run without it; and
// when the web process is killed (by its process id, as the kernel's
// out-of-memory killer or a crash ends it) the window says so and shows its
// page again within seconds, or, when it stops twice within 30 seconds,
// goes back to the launcher page.
//
// The web processes are found as the kernel lists them: the program's
// descendants in /proc named WebKitWebProcess (bwrap stands between them
// and the program when the sandbox is on).

#include "tests/e2e/e2e_fixture.h"
#include "tests/standin/standin.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace vostrel::e2e {

namespace {

using standin::RecordedRequest;
using standin::Report;
using standin::Standin;

constexpr char const* program = VOSTREL_E2E_PROGRAM;

std::vector<int> wait_for_web_processes(int root, std::chrono::milliseconds timeout = 20s)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto found = web_processes(root);
    while (found.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        found = web_processes(root);
    }
    return found;
}

std::string namespace_of(int pid, std::string const& kind)
{
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, error);
    return error ? std::string() : target.string();
}

class WebProcessTest : public E2ETest {
protected:
    void SetUp() override
    {
        E2ETest::SetUp();
        if (HasFatalFailure())
            return;
        m_app = Standin::start({});
        ASSERT_TRUE(m_app) << "no free port for the stand-in";
    }

    // The program on the dashboard; `wrapper` goes in front of it.
    void open_dashboard(std::vector<std::string> wrapper = {})
    {
        std::map<std::string, std::string> environment { { "VOSTREL_E2E_APP_URL", m_app->base_url() } };
        if (wrapper.empty()) {
            m_vostrel = start(program, {}, environment);
        } else {
            auto command = wrapper.front();
            wrapper.erase(wrapper.begin());
            wrapper.push_back(program);
            m_vostrel = start(command, wrapper, environment);
        }
        ASSERT_TRUE(wait_for_dashboards(1, 60s)) << "the dashboard never loaded; program log:\n" << m_vostrel->log_text();
    }

    std::size_t dashboards() const
    {
        auto reports = m_app->reports();
        return std::count_if(reports.begin(), reports.end(), [](Report const& r) { return r.value("page", "") == "/dashboard"; });
    }

    bool wait_for_dashboards(std::size_t count, std::chrono::milliseconds timeout) const
    {
        return wait_until([&] { return dashboards() >= count; }, timeout);
    }

    std::size_t checks() const
    {
        auto requests = m_app->requests();
        return std::count_if(requests.begin(), requests.end(), [](RecordedRequest const& r) { return r.path == "/sign-in"; });
    }

    bool wait_for_log(std::string const& text, std::chrono::milliseconds timeout = 10s) const
    {
        return wait_for_output(*m_vostrel, text, 1, timeout);
    }

    // Kills the window's web process and waits for its successor.
    void kill_web_process()
    {
        auto before = wait_for_web_processes(m_vostrel->pid());
        ASSERT_EQ(before.size(), 1u) << "not one web process under the program";
        ASSERT_EQ(::kill(before.front(), SIGKILL), 0);
        auto deadline = std::chrono::steady_clock::now() + 20s;
        auto after = web_processes(m_vostrel->pid());
        while ((after.empty() || after == before) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            after = web_processes(m_vostrel->pid());
        }
        ASSERT_FALSE(after.empty() || after == before) << "no new web process; program log:\n" << m_vostrel->log_text();
    }

    std::unique_ptr<Standin> m_app;
    std::shared_ptr<Process> m_vostrel;
};

}

TEST_F(WebProcessTest, AKilledWebProcessIsSaidAndThePageIsBackWithinSeconds)
{
    ASSERT_NO_FATAL_FAILURE(open_dashboard());
    ASSERT_NO_FATAL_FAILURE(kill_web_process());
    EXPECT_TRUE(wait_for_log("the page stopped (crashed); reloading\n")) << m_vostrel->log_text();
    ASSERT_TRUE(wait_for_dashboards(2, 10s)) << "the dashboard did not come back; program log:\n" << m_vostrel->log_text();
    EXPECT_EQ(checks(), 1u) << "the launcher page ran again: the page was not simply reloaded";
    EXPECT_FALSE(m_vostrel->wait(0ms)) << "the program ended";
}

TEST_F(WebProcessTest, ASecondStopWithin30SecondsGoesBackToTheLauncherPage)
{
    ASSERT_NO_FATAL_FAILURE(open_dashboard());
    ASSERT_NO_FATAL_FAILURE(kill_web_process());
    ASSERT_TRUE(wait_for_dashboards(2, 10s)) << m_vostrel->log_text();
    ASSERT_NO_FATAL_FAILURE(kill_web_process());
    EXPECT_TRUE(wait_for_log("the page stopped (crashed) again; opening vostrel-asset://vostrel-desktop.invalid/index.html\n"))
        << m_vostrel->log_text();
    // The launcher page checks the application again and moves on.
    ASSERT_TRUE(wait_for_dashboards(3, 20s)) << "the launcher page did not lead to the dashboard; program log:\n" << m_vostrel->log_text();
    EXPECT_EQ(checks(), 2u);
    EXPECT_EQ(count_of(m_vostrel->log_text(), "the page stopped"), 2u) << m_vostrel->log_text();
}

TEST_F(WebProcessTest, TheWebProcessRunsInNamespacesOfItsOwnWithoutTheHome)
{
    auto secret = m_home / "secret-notes.txt";
    std::ofstream(secret) << "my bank PIN\n";
    open_dashboard();
    if (HasFatalFailure())
        return;
    auto web = wait_for_web_processes(m_vostrel->pid());
    ASSERT_EQ(web.size(), 1u);
    for (auto kind : { "mnt", "pid", "net", "uts" }) {
        auto own = namespace_of(web.front(), kind);
        ASSERT_FALSE(own.empty()) << kind;
        EXPECT_NE(own, namespace_of(m_vostrel->pid(), kind)) << "the web process shares the program's " << kind << " namespace";
    }
    // Its file system as it sees it: /proc/PID/root is its root.
    auto root = std::filesystem::path("/proc") / std::to_string(web.front()) / "root";
    std::error_code error;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path("/proc") / std::to_string(m_vostrel->pid()) / "root" / secret.relative_path()));
    EXPECT_FALSE(std::filesystem::exists(root / secret.relative_path(), error)) << "the web process sees " << secret;
    std::ifstream read(root / secret.relative_path());
    EXPECT_FALSE(read.good()) << "the web process can read " << secret;
    EXPECT_EQ(m_vostrel->log_text().find("sandbox"), std::string::npos) << m_vostrel->log_text();
}

namespace {

struct NoSandboxCase {
    std::string name;
    // What the program runs under.
    std::vector<std::string> wrapper;
    // The line's reason, from its start.
    std::string reason;
    friend void PrintTo(NoSandboxCase const& c, std::ostream* out) { *out << c.name; }
};

class NoSandboxTest : public WebProcessTest, public testing::WithParamInterface<NoSandboxCase> { };

}

TEST_P(NoSandboxTest, OneLineSaysWhyAndPagesRunWithoutIt)
{
    open_dashboard(GetParam().wrapper);
    if (HasFatalFailure())
        return;
    auto log = m_vostrel->log_text();
    std::string line = "web content sandbox unavailable: " + GetParam().reason;
    EXPECT_EQ(count_of(log, line), 1u) << log;
    EXPECT_EQ(count_of(log, "web content sandbox unavailable: "), 1u) << log;
    auto at = log.find(line);
    ASSERT_NE(at, std::string::npos);
    auto end = log.find('\n', at);
    auto said = log.substr(at, end - at);
    EXPECT_TRUE(said.ends_with("; pages run without it")) << said;
    EXPECT_FALSE(said.ends_with(".; pages run without it")) << said;
    auto web = wait_for_web_processes(m_vostrel->pid());
    ASSERT_EQ(web.size(), 1u);
    EXPECT_EQ(namespace_of(web.front(), "mnt"), namespace_of(m_vostrel->pid(), "mnt"));
    EXPECT_EQ(namespace_of(web.front(), "pid"), namespace_of(m_vostrel->pid(), "pid"));
}

INSTANTIATE_TEST_SUITE_P(Where, NoSandboxTest,
    testing::Values(
        // A mount namespace of the program's own in which /usr/bin/bwrap is
        // not a program.
        NoSandboxCase { "BwrapIsMissing",
            { "unshare", "--mount", "--propagation", "private", "--", "sh", "-c", "mount --bind /dev/null /usr/bin/bwrap && exec \"$@\"", "sh" },
            "/usr/bin/bwrap is missing (install bubblewrap); pages run without it" },
        // As in a container whose seccomp profile forbids new namespaces.
        NoSandboxCase { "NoNamespacesCanBeMade", { VOSTREL_E2E_NO_NAMESPACES }, "bwrap: No permissions to create new namespace" }),
    [](auto const& param_info) { return param_info.param.name; });

}
