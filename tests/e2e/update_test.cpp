// The update road as a user travels it, with real binaries: a bundle of the
// program at 0.1.0, laid out by the build's install step in a temporary
// directory and started from there; a local HTTPS update server whose
// certificate authority the test build trusts; a 0.2.0 bundle packaged with
// `vostrel-tool package` and signed with the real `minisign` under a key
// pair made for the test; the prompt read from the accessibility tree and
// answered with the keyboard or the mouse through xdotool.

#include "tests/e2e/accessibility.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/standin/standin.h"
#include "tests/support/https_server.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <sstream>
#include <thread>

namespace vostrel::e2e {

namespace {

namespace fs = std::filesystem;
using standin::Report;
using standin::Standin;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr std::string_view prompt_title = "Update Vostrel";
constexpr std::string_view prompt_message = "Vostrel 0.2.0 is ready. Install it now? Vostrel restarts when it's done.";
constexpr std::string_view package_name = "vostrel-desktop-0.2.0.tar.gz";

std::string build_dir()
{
    char const* dir = std::getenv("VOSTREL_BUILD_DIR");
    return dir ? dir : ".";
}

// `cmake --install BUILD --prefix DIR --component COMPONENT --strip`: a
// bundle as small as a release's.
void install_bundle(std::string const& component, fs::path const& prefix)
{
    auto installed = run_command({ VOSTREL_CMAKE_COMMAND, "--install", build_dir(), "--prefix", prefix.string(), "--component", component, "--strip" });
    ASSERT_EQ(installed.status, 0) << installed.output;
    ASSERT_TRUE(fs::is_regular_file(prefix / "vostrel-desktop")) << installed.output;
}

// What a bundle directory holds: every path with its contents.
std::map<std::string, std::string> snapshot(fs::path const& bundle)
{
    std::map<std::string, std::string> files;
    for (auto const& entry : fs::recursive_directory_iterator(bundle))
        files[fs::relative(entry.path(), bundle).string()] = entry.is_regular_file() ? test::read_file(entry.path()) : "<" + std::to_string(static_cast<int>(entry.status().type())) + ">";
    return files;
}

// The updater's temporary directories ("vostrel-update-unpack-...",
// "vostrel-update-backup-...") in `directory`.
std::vector<std::string> update_leftovers(fs::path const& directory)
{
    std::vector<std::string> left;
    std::error_code ignored;
    for (auto const& entry : fs::directory_iterator(directory, ignored)) {
        auto name = entry.path().filename().string();
        if (name.starts_with("vostrel-update-"))
            left.push_back(name);
    }
    return left;
}

// The processes whose executable is `path`, other than `except`.
std::vector<int> processes_running(fs::path const& path, int except = -1)
{
    std::vector<int> found;
    std::error_code ignored;
    auto wanted = fs::weakly_canonical(path, ignored);
    for (auto const& entry : fs::directory_iterator("/proc", ignored)) {
        auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code error;
        auto exe = fs::read_symlink(entry.path() / "exe", error);
        int pid = std::stoi(name);
        if (!error && exe == wanted && pid != except)
            found.push_back(pid);
    }
    return found;
}

std::vector<std::string> lines_starting(std::string const& log, std::string_view prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix))
            lines.push_back(line);
    }
    return lines;
}

// Every line the update task may write.
std::vector<std::string> update_lines(std::string const& log)
{
    std::vector<std::string> lines;
    for (auto prefix : { "updater unavailable: ", "update check failed: ", "update failed: " }) {
        for (auto& line : lines_starting(log, prefix))
            lines.push_back(line);
    }
    return lines;
}

auto dashboard_of(std::string version)
{
    return [token = "VostrelDesktop/" + version](Report const& report) {
        return report.value("page", "") == "/dashboard" && report.value("user_agent", "").ends_with(token);
    };
}

