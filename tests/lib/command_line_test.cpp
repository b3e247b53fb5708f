// The command line: `--version`, `--help` and unknown options are answered
// by the process entry, with no display, no session bus and no running
// instance; links that are not URLs are dropped with a line.

#include "config/config.h"
#include "src/lib/command_line.h"
#include "tests/support/loaded_libraries.h"
#include "tests/support/minisign_tool.h"

#include <gtest/gtest.h>

#include <optional>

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
test::CommandResult run_without_a_session(std::string const& program, std::vector<std::string> arguments = { "--version" })
{
    std::vector<std::string> argv { "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS", program };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::run_command(argv);
}

struct ParseCase {
    std::string name;
    std::vector<char const*> argv;
    std::optional<int> exit_status;
    // What goes to standard output and standard error; "USAGE" stands for
    // the usage text.
    std::string output;
    std::string errors;
    std::vector<std::string> arguments;
    friend void PrintTo(ParseCase const& c, std::ostream* out) { *out << c.name; }
};

class ParseCommandLineTest : public testing::TestWithParam<ParseCase> { };

std::string expand_usage(std::string text)
{
    if (auto at = text.find("USAGE"); at != std::string::npos)
        text.replace(at, 5, usage_text());
    return text;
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

TEST_P(ParseCommandLineTest, AnswersOrPassesTheArgumentsOn)
{
    auto const& c = GetParam();
    auto parsed = parse_command_line(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(parsed.exit_status, c.exit_status);
    EXPECT_EQ(parsed.output, expand_usage(c.output));
    EXPECT_EQ(parsed.errors, expand_usage(c.errors));
    if (!c.exit_status) {
        EXPECT_EQ(parsed.arguments, c.arguments);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseCommandLineTest,
    testing::Values(ParseCase { "NoArguments", { "vostrel-desktop" }, std::nullopt, "", "", { "vostrel-desktop" } },
        ParseCase { "ALink", { "vostrel-desktop", "vostrel-desktop://return" }, std::nullopt, "", "",
            { "vostrel-desktop", "vostrel-desktop://return" } },
        ParseCase { "ALinkWithATicket", { "vostrel-desktop", "vostrel-desktop://auth?ticket=a%2Db" }, std::nullopt, "", "",
            { "vostrel-desktop", "vostrel-desktop://auth?ticket=a%2Db" } },
        ParseCase { "Help", { "vostrel-desktop", "--help" }, 0, "USAGE", "", {} },
        ParseCase { "ShortHelp", { "vostrel-desktop", "-h" }, 0, "USAGE", "", {} },
        ParseCase { "HelpBeforeAnUnknownOption", { "vostrel-desktop", "--help", "--bogus" }, 0, "USAGE", "", {} },
        ParseCase { "Version", { "vostrel-desktop", "--version" }, 0, "Vostrel " + std::string(config::version) + "\n", "", {} },
        ParseCase { "UnknownOption", { "vostrel-desktop", "--bogus" }, 2, "", "Unknown option --bogus\nUSAGE", {} },
        ParseCase { "UnknownShortOption", { "vostrel-desktop", "-x" }, 2, "", "Unknown option -x\nUSAGE", {} },
        ParseCase { "UnknownOptionAfterALink", { "vostrel-desktop", "vostrel-desktop://return", "--bogus" }, 2, "",
            "Unknown option --bogus\nUSAGE", {} },
        ParseCase { "GtkDebuggingOptionsAreRefused", { "vostrel-desktop", "--gtk-debug=all" }, 2, "", "Unknown option --gtk-debug=all\nUSAGE", {} },
        ParseCase { "DisplayWithItsValueJoined", { "vostrel-desktop", "--display=:7" }, std::nullopt, "", "", { "vostrel-desktop", "--display=:7" } },
        ParseCase { "DisplayWithItsValueApart", { "vostrel-desktop", "--display", ":7", "vostrel-desktop://return" }, std::nullopt, "", "",
            { "vostrel-desktop", "--display", ":7", "vostrel-desktop://return" } },
        ParseCase { "DisplayWithoutAValue", { "vostrel-desktop", "--display" }, 2, "", "Option --display needs a value\nUSAGE", {} },
        ParseCase { "ALinkWithBrokenEscapes", { "vostrel-desktop", "vostrel-desktop://%%%" }, std::nullopt, "",
            "ignoring vostrel-desktop://%%%: not a URL\n", { "vostrel-desktop" } },
        ParseCase { "AnEscapeCutShort", { "vostrel-desktop", "vostrel-desktop://auth?ticket=%4" }, std::nullopt, "",
            "ignoring vostrel-desktop://auth?ticket=%4: not a URL\n", { "vostrel-desktop" } },
        ParseCase { "ARelativePath", { "vostrel-desktop", "return" }, std::nullopt, "", "ignoring return: not a URL\n", { "vostrel-desktop" } },
        ParseCase { "ALoneDash", { "vostrel-desktop", "-" }, std::nullopt, "", "ignoring -: not a URL\n", { "vostrel-desktop" } },
        ParseCase { "OnlyTheBadLinkIsDropped", { "vostrel-desktop", "vostrel-desktop://%%%", "vostrel-desktop://return" }, std::nullopt, "",
            "ignoring vostrel-desktop://%%%: not a URL\n", { "vostrel-desktop", "vostrel-desktop://return" } },
        ParseCase { "AfterTheEndOfOptionsEverythingIsALink", { "vostrel-desktop", "--", "--bogus", "vostrel-desktop://return" }, std::nullopt, "",
            "ignoring --bogus: not a URL\n", { "vostrel-desktop", "vostrel-desktop://return" } }),
    [](auto const& param_info) { return param_info.param.name; });

TEST(Usage, NamesTheVersionOptionAndTheLinkArgument)
{
    auto usage = usage_text();
    EXPECT_NE(usage.find("--version"), std::string::npos) << usage;
    EXPECT_NE(usage.find("--help"), std::string::npos) << usage;
    EXPECT_NE(usage.find("vostrel-desktop:LINK"), std::string::npos) << usage;
    EXPECT_TRUE(usage.starts_with("Usage: vostrel-desktop ")) << usage;
}

TEST(CommandLine, TheProgramRefusesAnUnknownOptionWithStatus2AndNoWindow)
{
    // Without a display any window would end the program with 101 ("cannot
    // open display"): status 2 and the usage show that none was tried.
    auto result = run_without_a_session(VOSTREL_PROGRAM, { "--bogus" });
    EXPECT_EQ(result.status, 2) << result.output;
    EXPECT_EQ(result.output, "Unknown option --bogus\n" + usage_text());
}

TEST(CommandLine, TheProgramPrintsItsUsageForHelp)
{
    auto result = run_without_a_session(VOSTREL_PROGRAM, { "--help" });
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, usage_text());
}
