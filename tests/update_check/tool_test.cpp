// `vostrel-tool manifest`: reads a manifest file as the check reads an
// endpoint's answer.

#include "tests/update_check/check_fixture.h"

#include <gmock/gmock.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

using namespace vostrel::update::testing;

namespace {

struct ToolRun {
    int status { -1 };
    std::string output; // standard output and standard error
};

std::filesystem::path tool_path()
{
    char const* build = std::getenv("VOSTREL_BUILD_DIR");
    return std::filesystem::path(build ? build : ".") / "tools" / "vostrel-tool" / "vostrel-tool";
}

class ManifestTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto pattern = (std::filesystem::temp_directory_path() / "vostrel-manifest-tool-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_directory); }

    ToolRun run(std::string const& manifest, std::string const& arguments = "")
    {
        auto file = m_directory / "latest.json";
        std::ofstream(file, std::ios::binary) << manifest;
        // Paths from mkdtemp hold no quote characters.
        auto command = "'" + tool_path().string() + "' manifest '" + file.string() + "' " + arguments + " 2>&1";
        ToolRun result;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return result;
        std::array<char, 4096> buffer {};
        std::size_t count = 0;
        while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            result.output.append(buffer.data(), count);
        int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    std::filesystem::path m_directory;
};

}

TEST_F(ManifestTool, PrintsTheUpdateRecord)
{
    auto result = run(good_manifest("v0.2.0"));
    ASSERT_EQ(result.status, 0) << result.output;
    auto record = nlohmann::json::parse(result.output);
    EXPECT_EQ(record["current_version"], "0.1.0");
    EXPECT_EQ(record["version"], "0.2.0");
    EXPECT_EQ(record["date"], "2024-05-01T12:00:00Z");
    EXPECT_EQ(record["body"], "Faster sync");
    EXPECT_EQ(record["download_url"], "https://127.0.0.1/vostrel-0.2.0.tar.gz");
    EXPECT_EQ(record["signature"], "c2lnbmF0dXJl");
}

TEST_F(ManifestTool, SaysNoUpdateOrTheCheckError)
{
    auto same = run(good_manifest("0.2.0"), "--current 0.2.0");
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(same.output, "no update\n");

    auto other_target = run(good_manifest("0.2.0"), "--target windows-x86_64");
    EXPECT_EQ(other_target.status, 1);
    EXPECT_EQ(other_target.output, "the platform `windows-x86_64` was not found in the response `platforms` object\n");

    auto no_time = run(R"({"version":"0.2.0","pub_date":"2024-05-01","url":"https://127.0.0.1/p","signature":"c2ln"})");
    EXPECT_EQ(no_time.status, 1);
    EXPECT_EQ(no_time.output, "invalid value for `pub_date`: premature end of input: a time must follow the date\n");

    auto html = run("<html></html>");
    EXPECT_EQ(html.status, 1);
    EXPECT_THAT(html.output, ::testing::StartsWith("error decoding response body: "));
}

TEST_F(ManifestTool, RefusesAFileLargerThanTheCheckReads)
{
    auto result = run(good_manifest() + std::string(vostrel::update::manifest_size_limit, ' '));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "the update manifest is larger than 4 MiB\n");
}

TEST_F(ManifestTool, RefusesDeepNestingAndBytesAfterTheValueLikeTheCheck)
{
    // 500,000 nested objects in a member the manifest's rules ignore.
    std::string deep;
    for (int i = 0; i < 500000; ++i)
        deep += "{\"a\":";
    deep += "1" + std::string(500000, '}');
    auto manifest = good_manifest();
    manifest.pop_back();
    auto nested = run(manifest + ",\"extra\":" + deep + "}");
    EXPECT_EQ(nested.status, 1);
    EXPECT_EQ(nested.output, "error decoding response body: more than 64 nested arrays and objects\n");

    auto trailing = run(good_manifest() + std::string("\0{\"version\":\"9.9.9\"}", 20));
    EXPECT_EQ(trailing.status, 1);
    EXPECT_EQ(trailing.output, "error decoding response body: a NUL byte at offset " + std::to_string(good_manifest().size()) + ": JSON text holds none\n");
}

TEST_F(ManifestTool, APathThatCannotBeReadIsNamed)
{
    auto command = "'" + tool_path().string() + "' manifest '" + (m_directory / "missing.json").string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::array<char, 4096> buffer {};
    std::string output(buffer.data(), std::fread(buffer.data(), 1, buffer.size(), pipe));
    int status = ::pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(output, "could not read " + (m_directory / "missing.json").string() + ": No such file or directory\n");
}