class UpdateTest : public E2ETest {
protected:
    // Made once for the whole test program: the key pairs, the 0.2.0
    // package and its signatures.
    static void SetUpTestSuite()
    {
        E2ETest::SetUpTestSuite();
        s_work = std::make_unique<test::TempDir>("vostrel-update-e2e-");

        s_release_key = std::make_unique<test::MinisignKey>(s_work->path(), "release");
        s_other_key = std::make_unique<test::MinisignKey>(s_work->path(), "other");
        auto stage = s_work->path() / "stage" / "vostrel-desktop";
        install_bundle("e2e-bundle-0.2.0", stage);
        auto packaged = run_command({ VOSTREL_TOOL, "package", stage.string(), package_file().string() });
        ASSERT_EQ(packaged.status, 0) << packaged.output;
        auto comment = "timestamp:" + std::to_string(std::time(nullptr)) + "\tversion:0.2.0";
        s_signature = s_release_key->sign_base64(package_file(), test::SignatureFormat::Prehashed, comment);
        s_other_signature = s_other_key->sign_base64(package_file(), test::SignatureFormat::Prehashed, comment);

        // A signed 0.2.0 whose program ends with status 3 at once, as a
        // release that crashes at start would.
        auto broken = s_work->path() / "stage-broken" / "vostrel-desktop";
        install_bundle("e2e-bundle-0.2.0", broken);
        fs::remove(broken / "vostrel-desktop");
        test::write_file(broken / "vostrel-desktop", "#!/bin/sh\nexit 3\n");
        fs::permissions(broken / "vostrel-desktop", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        fs::create_directories(broken_package_file().parent_path());
        auto packaged_broken = run_command({ VOSTREL_TOOL, "package", broken.string(), broken_package_file().string() });
        ASSERT_EQ(packaged_broken.status, 0) << packaged_broken.output;
        s_broken_signature = s_release_key->sign_base64(broken_package_file(), test::SignatureFormat::Prehashed, comment);
    }

    static fs::path broken_package_file() { return s_work->path() / "broken" / std::string(package_name); }

    static void TearDownTestSuite()
    {
        s_release_key.reset();
        s_other_key.reset();
        s_work.reset();
        E2ETest::TearDownTestSuite();
    }

    static fs::path package_file() { return s_work->path() / std::string(package_name); }

    void SetUp() override
    {
        E2ETest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_FALSE(s_signature.empty()) << "the 0.2.0 package was not made";
        if (!s_accessibility_prepared) {
            std::string problem;
            ASSERT_TRUE(prepare_accessibility_bus(display(), s_work->path() / "a11y", problem)) << problem;
            s_accessibility_prepared = true;
        }
        m_bundle = m_home / "Vostrel" / "vostrel-desktop";
        m_program = m_bundle / "vostrel-desktop";
        m_temporary = m_home / "tmp";
        fs::create_directories(m_temporary);
        install_bundle("e2e-bundle", m_bundle);
        m_standin = Standin::start({});
        ASSERT_TRUE(m_standin) << "the stand-in could not start";
    }

    void TearDown() override
    {
        // The restarted program is not our child: end it by its process id.
        for (int pid : processes_running(m_program)) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 100 && fs::exists("/proc/" + std::to_string(pid)); ++i)
                std::this_thread::sleep_for(50ms);
            if (fs::exists("/proc/" + std::to_string(pid)))
                kill(pid, SIGKILL);
        }
        E2ETest::TearDown();
    }

    // The update server offers 0.2.0, signed with `signature` (or the
    // package `package` as `version`).
    void offer_release(std::string const& signature, std::optional<fs::path> package = std::nullopt, std::string const& version = "v0.2.0")
    {
        auto url = m_server.url("/" + std::string(package_name));
        nlohmann::json manifest {
            { "version", version },
            { "notes", "Faster sync" },
            { "pub_date", "2024-05-01T12:00:00Z" },
            { "platforms", { { "linux-x86_64", { { "url", url }, { "signature", signature } } } } },
        };
        m_server.respond("/latest.json", test::ScriptedResponse::json(manifest.dump()));
        m_server.respond("/" + std::string(package_name), test::ScriptedResponse { 200, test::read_file(package.value_or(package_file())), "application/octet-stream", {}, {} });
    }

    std::size_t dashboards_of(std::string const& version) const
    {
        auto reports = m_standin->reports();
        return static_cast<std::size_t>(std::count_if(reports.begin(), reports.end(), dashboard_of(version)));
    }

    fs::path previous_bundle() const { return m_bundle.parent_path() / "vostrel-desktop (previous version)"; }

    std::shared_ptr<Process> start_bundle(std::string const& endpoint = {})
    {
        return start(m_program.string(), {},
            {
                { "VOSTREL_E2E_APP_URL", m_standin->base_url() },
                { "VOSTREL_E2E_UPDATE_ENDPOINT", endpoint.empty() ? m_server.url("/latest.json") : endpoint },
                { "VOSTREL_E2E_UPDATE_PUBLIC_KEY", s_release_key->public_key_base64() },
                { "VOSTREL_E2E_TEST_CA_FILE", test::TestCertificates::shared().ca_file().string() },
                { "TMPDIR", m_temporary.string() },
                // Loopback servers are reached directly, whatever proxy the
                // machine names.
                { "no_proxy", "127.0.0.1,localhost" },
                { "NO_PROXY", "127.0.0.1,localhost" },
            });
    }

    // Waits for the prompt, reads it as a screen reader does, and checks
    // what it says and offers.
    std::optional<AccessibleWindow> expect_prompt(Process& vostrel)
    {
        auto window = find_window(display(), std::string(prompt_title), 60s);
        EXPECT_TRUE(window) << "no window titled \"" << prompt_title << "\"; program log:\n" << vostrel.log_text();
        if (!window)
            return std::nullopt;
        std::this_thread::sleep_for(300ms);
        (void)screenshot(display(), artifact("prompt.png"));
        // It stays above the main window (X's WM_TRANSIENT_FOR names it),
        // and it has the keyboard: Enter goes to it.
        auto main_window = find_window(display(), "Vostrel", 5s);
        EXPECT_TRUE(main_window) << "no main window beside the prompt";
        auto transient = run_command({ "xprop", "-id", *window, "WM_TRANSIENT_FOR" }, { { "DISPLAY", display() } });
        auto parent = transient.output.find("window id # ");
        EXPECT_NE(parent, std::string::npos) << "the prompt has no parent window: " << transient.output;
        if (parent != std::string::npos && main_window) {
            EXPECT_EQ(std::stoul(transient.output.substr(parent + 12), nullptr, 16), std::stoul(*main_window))
                << "the prompt is transient for another window: " << transient.output;
        }
        std::string active;
        for (int i = 0; i < 50 && active != *window; ++i) {
            active = run_command({ "xdotool", "getactivewindow" }, { { "DISPLAY", display() } }).output;
            active.erase(active.find_last_not_of("\n") + 1);
            if (active != *window)
                std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(active, *window) << "the prompt does not have the focus";
        auto prompt = find_accessible_window(std::string(prompt_title), 20s);
        EXPECT_TRUE(prompt) << "the prompt is not in the accessibility tree:\n" << describe_accessible_desktop();
        if (!prompt)
            return std::nullopt;
        // An informational message dialog: GTK names it by its kind.
        EXPECT_EQ(prompt->role, "alert");
        EXPECT_EQ(prompt->name, "Information");
        EXPECT_EQ(prompt->process_id, vostrel.pid());
        EXPECT_THAT(prompt->texts("label"), ElementsAre(std::string(prompt_title), std::string(prompt_message)));
        EXPECT_THAT(prompt->texts("push button"), ElementsAre("Later", "Install"));
        return prompt;
    }

    // Sends a key to whichever window has the focus, as the keyboard would.
    void press(std::string const& key)
    {
        auto pressed = run_command({ "xdotool", "key", key }, { { "DISPLAY", display() } });
        ASSERT_EQ(pressed.status, 0) << pressed.output;
    }

    void expect_no_leftovers()
    {
        EXPECT_THAT(update_leftovers(m_temporary), testing::IsEmpty()) << "in " << m_temporary;
        EXPECT_THAT(update_leftovers(m_bundle.parent_path()), testing::IsEmpty()) << "in " << m_bundle.parent_path();
    }

    static inline std::unique_ptr<test::TempDir> s_work;
    static inline std::unique_ptr<test::MinisignKey> s_release_key;
    static inline std::unique_ptr<test::MinisignKey> s_other_key;
    static inline std::string s_signature;
    static inline std::string s_other_signature;
    static inline std::string s_broken_signature;
    static inline bool s_accessibility_prepared { false };

    test::HttpsServer m_server;
    std::unique_ptr<Standin> m_standin;
    fs::path m_bundle;
    fs::path m_program;
    fs::path m_temporary;
};

