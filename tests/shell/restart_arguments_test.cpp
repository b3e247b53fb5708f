// What a restart hands the new instance: the arguments of the first launch
// without its deep links, which were handled already.

#include "shell/core/restart.h"

#include <gtest/gtest.h>

using namespace vostrel;

namespace {

struct ArgumentsCase {
    std::string name;
    std::vector<std::string> arguments;
    std::vector<std::string> kept;
    friend void PrintTo(ArgumentsCase const& c, std::ostream* out) { *out << c.name; }
};

class RelaunchArgumentsTest : public testing::TestWithParam<ArgumentsCase> { };

}

TEST_P(RelaunchArgumentsTest, DropsTheLinksOfTheFirstLaunch)
{
    EXPECT_EQ(shell::relaunch_arguments(GetParam().arguments, { "vostrel-desktop" }), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, RelaunchArgumentsTest,
    testing::Values(
        ArgumentsCase { "ProgramAlone", { "/opt/vostrel-desktop/vostrel-desktop" }, { "/opt/vostrel-desktop/vostrel-desktop" } },
        ArgumentsCase { "SignInTicket", { "vostrel-desktop", "vostrel-desktop://auth?ticket=T1" }, { "vostrel-desktop" } },
        ArgumentsCase { "SchemeInUpperCase", { "vostrel-desktop", "VOSTREL-DESKTOP://return" }, { "vostrel-desktop" } },
        ArgumentsCase { "WithoutSlashes", { "vostrel-desktop", "vostrel-desktop:return" }, { "vostrel-desktop" } },
        ArgumentsCase { "OptionsAndOtherUrlsStay",
            { "vostrel-desktop", "--display=:1", "vostrel-desktop://return", "https://app.vostrel.com/", "two words", "vostrel-desktop://auth?ticket=T2" },
            { "vostrel-desktop", "--display=:1", "https://app.vostrel.com/", "two words" } },
        // The program's own name is never taken for a link.
        ArgumentsCase { "FirstArgumentStays", { "vostrel-desktop://odd-name" }, { "vostrel-desktop://odd-name" } },
        ArgumentsCase { "SchemeAsPartOfAPath", { "vostrel-desktop", "./vostrel-desktop:x", "/tmp/vostrel-desktop://x" },
            { "vostrel-desktop", "./vostrel-desktop:x", "/tmp/vostrel-desktop://x" } }),
    [](auto const& param_info) { return param_info.param.name; });

TEST(StartPath, IsTheRunningExecutableAsItWasAtStart)
{
    shell::note_start_path("ignored-when-proc-is-readable");
    EXPECT_EQ(shell::start_path(), std::filesystem::read_symlink("/proc/self/exe"));
}
