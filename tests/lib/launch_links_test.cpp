// The first instance reads its launch links with the URL parser: a link of
// the right shape that the parser cannot read is said and dropped, options
// and readable links pass on in their order.

#include "src/lib/command_line.h"
#include "src/lib/launch_links.h"

#include <gtest/gtest.h>

using namespace vostrel;

namespace {

struct LaunchCase {
    std::string name;
    std::vector<char const*> argv;
    std::vector<std::string> arguments;
    std::string errors;
    friend void PrintTo(LaunchCase const& c, std::ostream* out) { *out << c.name; }
};

class ReadableLaunchArgumentsTest : public testing::TestWithParam<LaunchCase> { };

}

TEST_P(ReadableLaunchArgumentsTest, DropsWhatTheParserCannotRead)
{
    auto const& c = GetParam();
    // The entry let every link through: only the parser tells them apart.
    for (std::size_t i = 1; i < c.argv.size(); ++i) {
        std::string_view argument = c.argv[i];
        if (!argument.starts_with("-") && argument != ":7") {
            EXPECT_TRUE(is_link_argument(argument)) << argument;
        }
    }
    auto launch = readable_launch_arguments(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(launch.arguments, c.arguments);
    EXPECT_EQ(launch.errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadableLaunchArgumentsTest,
    testing::Values(LaunchCase { "NoLinks", { "vostrel-desktop" }, { "vostrel-desktop" }, "" },
        LaunchCase { "ReadableLinksInTheirOrder", { "vostrel-desktop", "vostrel-desktop://auth?ticket=a%2Db", "vostrel-desktop://return" },
            { "vostrel-desktop", "vostrel-desktop://auth?ticket=a%2Db", "vostrel-desktop://return" }, "" },
        LaunchCase { "AHostWithASpaceEscaped", { "vostrel-desktop", "http://exa%20mple/" }, { "vostrel-desktop" },
            "ignoring http://exa%20mple/: not a URL\n" },
        LaunchCase { "AnUnclosedAddress", { "vostrel-desktop", "https://[::1/", "vostrel-desktop://return" },
            { "vostrel-desktop", "vostrel-desktop://return" }, "ignoring https://[::1/: not a URL\n" },
        LaunchCase { "APortOutOfRange", { "vostrel-desktop", "http://127.0.0.1:99999/" }, { "vostrel-desktop" },
            "ignoring http://127.0.0.1:99999/: not a URL\n" },
        LaunchCase { "DisplayOptionsStay", { "vostrel-desktop", "--display", ":7", "--display=:8", "http://[x]/", "vostrel-desktop://return" },
            { "vostrel-desktop", "--display", ":7", "--display=:8", "vostrel-desktop://return" }, "ignoring http://[x]/: not a URL\n" }),
    [](auto const& param_info) { return param_info.param.name; });