TEST_F(UpdateTest, InstallWithEnterRestartsIntoTheNewVersionFromTheSamePath)
{
    offer_release(s_signature);
    auto vostrel = start_bundle();
    ASSERT_TRUE(m_standin->wait_for_report(dashboard_of("0.1.0"), 60s)) << vostrel->log_text();
    ASSERT_TRUE(expect_prompt(*vostrel));

    // Enter chooses the default button.
    press("Return");
    auto ended = vostrel->wait(60s);
    ASSERT_TRUE(ended) << "the old program did not end; log:\n" << vostrel->log_text();
    EXPECT_EQ(*ended, 0) << vostrel->log_text();

    auto report = m_standin->wait_for_report(dashboard_of("0.2.0"), 60s);
    ASSERT_TRUE(report) << "no dashboard from 0.2.0; log:\n" << vostrel->log_text();
    (void)screenshot(display(), artifact("after-restart.png"));
    auto running = processes_running(m_program);
    ASSERT_EQ(running.size(), 1u) << "one new program runs from " << m_program;
    EXPECT_NE(running[0], vostrel->pid());

    auto version = run_command({ m_program.string(), "--version" }, { { "DISPLAY", "" } });
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "Vostrel 0.2.0\n");
    EXPECT_EQ(test::read_file(m_bundle / "vostrel-desktop.bundle"), "com.vostrel.desktop\n");
    // Started well: the previous bundle goes, and nothing is said.
    for (int i = 0; i < 100 && fs::exists(previous_bundle()); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(previous_bundle())) << "the previous bundle is still there";
    EXPECT_THAT(update_lines(vostrel->log_text()), testing::IsEmpty());
    expect_no_leftovers();
    auto requests = m_server.requests();
    ASSERT_EQ(std::count_if(requests.begin(), requests.end(), [](auto const& r) { return r.path == "/latest.json"; }), 2)
        << "the old program asked once, the new one once";
}

