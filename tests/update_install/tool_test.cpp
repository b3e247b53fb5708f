// The maintainer's road through vostrel-tool: package an installed tree,
// sign it with minisign, verify, install, and describe it in a manifest
// that the update check reads back.

#include "tests/support/minisign_tool.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace vostrel;
using testing::HasSubstr;
namespace fs = std::filesystem;

std::string tool()
{
    char const* build = std::getenv("VOSTREL_BUILD_DIR");
    return std::string(build ? build : ".") + "/tools/vostrel-tool/vostrel-tool";
}

TEST(VostrelTool, PackagesSignsVerifiesInstallsAndDescribesARelease)
{
    test::TempDir directory("vostrel-tool-");
    auto tree = directory / "build" / "vostrel-desktop";
    fs::create_directories(tree / "bin");
    test::write_file(tree / "bin" / "vostrel", "new program");
    fs::create_symlink("bin/vostrel", tree / "run");
    auto package = directory / "vostrel-desktop-0.2.0.tar.gz";
    auto packaged = test::run_command({ tool(), "package", tree.string(), package.string() });
    ASSERT_EQ(packaged.status, 0) << packaged.output;

    test::MinisignKey key(directory.path(), "release");
    test::write_file(directory / "package.minisig", key.sign(package, test::SignatureFormat::Prehashed, "timestamp:1\tversion:0.2.0"));
    auto signature = (directory / "package.minisig").string();
    // The key as the configuration record holds it, in a file of its own.
    test::write_file(directory / "key.txt", key.public_key_base64() + "\n");

    auto verified = test::run_command({ tool(), "verify", package.string(), signature, "--public-key", key.public_key_file().string(), "--version", "0.2.0" });
    EXPECT_EQ(verified.status, 0);
    EXPECT_EQ(verified.output, "verified\n");
    auto other_version = test::run_command({ tool(), "verify", package.string(), signature, "--public-key", (directory / "key.txt").string(), "--version", "0.2.1" });
    EXPECT_EQ(other_version.status, 1);
    EXPECT_THAT(other_version.output, HasSubstr("The update was signed for version 0.2.0 but the update endpoint announced version 0.2.1."));
    auto built_in_key = test::run_command({ tool(), "verify", package.string(), signature });
    EXPECT_EQ(built_in_key.status, 1);
    EXPECT_EQ(built_in_key.output, "The signature was created with a different key than the one provided\n");

    auto location = directory / "opt" / "vostrel-desktop";
    fs::create_directories(location);
    test::write_file(location / "old-only", "old");
    auto installed = test::run_command({ tool(), "install", package.string(), signature, location.string(), "--public-key", key.public_key_file().string() });
    ASSERT_EQ(installed.status, 0) << installed.output;
    EXPECT_EQ(test::read_file(location / "run"), "new program");
    EXPECT_FALSE(fs::exists(location / "old-only"));

    auto manifest = directory / "latest.json";
    auto written = test::run_command({ tool(), "release-manifest", "--version", "v0.2.0", "--url", "https://app.vostrel.com/downloads/desktop/vostrel-desktop-0.2.0.tar.gz",
        "--signature", signature, "--notes", "Faster start", "--pub-date", "2026-01-02T03:04:05Z", "--output", manifest.string() });
    ASSERT_EQ(written.status, 0) << written.output;
    auto read_back = test::run_command({ tool(), "manifest", manifest.string() });
    EXPECT_EQ(read_back.status, 0) << read_back.output;
    EXPECT_THAT(read_back.output, HasSubstr("\"version\": \"0.2.0\""));
    EXPECT_THAT(read_back.output, HasSubstr("vostrel-desktop-0.2.0.tar.gz"));
}

}

namespace {

struct RefusedManifestCase {
    std::string name;
    std::vector<std::string> arguments;
    std::string message;
};

class ReleaseManifestRefuses : public testing::TestWithParam<RefusedManifestCase> { };

// What the update check would refuse, and text that JSON cannot hold, end
// with a message and exit status 1, and write no manifest.
TEST_P(ReleaseManifestRefuses, WithAMessage)
{
    test::TempDir directory("vostrel-release-manifest-");
    test::write_file(directory / "notes.txt", "caf\xe9 au lait");
    auto output = directory / "latest.json";
    std::vector<std::string> argv { tool(), "release-manifest", "--url", "https://app.vostrel.com/p.tar.gz", "--signature", "c2ln", "--output", output.string() };
    for (auto const& argument : GetParam().arguments)
        argv.push_back(argument == "@notes" ? (directory / "notes.txt").string() : argument);
    auto result = test::run_command(argv);
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_EQ(result.output, GetParam().message + "\n");
    EXPECT_FALSE(fs::exists(output));
}

INSTANTIATE_TEST_SUITE_P(Table, ReleaseManifestRefuses,
    testing::Values(
        RefusedManifestCase { "upper_case_v", { "--version", "V0.2.0" },
            "invalid version V0.2.0: unexpected character 'V' while parsing the major version number" },
        RefusedManifestCase { "date_without_time", { "--version", "0.2.0", "--pub-date", "2026-01-02" },
            "invalid value for `pub_date`: premature end of input: a time must follow the date" },
        RefusedManifestCase { "notes_file_not_utf8", { "--version", "0.2.0", "--notes-file", "@notes" }, "the text of --notes-file is not UTF-8" },
        RefusedManifestCase { "notes_not_utf8", { "--version", "0.2.0", "--notes", "caf\xe9" }, "the text of --notes is not UTF-8" },
        RefusedManifestCase { "platform_not_utf8", { "--version", "0.2.0", "--platform", "linux-\xff" }, "the text of --platform is not UTF-8" }),
    [](auto const& case_info) { return case_info.param.name; });

}
