// Creating the updater, the install-location rule, the start-up validation
// of endpoints and endpoint templating.

#include "tests/update_check/check_fixture.h"

#include "config/config.h"

#include <gmock/gmock.h>

#include <functional>

using namespace vostrel;
using namespace vostrel::update;
using namespace vostrel::update::testing;

namespace {

SemVer version(std::string_view text)
{
    return SemVer::parse(text).release_value();
}

}

TEST(UpdaterCreation, NeedsAnEndpoint)
{
    auto updater = Updater::create(UpdaterSettings {}, version("0.1.0"), executable());
    ASSERT_FALSE(updater.ok());
    EXPECT_EQ(updater.error(), (Error { ErrorKind::Config, "Updater does not have any endpoints set." }));
}

TEST(UpdaterCreation, DerivesTargetArchAndInstallLocation)
{
    auto updater = Updater::create(settings_for({ "https://127.0.0.1/latest.json" }), version("0.1.0"), executable());
    ASSERT_TRUE(updater.ok()) << updater.error().message;
    EXPECT_EQ(updater->target(), "linux");
    EXPECT_EQ(updater->arch(), build_arch());
    EXPECT_EQ(updater->install_location(), bundle_directory());
#if defined(__x86_64__)
    EXPECT_EQ(build_arch(), "x86_64");
#endif
}

// The test program's directory in the build tree is no bundle: an updater
// for it would replace the whole build directory.
TEST(UpdaterCreation, ForAProgramOutsideABundleIsRefused)
{
    auto directory = std::filesystem::canonical("/proc/self/exe").parent_path();
    auto running = Updater::create_for_running_program(settings_for({ "https://127.0.0.1/latest.json" }), version("0.1.0"));
    ASSERT_FALSE(running.ok()) << "an updater for " << running->install_location();
    EXPECT_EQ(running.error(),
        (Error { ErrorKind::Config,
            "the install location " + directory.string() + " is not a Vostrel bundle (no vostrel-desktop.bundle naming com.vostrel.desktop)" }));

    // Reading manifests needs no bundle.
    auto reading = Updater::create_without_bundle(settings_for({ "https://127.0.0.1/latest.json" }), version("0.1.0"), directory / "tool");
    ASSERT_TRUE(reading.ok()) << reading.error().message;
    EXPECT_EQ(reading->install_location(), directory);
}

struct MarkerCase {
    std::string name;
    // Makes the marker (or not) in the directory.
    std::function<void(std::filesystem::path const&)> make;
    bool is_bundle;
    std::string reason { "(no vostrel-desktop.bundle naming com.vostrel.desktop)" };
};

class BundleMarker : public ::testing::TestWithParam<MarkerCase> { };

TEST_P(BundleMarker, DecidesWhetherTheExecutablesDirectoryIsABundle)
{
    test::TempDir location("vostrel-marker-");
    GetParam().make(location.path());
    auto updater = Updater::create(settings_for({ "https://127.0.0.1/latest.json" }), version("0.1.0"), location / "vostrel-desktop");
    if (GetParam().is_bundle) {
        ASSERT_TRUE(updater.ok()) << updater.error().message;
        EXPECT_EQ(updater->install_location(), location.path());
    } else {
        ASSERT_FALSE(updater.ok()) << "took " << location.path() << " for a bundle";
        EXPECT_EQ(updater.error(),
            (Error { ErrorKind::Config, "the install location " + location.path().string() + " is not a Vostrel bundle " + GetParam().reason }));
    }
}

namespace {

auto marker_with(std::string content)
{
    return [content](std::filesystem::path const& directory) { test::write_file(directory / "vostrel-desktop.bundle", content); };
}

}

INSTANTIATE_TEST_SUITE_P(Table, BundleMarker,
    ::testing::Values(
        MarkerCase { "app_id_and_line_feed", marker_with("com.vostrel.desktop\n"), true },
        MarkerCase { "app_id_alone", marker_with("com.vostrel.desktop"), true },
        MarkerCase { "app_id_and_crlf", marker_with("com.vostrel.desktop\r\n"), true },
        MarkerCase { "no_marker", [](auto const&) {}, false },
        MarkerCase { "another_app_id", marker_with("com.other.app\n"), false },
        MarkerCase { "app_id_and_more", marker_with("com.vostrel.desktop\nand more\n"), false },
        MarkerCase { "empty_marker", marker_with(""), false },
        MarkerCase { "marker_is_a_directory", [](auto const& directory) { std::filesystem::create_directory(directory / "vostrel-desktop.bundle"); }, false },
        // A link could name any file; the marker must be the bundle's own.
        MarkerCase { "marker_is_a_symbolic_link",
            [](auto const& directory) {
                test::write_file(directory / "elsewhere", "com.vostrel.desktop\n");
                std::filesystem::create_symlink("elsewhere", directory / "vostrel-desktop.bundle");
            },
            false },
        MarkerCase { "marker_under_another_name", [](auto const& directory) { test::write_file(directory / "vostrel.bundle", "com.vostrel.desktop\n"); }, false }),
    [](auto const& test_case) { return test_case.param.name; });

