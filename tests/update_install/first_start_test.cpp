// The first start of a new version: the watcher (the update helper's
// `watch`) starting it, letting it be once it proved itself, and undoing it
// when it ends first or takes too long; the list of versions that failed
// here; the new program's confirmation.

#include "src/update/first_start.h"
#include "tests/support/minisign_tool.h"
#include "tests/update_install/install_fixture.h"

namespace {

using namespace vostrel;
using namespace vostrel::update;
using namespace vostrel::update::testing;

class FirstStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_location);
        fs::create_directories(m_previous);
        write_marker(m_location);
        write_marker(m_previous);
        add_update_helper(m_previous);
        // The previous version says that it started.
        program(m_previous, "echo \"$@\" >'" + (m_root / "previous-started").string() + "'");
    }

    static void program(fs::path const& bundle, std::string const& body)
    {
        test::write_file(bundle / "vostrel-desktop", "#!/bin/sh\n" + body + "\n");
        ::chmod((bundle / "vostrel-desktop").c_str(), 0755);
    }

    // Runs the previous bundle's watcher as the old program's restart would,
    // once the old program has ended (its standard input is at its end).
    test::CommandResult watch(std::chrono::milliseconds limit = first_start_limit)
    {
        FirstStartWatch request {
            .install_location = m_location,
            .previous_version = "0.1.0",
            .new_version = "0.2.0",
            .state_directory = m_state,
            .command = { (m_location / "vostrel-desktop").string(), "--flag" },
            .limit = limit,
        };
        std::vector<std::string> argv { (m_previous / "vostrel-update-helper").string() };
        auto arguments = watch_arguments(request);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return test::run_command(argv);
    }

    test::TempDir m_root { "vostrel-first-start-" };
    fs::path m_location { m_root / "apps" / "vostrel-desktop" };
    fs::path m_previous { previous_bundle_path(m_location) };
    fs::path m_state { m_root / "state" / "com.vostrel.desktop" };
};

// A new version that proves itself: the watcher lets it be and writes
// nothing; the program's own confirmation removes the previous bundle.
TEST_F(FirstStart, ANewVersionThatProvesItselfIsLeftAloneAndThePreviousBundleGoes)
{
    // The new program, as its update task does once its window is up.
    program(m_location, "sleep 0.2; rm -f '" + (m_state / "update-pending").string() + "'; sleep 0.3; echo new >'" + (m_root / "new-ran").string() + "'");
    auto result = watch();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(failed_versions(m_state).empty());
    EXPECT_FALSE(fs::exists(m_root / "previous-started"));
    EXPECT_TRUE(fs::exists(m_previous)) << "the watcher leaves the previous bundle to the new program";

    // What the new program's confirmation does: only for its own version at
    // its own location, and only while the record is there.
    test::write_file(m_state / "update-pending", "0.2.0\n" + m_location.string() + "\n");
    confirm_first_start(m_state, "0.3.0", m_location);
    confirm_first_start(m_state, "0.2.0", m_root / "elsewhere");
    EXPECT_TRUE(fs::exists(m_state / "update-pending"));
    EXPECT_TRUE(fs::exists(m_previous));
    confirm_first_start(m_state, "0.2.0", m_location);
    EXPECT_FALSE(fs::exists(m_state / "update-pending"));
    EXPECT_FALSE(fs::exists(m_previous));
}

struct Failure {
    std::string name;
    std::string body;
    std::chrono::milliseconds limit;
};

class FirstStartFails : public FirstStart, public ::testing::WithParamInterface<Failure> { };

TEST_P(FirstStartFails, PutsThePreviousVersionBackAndStartsIt)
{
    program(m_location, GetParam().body);
    auto result = watch(GetParam().limit);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "update failed: Vostrel 0.2.0 did not start; Vostrel 0.1.0 was put back\n");
    // The previous bundle is back and was started with the same arguments;
    // the version that failed is gone and listed.
    EXPECT_EQ(test::read_file(m_root / "previous-started"), "--flag\n");
    EXPECT_TRUE(fs::exists(m_location / "vostrel-update-helper"));
    EXPECT_FALSE(fs::exists(m_previous));
    EXPECT_EQ(failed_versions(m_state), std::vector<std::string> { "0.2.0" });
    EXPECT_TRUE(has_failed_here(m_state, "0.2.0"));
    EXPECT_FALSE(has_failed_here(m_state, "0.3.0"));
    EXPECT_FALSE(fs::exists(m_state / "update-pending"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstStartFails,
    ::testing::Values(Failure { "exits_at_once", "exit 3", first_start_limit },
        Failure { "is_killed", "kill -9 $$", first_start_limit },
        // Never shows its window: killed once the time is up.
        Failure { "does_not_prove_itself_in_time", "exec sleep 30", std::chrono::milliseconds(500) }),
    [](auto const& case_info) { return case_info.param.name; });

// Where root owns the bundle the watcher asks pkexec to run the previous
// bundle's helper with `undo`, which swaps it back by itself: the helper's
// own directory must be a previous version's bundle beside a bundle.
TEST_F(FirstStart, UndoAsTheAdministratorSwapsThePreviousBundleBackAndRemovesTheFailedOne)
{
    program(m_location, "exit 3");
    auto helper = (m_previous / "vostrel-update-helper").string();
    auto undone = test::run_command({ helper, "undo" });
    EXPECT_EQ(undone.status, 0) << undone.output;
    EXPECT_TRUE(fs::exists(m_location / "vostrel-update-helper"));
    EXPECT_FALSE(fs::exists(m_previous));

    // From a bundle that is not a previous version's: refused.
    auto again = test::run_command({ (m_location / "vostrel-update-helper").string(), "undo" });
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.output, m_location.string() + " is not a previous version's bundle\n");
}

TEST(FailedVersions, AreKeptOnceEachInTheStateDirectory)
{
    test::TempDir root("vostrel-failed-");
    auto state = root / "state" / "com.vostrel.desktop";
    EXPECT_TRUE(failed_versions(state).empty());
    ASSERT_TRUE(add_failed_version(state, "0.2.0").ok());
    ASSERT_TRUE(add_failed_version(state, "0.2.1").ok());
    ASSERT_TRUE(add_failed_version(state, "0.2.0").ok());
    EXPECT_EQ(test::read_file(state / "failed-versions"), "0.2.0\n0.2.1\n");
}

TEST(UpdateStateDirectory, FollowsXdgStateHomeOrTheHomeDirectory)
{
    auto saved_state = std::getenv("XDG_STATE_HOME") ? std::optional<std::string>(std::getenv("XDG_STATE_HOME")) : std::nullopt;
    auto saved_home = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    setenv("XDG_STATE_HOME", "/srv/state", 1);
    EXPECT_EQ(update_state_directory(), "/srv/state/com.vostrel.desktop");
    // A relative value is not a base directory (the XDG rule).
    setenv("XDG_STATE_HOME", "state", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(update_state_directory(), "/home/someone/.local/state/com.vostrel.desktop");
    saved_state ? (void)setenv("XDG_STATE_HOME", saved_state->c_str(), 1) : (void)unsetenv("XDG_STATE_HOME");
    saved_home ? (void)setenv("HOME", saved_home->c_str(), 1) : (void)unsetenv("HOME");
}

}