// A release that cannot start does not brick the program: the watcher the
// old program leaves behind puts 0.1.0 back and starts it, and 0.2.0 is not
// offered on this machine again; a later version is.
TEST_F(UpdateTest, AVersionThatCannotStartIsUndoneAndNotOfferedAgain)
{
    offer_release(s_broken_signature, broken_package_file());
    auto before = snapshot(m_bundle);
    auto vostrel = start_bundle();
    ASSERT_TRUE(m_standin->wait_for_report(dashboard_of("0.1.0"), 60s)) << vostrel->log_text();
    ASSERT_TRUE(expect_prompt(*vostrel));
    press("Return");
    auto ended = vostrel->wait(60s);
    ASSERT_TRUE(ended) << "the old program did not end; log:\n" << vostrel->log_text();

    // 0.1.0 runs again from the same path and reaches the dashboard.
    for (int i = 0; i < 600 && dashboards_of("0.1.0") < 2; ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(dashboards_of("0.1.0"), 2u) << "0.1.0 did not come back; log:\n" << vostrel->log_text();
    EXPECT_EQ(dashboards_of("0.2.0"), 0u);
    EXPECT_THAT(update_lines(vostrel->log_text()), ElementsAre("update failed: Vostrel 0.2.0 did not start; Vostrel 0.1.0 was put back"));
    auto version = run_command({ m_program.string(), "--version" }, { { "DISPLAY", "" } });
    EXPECT_EQ(version.output, "Vostrel 0.1.0\n");
    EXPECT_EQ(snapshot(m_bundle), before);
    EXPECT_FALSE(fs::exists(previous_bundle()));
    EXPECT_EQ(test::read_file(m_home / ".local/state/com.vostrel.desktop/failed-versions"), "0.2.0\n");
    auto running = processes_running(m_program);
    ASSERT_EQ(running.size(), 1u);

    // The next launch is not offered 0.2.0 ...
    kill(running[0], SIGTERM);
    for (int i = 0; i < 100 && fs::exists("/proc/" + std::to_string(running[0])); ++i)
        std::this_thread::sleep_for(50ms);
    auto next = start_bundle();
    for (int i = 0; i < 600 && dashboards_of("0.1.0") < 3; ++i)
        std::this_thread::sleep_for(100ms);
    auto checks_before = m_server.requests().size();
    for (int i = 0; i < 50 && m_server.requests().size() == checks_before; ++i)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(find_window(display(), std::string(prompt_title), 0ms)) << "0.2.0 was offered again";
    EXPECT_THAT(update_lines(next->log_text()), testing::IsEmpty());
    next->stop();

    // ... and 0.3.0 is.
    offer_release(s_broken_signature, broken_package_file(), "0.3.0");
    auto later = start_bundle();
    EXPECT_TRUE(find_window(display(), std::string(prompt_title), 60s)) << "0.3.0 was not offered; log:\n" << later->log_text();
    auto offered = find_accessible_window(std::string(prompt_title), 20s);
    ASSERT_TRUE(offered);
    EXPECT_THAT(offered->texts("label"), testing::Contains("Vostrel 0.3.0 is ready. Install it now? Vostrel restarts when it's done."));
}

TEST_F(UpdateTest, LaterWritesNothingChangesNothingAndTheNextLaunchAsksAgain)
{
    offer_release(s_signature);
    auto before = snapshot(m_bundle);
    auto vostrel = start_bundle();
    ASSERT_TRUE(m_standin->wait_for_report(dashboard_of("0.1.0"), 60s)) << vostrel->log_text();
    auto prompt = expect_prompt(*vostrel);
    ASSERT_TRUE(prompt);
    auto later = prompt->item("push button", "Later");
    ASSERT_TRUE(later);

    auto click = run_command({ "xdotool", "mousemove", std::to_string(later->extents.centre_x()), std::to_string(later->extents.centre_y()), "click", "1" },
        { { "DISPLAY", display() } });
    ASSERT_EQ(click.status, 0) << click.output;
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        std::this_thread::sleep_for(100ms);
        gone = run_command({ "xdotool", "search", "--onlyvisible", "--name", "^" + std::string(prompt_title) + "$" }, { { "DISPLAY", display() } }).status != 0;
    }
    EXPECT_TRUE(gone) << "the prompt is still open after \"Later\"";
    std::this_thread::sleep_for(1s);

    EXPECT_FALSE(vostrel->wait(0ms)) << "the program ended after \"Later\"";
    EXPECT_THAT(update_lines(vostrel->log_text()), testing::IsEmpty());
    EXPECT_EQ(snapshot(m_bundle), before);
    auto requests = m_server.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](auto const& r) { return r.path != "/latest.json"; }), 0)
        << "nothing was downloaded";
    EXPECT_EQ(processes_running(m_program), std::vector<int> { vostrel->pid() });

    // Nothing remembers the answer.
    vostrel->stop();
    auto again = start_bundle();
    ASSERT_TRUE(expect_prompt(*again));
}

