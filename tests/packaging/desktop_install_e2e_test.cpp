// The per-user install as a user meets it, under Xvfb in a throwaway home
// with its own XDG directories and D-Bus session: a release package of the
// test build (pointed at the stand-in) unpacked and installed with its
// install.sh; the desktop's tools name our entry for vostrel-desktop: links;
// `gio open` starts the installed program, which reaches the dashboard with
// the window class of its desktop entry; a second link reaches the running
// instance; and the uninstall gives the home back as it was.

#include "config/config.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/packaging/packaging_support.h"
#include "tests/standin/standin.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vostrel::e2e {

namespace {

namespace fs = std::filesystem;
using packaging_test::Snapshot;

std::string const app_id(config::app_id);
std::string const entry_name = app_id + ".desktop";

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

auto on_page(std::string page)
{
    return [page](standin::Report const& report) { return report.value("page", "") == page; };
}

struct ProcessInfo {
    int pid { 0 };
    int parent { 0 };
    char state { '?' };
};

std::optional<ProcessInfo> process_info(int pid)
{
    std::string text = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    // "PID (COMM) STATE PPID ...": the name may hold anything, so read after
    // its last ")".
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 > text.size())
        return std::nullopt;
    ProcessInfo info { pid, 0, text[close + 2] };
    info.parent = std::atoi(text.c_str() + close + 4);
    return info;
}

// The live processes running `executable`.
std::vector<int> processes_running(fs::path const& executable)
{
    std::vector<int> pids;
    for (auto const& entry : fs::directory_iterator("/proc")) {
        int pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0)
            continue;
        std::error_code error;
        auto exe = fs::read_symlink(entry.path() / "exe", error);
        auto info = process_info(pid);
        if (!error && exe == executable && info && info->state != 'Z')
            pids.push_back(pid);
    }
    return pids;
}

class DesktopInstall : public E2ETest {
protected:
    void SetUp() override
    {
        E2ETest::SetUp();
        if (HasFatalFailure())
            return;
        // What `gio open` starts outlives gio: this test adopts it, so that
        // it can end it by its process id and collect it.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        char work_template[] = "/tmp/vostrel-desktop-install-XXXXXX";
        m_work = mkdtemp(work_template);
    }

    void TearDown() override
    {
        if (m_program > 0 && kill(m_program, 0) == 0) {
            kill(m_program, SIGKILL);
            waitpid(m_program, nullptr, 0);
        }
        collect_exited_children();
        E2ETest::TearDown();
        std::error_code ignored;
        fs::remove_all(m_work, ignored);
    }

    // Adopted processes that ended (the second launch) are collected by
    // their ids.
    void collect_exited_children()
    {
        for (auto const& entry : fs::directory_iterator("/proc")) {
            int pid = std::atoi(entry.path().filename().c_str());
            auto info = pid > 0 ? process_info(pid) : std::nullopt;
            if (info && info->parent == getpid() && info->state == 'Z' && pid != m_program)
                waitpid(pid, nullptr, WNOHANG);
        }
    }

    std::map<std::string, std::string> environment() const
    {
        auto environment = session_environment();
        environment["XDG_STATE_HOME"] = (m_home / "state").string();
        environment["XDG_CURRENT_DESKTOP"] = "";
        environment["VOSTREL_E2E_APP_URL"] = m_app_url;
        return environment;
    }

    CommandResult run(std::vector<std::string> const& argv) const { return run_command(argv, environment()); }

    // The release package of the test build, made and unpacked as a user
    // gets it: the install step's bundle with the test build as its
    // executable, packaged by vostrel-tool, unpacked with tar.
    std::optional<fs::path> unpacked_release(std::string& problem)
    {
        auto stage = packaging_test::install_bundle(m_work / "stage", problem);
        if (!stage)
            return std::nullopt;
        fs::copy_file(VOSTREL_E2E_PROGRAM, *stage / "vostrel-desktop", fs::copy_options::overwrite_existing);
        auto package = m_work / "vostrel-desktop.tar.gz";
        auto packaged = run_command({ VOSTREL_TOOL, "package", stage->string(), package.string() });
        fs::create_directories(m_work / "unpacked");
        auto unpacked = run_command({ "tar", "-xzf", package.string(), "-C", (m_work / "unpacked").string() });
        if (packaged.status != 0 || unpacked.status != 0) {
            problem = packaged.output + unpacked.output;
            return std::nullopt;
        }
        return m_work / "unpacked/vostrel-desktop";
    }

