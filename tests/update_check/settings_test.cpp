// Creating the updater, the install-location rule, the start-up validation
// of endpoints and endpoint templating.

#include "tests/update_check/check_fixture.h"

#include "config/config.h"

#include <gmock/gmock.h>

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
    auto updater = Updater::create(UpdaterSettings {}, version("0.1.0"), executable);
    ASSERT_FALSE(updater.ok());
    EXPECT_EQ(updater.error(), (Error { ErrorKind::Config, "Updater does not have any endpoints set." }));
}

TEST(UpdaterCreation, DerivesTargetArchAndInstallLocation)
{
    auto updater = Updater::create(settings_for({ "https://127.0.0.1/latest.json" }), version("0.1.0"), executable);
    ASSERT_TRUE(updater.ok()) << updater.error().message;
    EXPECT_EQ(updater->target(), "linux");
    EXPECT_EQ(updater->arch(), build_arch());
    EXPECT_EQ(updater->install_location(), "/opt/vostrel-desktop");
#if defined(__x86_64__)
    EXPECT_EQ(build_arch(), "x86_64");
#endif

    auto running = Updater::create_for_running_program(settings_for({ "https://127.0.0.1/latest.json" }), version("0.1.0"));
    ASSERT_TRUE(running.ok()) << running.error().message;
    EXPECT_EQ(running->install_location(), std::filesystem::canonical("/proc/self/exe").parent_path());
}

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
    EXPECT_FALSE(settings->insecure_transport || settings->require_signed_version || settings->allow_downgrades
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
    auto updater = Updater::create(settings, version("0.1.0"), executable);
    ASSERT_TRUE(updater.ok());
    auto result = updater->check();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::Config);
    EXPECT_EQ(result.error().message, URL::parse("https://not a host.invalid/latest.json").error().message);
    EXPECT_EQ(server.request_count(), 0u);
}