TEST_F(UpdateTest, APackageSignedWithAnotherKeyIsRefusedSaidInADialogAndNothingRestarts)
{
    offer_release(s_other_signature);
    auto before = snapshot(m_bundle);
    auto vostrel = start_bundle();
    ASSERT_TRUE(m_standin->wait_for_report(dashboard_of("0.1.0"), 60s)) << vostrel->log_text();
    ASSERT_TRUE(expect_prompt(*vostrel));

    press("Return");
    std::vector<std::string> lines;
    for (int i = 0; i < 300 && lines.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        lines = update_lines(vostrel->log_text());
    }
    EXPECT_THAT(lines, ElementsAre("update failed: The signature was created with a different key than the one provided"));

    // The user chose Install and is waiting: the failure is also said in a
    // dialog, read here as a screen reader does, and OK (Enter) closes it.
    auto failure = find_accessible_window(std::string(prompt_title), 20s);
    ASSERT_TRUE(failure) << "no failure dialog in the accessibility tree:\n" << describe_accessible_desktop();
    EXPECT_EQ(failure->role, "alert");
    EXPECT_EQ(failure->name, "Error");
    EXPECT_EQ(failure->process_id, vostrel->pid());
    EXPECT_THAT(failure->texts("label"),
        ElementsAre(std::string(prompt_title), "Vostrel could not be updated: the downloaded update did not pass its signature check, so it was not installed."));
    EXPECT_THAT(failure->texts("push button"), ElementsAre("OK"));
    (void)screenshot(display(), artifact("failure.png"));
    press("Return");
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        std::this_thread::sleep_for(100ms);
        gone = run_command({ "xdotool", "search", "--onlyvisible", "--name", "^" + std::string(prompt_title) + "$" }, { { "DISPLAY", display() } }).status != 0;
    }
    EXPECT_TRUE(gone) << "the failure dialog is still open after OK";
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(vostrel->wait(0ms)) << "the program ended";
    EXPECT_EQ(processes_running(m_program), std::vector<int> { vostrel->pid() }) << "no second program started";
    EXPECT_EQ(snapshot(m_bundle), before);
    expect_no_leftovers();
}

