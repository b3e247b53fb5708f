// The path utilities pages reach through the module "path".

#include "shell/bridge/paths.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vostrel::shell::bridge;

namespace {

struct PathCase {
    std::string name;
    std::string function;
    std::vector<std::string> input;
    std::string expected;
};

class PathUtilities : public testing::TestWithParam<PathCase> { };

TEST_P(PathUtilities, Compute)
{
    auto const& c = GetParam();
    std::string got;
    if (c.function == "normalize")
        got = paths::normalize(c.input.at(0));
    else if (c.function == "join")
        got = paths::join(c.input);
    else if (c.function == "resolve")
        got = paths::resolve(c.input, "/work/dir");
    else if (c.function == "basename")
        got = paths::basename(c.input.at(0), c.input.size() > 1 ? c.input[1] : "");
    else if (c.function == "dirname")
        got = paths::dirname(c.input.at(0));
    else if (c.function == "extname")
        got = paths::extname(c.input.at(0));
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathUtilities,
    testing::Values(
        PathCase { "NormalizeEmpty", "normalize", { "" }, "." },
        PathCase { "NormalizeDots", "normalize", { "/a/./b/../c" }, "/a/c" },
        PathCase { "NormalizeAboveRoot", "normalize", { "/../../a" }, "/a" },
        PathCase { "NormalizeRelativeUp", "normalize", { "../a/../../b" }, "../../b" },
        PathCase { "NormalizeSlashes", "normalize", { "a//b///c" }, "a/b/c" },
        PathCase { "NormalizeKeepsTrailingSlash", "normalize", { "a/b/" }, "a/b/" },
        PathCase { "NormalizeRoot", "normalize", { "///" }, "/" },
        PathCase { "NormalizeToNothing", "normalize", { "a/.." }, "." },
        PathCase { "JoinNone", "join", {}, "." },
        PathCase { "JoinSkipsEmpty", "join", { "a", "", "b" }, "a/b" },
        PathCase { "JoinUp", "join", { "/a/b", "../c" }, "/a/c" },
        PathCase { "JoinAbsoluteInTheMiddle", "join", { "a", "/b" }, "a/b" },
        PathCase { "ResolveRelative", "resolve", { "a", "b" }, "/work/dir/a/b" },
        PathCase { "ResolveFromAbsolute", "resolve", { "/x", "y", "/z", "w" }, "/z/w" },
        PathCase { "ResolveNothing", "resolve", {}, "/work/dir" },
        PathCase { "ResolveNoTrailingSlash", "resolve", { "/a/b/" }, "/a/b" },
        PathCase { "BasenamePlain", "basename", { "/a/b.txt" }, "b.txt" },
        PathCase { "BasenameTrailingSlash", "basename", { "/a/b/" }, "b" },
        PathCase { "BasenameExtension", "basename", { "/a/b.txt", ".txt" }, "b" },
        PathCase { "BasenameOnlyTheExtension", "basename", { "/a/.txt", ".txt" }, ".txt" },
        PathCase { "BasenameRoot", "basename", { "/" }, "" },
        PathCase { "DirnamePlain", "dirname", { "/a/b/c" }, "/a/b" },
        PathCase { "DirnameTop", "dirname", { "/a" }, "/" },
        PathCase { "DirnameRelative", "dirname", { "a" }, "." },
        PathCase { "DirnameRoot", "dirname", { "/" }, "/" },
        PathCase { "DirnameTrailing", "dirname", { "a/b/" }, "a" },
        PathCase { "DirnameEmpty", "dirname", { "" }, "." },
        PathCase { "ExtnamePlain", "extname", { "a/b.tar.gz" }, ".gz" },
        PathCase { "ExtnameNone", "extname", { "a/b" }, "" },
        PathCase { "ExtnameHidden", "extname", { "/home/.bashrc" }, "" },
        PathCase { "ExtnameTrailingDot", "extname", { "a." }, "." }),
    [](auto const& param_info) { return param_info.param.name; });

TEST(PathUtilities, AbsoluteMeansALeadingSlash)
{
    EXPECT_TRUE(paths::is_absolute("/a"));
    EXPECT_FALSE(paths::is_absolute("a/b"));
    EXPECT_FALSE(paths::is_absolute(""));
}

}
