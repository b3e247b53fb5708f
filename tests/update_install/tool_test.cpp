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
