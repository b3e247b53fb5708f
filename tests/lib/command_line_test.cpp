// `vostrel-desktop --version`: answered by the process entry, with no
// display, no session bus and no running instance.

#include "config/config.h"
#include "src/lib/command_line.h"
#include "tests/support/loaded_libraries.h"
#include "tests/support/minisign_tool.h"

#include <gtest/gtest.h>

using namespace vostrel;

namespace {

struct VersionOptionCase {
    std::string name;
    std::vector<char const*> argv;
    bool asks;
    friend void PrintTo(VersionOptionCase const& c, std::ostream* out) { *out << c.name; }
};

class VersionOptionTest : public testing::TestWithParam<VersionOptionCase> { };

// The program with nothing of a desktop session around it.
test::CommandResult run_without_a_session(std::string const& program)
{
    return test::run_command({ "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS", program, "--version" });
}

}

TEST_P(VersionOptionTest, IsAnArgumentOfItsOwnBeforeTheEndOfOptions)
{
    auto const& c = GetParam();
    EXPECT_EQ(asks_for_version(static_cast<int>(c.argv.size()), c.argv.data()), c.asks);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionOptionTest,
    testing::Values(VersionOptionCase { "Alone", { "vostrel-desktop", "--version" }, true },
        VersionOptionCase { "AfterAnOption", { "vostrel-desktop", "--display=:1", "--version" }, true },
        VersionOptionCase { "None", { "vostrel-desktop" }, false },
        VersionOptionCase { "ALink", { "vostrel-desktop", "vostrel-desktop://return" }, false },
        VersionOptionCase { "AfterTheEndOfOptions", { "vostrel-desktop", "--", "--version" }, false },
        VersionOptionCase { "TheProgramsOwnName", { "--version" }, false },
        VersionOptionCase { "Misspelt", { "vostrel-desktop", "-version" }, false }),
    [](auto const& param_info) { return param_info.param.name; });

TEST(VersionLine, IsTheDisplayNameAndTheVersion)
{
    EXPECT_EQ(version_line(), "Vostrel " + std::string(config::version));
}

TEST(VersionOption, TheProgramPrintsItsVersionWithoutADisplay)
{
    auto result = run_without_a_session(VOSTREL_PROGRAM);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "Vostrel " VOSTREL_PROGRAM_VERSION "\n");
}

// The dynamic loader's own account: `--version` loads the C++ runtime and
// nothing else: not GIO, nor the libraries of the window system, the updater
// (libcurl, libarchive, libsodium) or the URL parser (ICU).
TEST(VersionOption, LoadsNothingBeyondTheCxxRuntime)
{
    auto result = test::run_command({ "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS", "LD_DEBUG=files",
        VOSTREL_PROGRAM, "--version" });
    EXPECT_EQ(result.status, 0) << result.output;
    auto loaded = test::loaded_libraries(result.output);
    EXPECT_TRUE(loaded.contains("libstdc++.so.6")) << "no account of the loaded libraries:\n" << result.output;
    EXPECT_EQ(test::libraries_beyond(loaded, test::Allowed::CxxRuntime), std::set<std::string> {}) << result.output;
}

TEST(VersionOption, ATestBuildAtAnotherVersionPrintsThatVersion)
{
    auto result = run_without_a_session(VOSTREL_NEXT_PROGRAM);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "Vostrel 0.2.0\n");
}