    // The process that owns the application's name on the session bus.
    int bus_name_owner(std::chrono::milliseconds timeout) const
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            auto reply = run_command({ "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + app_id });
            auto at = reply.output.find("uint32 ");
            if (reply.status == 0 && at != std::string::npos)
                return std::atoi(reply.output.c_str() + at + 7);
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return 0;
    }

    // The home without what the running program and its libraries wrote
    // for the user: the session's runtime files, the program's own web data,
    // window state and cache (named by its identifier), the graphics
    // driver's shader cache, the spelling checker's personal word lists,
    // and folders that hold nothing else. Those are the user's and outlive
    // an uninstall.
    Snapshot home(Snapshot const& before = {}) const
    {
        auto own = [](fs::path const& relative) {
            auto top = relative.begin()->string();
            auto second = std::next(relative.begin());
            auto inner = second == relative.end() ? std::string() : second->string();
            return top == "runtime" || ((top == "config" || top == "data" || top == "cache") && inner == app_id)
                || (top == "cache" && inner == "mesa_shader_cache") || (top == "config" && inner == "enchant");
        };
        auto all = packaging_test::snapshot(m_home);
        auto kept = packaging_test::snapshot(m_home, own);
        auto has_entries_below = [](Snapshot const& entries, std::string const& path) {
            auto below = entries.lower_bound(path + "/");
            return below != entries.end() && below->first.starts_with(path + "/");
        };
        for (auto const& [path, description] : all) {
            if (description.ends_with(" directory") && !before.contains(path) && kept.contains(path) && !has_entries_below(kept, path)
                && has_entries_below(all, path))
                kept.erase(path);
        }
        return kept;
    }

    fs::path m_work;
    std::string m_app_url;
    int m_program { 0 };
};

TEST_F(DesktopInstall, LinksStartTheInstalledProgramReachItWhileItRunsAndTheUninstallLeavesTheHomeAsItWas)
{
    auto standin = standin::Standin::start({});
    ASSERT_TRUE(standin);
    m_app_url = standin->base_url();
    std::string problem;
    auto release = unpacked_release(problem);
    ASSERT_TRUE(release) << problem;
    auto before = home();

    // The per-user install.
    auto installed = run({ (*release / "install.sh").string() });
    ASSERT_EQ(installed.status, 0) << installed.output;
    auto bundle = m_home / "data/vostrel-desktop";
    auto entry = m_home / "data/applications" / entry_name;
    ASSERT_TRUE(fs::is_regular_file(entry)) << installed.output;
    EXPECT_EQ(trimmed(run({ "xdg-mime", "query", "default", "x-scheme-handler/vostrel-desktop" }).output), entry_name);

    // The first link starts the installed program; it ends on the dashboard.
    auto opened = run({ "gio", "open", "vostrel-desktop://return" });
    ASSERT_EQ(opened.status, 0) << opened.output;
    m_program = bus_name_owner(30s);
    ASSERT_GT(m_program, 0) << "no program took the name " << app_id << " on the session bus";
    std::error_code error;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(m_program) + "/exe", error), bundle / "vostrel-desktop")
        << "the program on the bus is not the installed copy";
    ASSERT_TRUE(standin->wait_for_report(on_page("/dashboard"), 60s)) << "the installed program never reached the dashboard";

    // Its window carries the class the desktop entry names, so that panels
    // group it under the entry's icon.
    auto window = find_window(display(), "Vostrel", 20s);
    ASSERT_TRUE(window);
    auto properties = run_command({ "xprop", "-id", *window, "WM_CLASS", "_GTK_APPLICATION_ID" }, { { "DISPLAY", display() } });
    EXPECT_NE(properties.output.find("WM_CLASS(STRING) = \"" + app_id + "\", \"" + app_id + "\""), std::string::npos) << properties.output;
    EXPECT_NE(properties.output.find("_GTK_APPLICATION_ID(UTF8_STRING) = \"" + app_id + "\""), std::string::npos) << properties.output;
    EXPECT_NE(test::read_file(entry).find("\nStartupWMClass=" + app_id + "\n"), std::string::npos);

    // The second link reaches the running instance, which stays the only one.
    auto handed = run({ "gio", "open", "vostrel-desktop://auth?ticket=abc" });
    ASSERT_EQ(handed.status, 0) << handed.output;
    bool reached_handoff = standin->wait_for_report(on_page("/app/handoff"), 30s).has_value();
    std::vector<int> running;
    for (int i = 0; i < 300; ++i) {
        running = processes_running(bundle / "vostrel-desktop");
        if (running == std::vector<int> { m_program })
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(running, std::vector<int> { m_program }) << "the second link started an instance of its own";
    EXPECT_EQ(bus_name_owner(5s), m_program);
    auto windows = run_command({ "xdotool", "search", "--onlyvisible", "--name", "^Vostrel$" }, { { "DISPLAY", display() } });
    EXPECT_EQ(std::count(windows.output.begin(), windows.output.end(), '\n'), 1) << windows.output;

    // The program ends by its id; the uninstall gives the home back.
    kill(m_program, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = waitpid(m_program, nullptr, WNOHANG) == m_program;
        if (!ended)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(ended) << "the program did not end on SIGTERM";
    m_program = 0;
    collect_exited_children();
    auto removed = run({ (bundle / "install.sh").string(), "--uninstall" });
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_EQ(packaging_test::difference(before, home(before)), "") << "the uninstall left the home changed";
    EXPECT_EQ(trimmed(run({ "xdg-mime", "query", "default", "x-scheme-handler/vostrel-desktop" }).output), "");

    EXPECT_TRUE(reached_handoff) << "the running instance did not load the hand-off page";
}

}

}
