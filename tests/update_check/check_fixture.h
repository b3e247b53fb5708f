#pragma once

// Shared pieces of the update check tests: updater settings that trust the
// test certificate authority, and manifests.

#include "config/config.h"
#include "src/update/updater.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vostrel::update::testing {

// A bundle of this program for the whole test run: a directory holding the
// bundle marker, so that an updater may be created for an executable in it.
inline std::filesystem::path const& bundle_directory()
{
    static test::TempDir directory("vostrel-bundle-");
    static bool const marked = [] {
        test::write_file(directory / config::bundle_marker_file, std::string(config::app_id) + "\n");
        return true;
    }();
    (void)marked;
    return directory.path();
}

inline std::string executable()
{
    return (bundle_directory() / "vostrel-desktop").string();
}

// The platform keys of this build, e.g. "linux-x86_64-app" and "linux-x86_64".
inline std::string full_key() { return "linux-" + std::string(build_arch()) + "-app"; }
inline std::string short_key() { return "linux-" + std::string(build_arch()); }

inline std::string platform_entry(std::string const& url = "https://127.0.0.1/vostrel-0.2.0.tar.gz", std::string const& signature = "c2lnbmF0dXJl")
{
    return R"({"url":")" + url + R"(","signature":")" + signature + R"("})";
}

// A manifest offering `version` for this build's short platform key.
inline std::string good_manifest(std::string const& version = "0.2.0")
{
    return R"({"version":")" + version + R"(","notes":"Faster sync","pub_date":"2024-05-01T12:00:00Z","platforms":{")"
        + short_key() + R"(":)" + platform_entry() + "}}";
}

inline UpdaterSettings settings_for(std::vector<std::string> const& endpoints)
{
    UpdaterSettings settings;
    for (auto const& endpoint : endpoints) {
        auto url = URL::parse(endpoint);
        EXPECT_TRUE(url.ok()) << endpoint;
        if (url.ok())
            settings.endpoints.push_back(url.release_value());
    }
    settings.public_key = "a2V5";
    settings.transfer.adjust_client = test::TestCertificates::shared().trust_hook();
    return settings;
}

inline Result<std::optional<UpdateRecord>> check(UpdaterSettings settings, std::string const& current = "0.1.0")
{
    auto version = SemVer::parse(current);
    EXPECT_TRUE(version.ok()) << current;
    auto updater = Updater::create(std::move(settings), version.ok() ? version.release_value() : SemVer {}, executable());
    EXPECT_TRUE(updater.ok()) << updater.error().message;
    return updater->check();
}

// Runs the test program without the machine's proxy settings, so that the
// local servers are reached directly unless a test sets a proxy itself.
class NoProxyEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        for (char const* name : { "http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY" })
            ::unsetenv(name);
    }
};

}