TEST_F(UpdateTest, WithoutAServerOneLineAndTheWindowWorks)
{
    auto vostrel = start_bundle("https://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/latest.json");
    ASSERT_TRUE(m_standin->wait_for_report(dashboard_of("0.1.0"), 60s)) << vostrel->log_text();
    std::vector<std::string> lines;
    for (int i = 0; i < 100 && lines.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        lines = update_lines(vostrel->log_text());
    }
    std::this_thread::sleep_for(500ms);
    lines = update_lines(vostrel->log_text());
    ASSERT_EQ(lines.size(), 1u) << vostrel->log_text();
    EXPECT_THAT(lines[0], testing::StartsWith("update check failed: error sending request for url (https://127.0.0.1:"));
    EXPECT_FALSE(find_window(display(), std::string(prompt_title), 0ms));
    EXPECT_TRUE(find_window(display(), "Vostrel", 5s));
    EXPECT_FALSE(vostrel->wait(0ms));
}

TEST_F(UpdateTest, StartedFromADirectoryWithoutTheMarkerTheUpdaterIsUnavailable)
{
    offer_release(s_signature);
    fs::remove(m_bundle / "vostrel-desktop.bundle");
    auto vostrel = start_bundle();
    ASSERT_TRUE(m_standin->wait_for_report(dashboard_of("0.1.0"), 60s)) << vostrel->log_text();
    std::vector<std::string> lines;
    for (int i = 0; i < 100 && lines.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        lines = update_lines(vostrel->log_text());
    }
    ASSERT_EQ(lines.size(), 1u) << vostrel->log_text();
    EXPECT_THAT(lines[0], testing::StartsWith("updater unavailable: "));
    EXPECT_THAT(lines[0], HasSubstr(m_bundle.string()));
    EXPECT_EQ(m_server.request_count(), 0u);
    EXPECT_FALSE(vostrel->wait(0ms));
}

}

}