struct LocationCase {
    std::string name;
    std::string executable;
    std::optional<std::string> location;
};

class InstallLocation : public ::testing::TestWithParam<LocationCase> { };

TEST_P(InstallLocation, FollowsTheBundleRule)
{
    auto location = install_location_for(GetParam().executable);
    if (GetParam().location) {
        ASSERT_TRUE(location.ok()) << location.error().message;
        EXPECT_EQ(location->string(), *GetParam().location);
    } else {
        ASSERT_FALSE(location.ok()) << location->string();
        EXPECT_EQ(location.error(), (Error { ErrorKind::Config, "Failed to determine updater package extract path." }));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InstallLocation,
    ::testing::Values(
        LocationCase { "executable_directory", "/opt/vostrel-desktop/vostrel-desktop", "/opt/vostrel-desktop" },
        LocationCase { "bundle", "/Applications/Vostrel.app/Contents/MacOS/Vostrel", "/Applications/Vostrel.app" },
        LocationCase { "bundle_at_root", "/Contents/MacOS/Vostrel", "/" },
        LocationCase { "root_executable", "/vostrel", "/" },
        LocationCase { "bare_name", "vostrel", std::nullopt },
        LocationCase { "root", "/", std::nullopt },
        LocationCase { "bundle_without_parents", "Contents/MacOS/Vostrel", std::nullopt }),
    [](auto const& test_case) { return test_case.param.name; });

TEST(UpdaterSettingsFromConfig, CarryTheConfiguredValues)
{
    auto settings = updater_settings_from_config();
    ASSERT_TRUE(settings.ok()) << settings.error().message;
    ASSERT_EQ(settings->endpoints.size(), 1u);
    EXPECT_EQ(settings->endpoints[0].href(), config::update_endpoints[0]);
    EXPECT_EQ(settings->public_key, config::update_public_key);
    EXPECT_EQ(settings->windows_install_mode, "passive");
    // A signature must name its version: an old signed package cannot be
    // offered as a new one.
    EXPECT_TRUE(settings->require_signed_version);
    EXPECT_FALSE(settings->insecure_transport || settings->allow_downgrades
        || settings->transfer.accept_invalid_certificates || settings->transfer.accept_invalid_hostnames || settings->transfer.no_proxy);
    EXPECT_FALSE(settings->target || settings->transfer.proxy || settings->transfer.timeout || settings->transfer.adjust_client);
}

TEST(EndpointTemplating, SubstitutesPlaceholdersAndEncodesOnlyTheVersion)
{
    test::HttpsServer server;
    server.respond_to_any([](test::RecordedRequest const&) { return test::ScriptedResponse::status_only(204); });
    auto endpoint = server.url("/update/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}?v={{current_version}}&t={{target}}");
    auto result = check(settings_for({ endpoint }), "1.0.0+7");
    ASSERT_TRUE(result.ok()) << result.error().message;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/update/linux/" + std::string(build_arch()) + "/app/1.0.0%2B7?v=1.0.0%2B7&t=linux");
    EXPECT_EQ(requests[0].query.find("v")->second, "1.0.0+7") << "the server decodes the version it was sent";
}

TEST(EndpointTemplating, EndpointWithoutPlaceholdersIsAskedUnchanged)
{
    test::HttpsServer server;
    server.respond("/downloads/desktop/latest.json", test::ScriptedResponse::status_only(204));
    auto result = check(settings_for({ server.url("/downloads/desktop/latest.json") }));
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/downloads/desktop/latest.json");
}

TEST(EndpointTemplating, UnparsableResultEndsTheCheckAtOnce)
{
    test::HttpsServer server;
    server.respond_to_any([](test::RecordedRequest const&) { return test::ScriptedResponse::status_only(204); });
    auto settings = settings_for({ "https://{{target}}.invalid/latest.json", server.url("/latest.json") });
    settings.target = "not a host";
    auto updater = Updater::create(settings, version("0.1.0"), executable());
    ASSERT_TRUE(updater.ok());
    auto result = updater->check();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::Config);
    EXPECT_EQ(result.error().message, URL::parse("https://not a host.invalid/latest.json").error().message);
    EXPECT_EQ(server.request_count(), 0u);
}
