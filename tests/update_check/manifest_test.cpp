// Manifests as endpoints answer them: the rules for each member, the order
// in which faults are found, the platform choice and the version comparison.
// One HTTPS server serves every case, each on a path of its own.

#include "tests/update_check/check_fixture.h"

#include <gmock/gmock.h>

#include <memory>

using namespace vostrel;
using namespace vostrel::update;
using namespace vostrel::update::testing;
using ::testing::StartsWith;

namespace {

class SharedServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = std::make_unique<test::HttpsServer>(); }
    static void TearDownTestSuite() { s_server.reset(); }

    // Serves `manifest` on a fresh path and checks it with one endpoint.
    static Result<std::optional<UpdateRecord>> check_manifest(std::string const& manifest, std::string const& current = "0.1.0", UpdaterSettings* base = nullptr)
    {
        auto path = "/case/" + std::to_string(++s_cases) + "/latest.json";
        s_server->respond(path, test::ScriptedResponse::json(manifest));
        auto settings = settings_for({ s_server->url(path) });
        if (base) {
            base->endpoints = settings.endpoints;
            base->transfer.adjust_client = settings.transfer.adjust_client;
            settings = *base;
        }
        return check(settings, current);
    }

    static inline std::unique_ptr<test::HttpsServer> s_server;
    static inline int s_cases = 0;
};

std::string test_name(std::string const& text)
{
    std::string name;
    for (char c : text)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

std::string flat(std::string const& members)
{
    return "{" + members + "}";
}

}

// --- Faults ------------------------------------------------------------------

struct FaultCase {
    std::string name;
    std::string manifest;
    std::string message;
    enum class Match { Exact, Prefix } match { Match::Exact };
};

class ManifestFaults : public SharedServer, public ::testing::WithParamInterface<FaultCase> { };

TEST_P(ManifestFaults, EndTheCheckWithTheirText)
{
    auto const& c = GetParam();
    auto result = check_manifest(c.manifest);
    ASSERT_FALSE(result.ok()) << "accepted: " << c.manifest;
    EXPECT_EQ(result.error().kind, ErrorKind::Manifest);
    if (c.match == FaultCase::Match::Exact)
        EXPECT_EQ(result.error().message, c.message);
    else
        EXPECT_THAT(result.error().message, StartsWith(c.message));
}

static std::string const package = R"("url":"https://127.0.0.1/p.tar.gz","signature":"c2ln")";

INSTANTIATE_TEST_SUITE_P(Table, ManifestFaults,
    ::testing::Values(
        FaultCase { "missing_version", flat(package), "missing member `version`" },
        FaultCase { "version_not_a_string", flat(R"("version":2,)" + package), "invalid type: integer `2`, expected a string for `version`" },
        FaultCase { "version_null", flat(R"("version":null,)" + package), "invalid type: null, expected a string for `version`" },
        FaultCase { "upper_case_v", flat(R"("version":"V0.2.0",)" + package), "unexpected character 'V' while parsing the major version number" },
        FaultCase { "not_semver", flat(R"("version":"0.2",)" + package), "unexpected end of input: expected '.' after the minor version number" },
        FaultCase { "name_and_version", flat(R"("name":"0.2.0","version":"0.2.0",)" + package), "duplicate member `version`" },
        FaultCase { "version_twice", flat(R"("version":"0.2.0","version":"9.0.0",)" + package), "duplicate member `version`" },
        FaultCase { "url_twice", flat(R"("version":"0.2.0","url":"https://127.0.0.1/a",)" + package), "duplicate member `url`" },
        FaultCase { "pub_date_without_time", flat(R"("version":"0.2.0","pub_date":"2024-05-01",)" + package),
            "invalid value for `pub_date`: premature end of input: a time must follow the date" },
        FaultCase { "pub_date_without_offset", flat(R"("version":"0.2.0","pub_date":"2024-05-01T12:00:00",)" + package),
            "invalid value for `pub_date`: premature end of input: a time offset ('Z' or +hh:mm) must follow the time" },
        FaultCase { "pub_date_not_a_string", flat(R"("version":"0.2.0","pub_date":20240501,)" + package),
            "invalid type: integer `20240501`, expected a string or null for `pub_date`" },
        FaultCase { "notes_not_a_string", flat(R"("version":"0.2.0","notes":["a"],)" + package), "invalid type: array, expected a string or null for `notes`" },
        FaultCase { "no_url", flat(R"("version":"0.2.0","signature":"c2ln")"), "the `url` field was not set on the updater response" },
        FaultCase { "null_url", flat(R"("version":"0.2.0","url":null,"signature":"c2ln")"), "the `url` field was not set on the updater response" },
        FaultCase { "no_signature", flat(R"("version":"0.2.0","url":"https://127.0.0.1/p.tar.gz")"), "the `signature` field was not set on the updater response" },
        FaultCase { "relative_url", flat(R"("version":"0.2.0","url":"p.tar.gz","signature":"c2ln")"), "invalid value for `url`: ", FaultCase::Match::Prefix },
        FaultCase { "manifest_not_an_object", R"(["0.2.0"])", "invalid type: array, expected an update manifest object" },
        FaultCase { "platforms_not_an_object", flat(R"("version":"0.2.0","platforms":[])"), "invalid type: array, expected an object or null for `platforms`" },
        FaultCase { "entry_without_signature", flat(R"("version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://127.0.0.1/p"}})"),
            "missing member `signature` in platform entry `linux-x86_64`" },
        FaultCase { "entry_without_url", flat(R"("version":"0.2.0","platforms":{"windows-x86_64":{"signature":"c2ln"}})"),
            "missing member `url` in platform entry `windows-x86_64`" },
        FaultCase { "entry_not_an_object", flat(R"("version":"0.2.0","platforms":{"linux-x86_64":"https://127.0.0.1/p"})"),
            "invalid type: string \"https://127.0.0.1/p\", expected a platform entry object for `linux-x86_64` in `platforms`" },
        // The order: member faults, then pub_date, then url, then signature.
        FaultCase { "missing_version_before_pub_date", flat(R"("pub_date":"2024-05-01")"), "missing member `version`" },
        FaultCase { "pub_date_before_url", flat(R"("version":"0.2.0","pub_date":"yesterday")"),
            "invalid value for `pub_date`: unexpected character 'y' at offset 0: expected a four-digit year" },
        FaultCase { "url_before_signature", flat(R"("version":"0.2.0")"), "the `url` field was not set on the updater response" }),
    [](auto const& test_case) { return test_case.param.name; });

// --- Versions ------------------------------------------------------------------

struct VersionCase {
    std::string offered;
    std::string current;
    std::optional<std::string> update; // the record's version, or none
    bool allow_downgrades { false };
};

class ManifestVersions : public SharedServer, public ::testing::WithParamInterface<VersionCase> { };

TEST_P(ManifestVersions, DecideWhetherThereIsAnUpdate)
{
    auto const& c = GetParam();
    UpdaterSettings settings;
    settings.allow_downgrades = c.allow_downgrades;
    auto result = check_manifest(good_manifest(c.offered), c.current, &settings);
    ASSERT_TRUE(result.ok()) << result.error().message;
    if (c.update) {
        ASSERT_TRUE(result->has_value()) << c.offered << " over " << c.current;
        EXPECT_EQ((*result)->version, *c.update);
        EXPECT_EQ((*result)->current_version, c.current);
    } else {
        EXPECT_FALSE(result->has_value()) << c.offered << " over " << c.current;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ManifestVersions,
    ::testing::Values(
        VersionCase { "0.2.0", "0.1.0", "0.2.0" },
        VersionCase { "v0.2.0", "0.1.0", "0.2.0" },
        VersionCase { "vv0.2.0", "0.1.0", "0.2.0" },
        VersionCase { "0.1.0", "0.1.0", std::nullopt },
        VersionCase { "0.1.0+1", "0.1.0", "0.1.0+1" },
        VersionCase { "0.1.0-beta", "0.1.0", std::nullopt },
        VersionCase { "0.1.0-rc.10", "0.1.0-rc.9", "0.1.0-rc.10" },
        VersionCase { "0.1.0-rc.9", "0.1.0-rc.10", std::nullopt },
        VersionCase { "0.1.0+01", "0.1.0+1", "0.1.0+01" },
        VersionCase { "0.0.9", "0.1.0", std::nullopt },
        // The downgrade switch: any difference is an update, lower versions included.
        VersionCase { "0.0.9", "0.1.0", "0.0.9", true },
        VersionCase { "0.1.0+1", "0.1.0+2", "0.1.0+1", true },
        VersionCase { "0.1.0", "0.1.0", std::nullopt, true }),
    [](auto const& test_case) {
        return test_name(test_case.param.offered + "_over_" + test_case.param.current + (test_case.param.allow_downgrades ? "_downgrades" : ""));
    });

// --- Members and platforms ------------------------------------------------------

TEST_F(SharedServer, NameIsAcceptedInPlaceOfVersion)
{
    auto result = check_manifest(flat(R"("name":"v0.2.0",)" + package));
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->version, "0.2.0");
    EXPECT_EQ((*result)->download_url.href(), "https://127.0.0.1/p.tar.gz");
    EXPECT_FALSE((*result)->date.has_value());
    EXPECT_FALSE((*result)->body.has_value());
}

TEST_F(SharedServer, PlatformsTakePrecedenceOverATopLevelUrl)
{
    auto result = check_manifest(flat(R"("version":"0.2.0",)" + package + R"(,"platforms":{"windows-x86_64":)" + platform_entry() + "}"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
        (Error { ErrorKind::Manifest,
            "None of the fallback platforms `[\"" + full_key() + "\", \"" + short_key() + "\"]` were found in the response `platforms` object" }));

    // The ignored top-level members need not be complete.
    result = check_manifest(flat(R"("version":"0.2.0","url":"https://127.0.0.1/flat","platforms":{")" + short_key() + R"(":)" + platform_entry("https://127.0.0.1/entry") + "}"));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ((*result)->download_url.href(), "https://127.0.0.1/entry");
}

TEST_F(SharedServer, FullPlatformKeyWinsOverTheShortOne)
{
    auto both = flat(R"("version":"0.2.0","platforms":{")" + short_key() + R"(":)" + platform_entry("https://127.0.0.1/short", "c2hvcnQ=")
        + R"(,")" + full_key() + R"(":)" + platform_entry("https://127.0.0.1/full", "ZnVsbA==") + "}");
    auto result = check_manifest(both);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ((*result)->download_url.href(), "https://127.0.0.1/full");
    EXPECT_EQ((*result)->signature, "ZnVsbA==");

    result = check_manifest(good_manifest());
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ((*result)->download_url.href(), "https://127.0.0.1/vostrel-0.2.0.tar.gz") << "the short key alone is used";
}

TEST_F(SharedServer, OverriddenTargetIsTheOnlyKey)
{
    UpdaterSettings settings;
    settings.target = "linux-custom";
    auto result = check_manifest(flat(R"("version":"0.2.0","platforms":{"linux-custom":)" + platform_entry("https://127.0.0.1/custom") + "}"), "0.1.0", &settings);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ((*result)->download_url.href(), "https://127.0.0.1/custom");

    settings.target = "linux-custom";
    result = check_manifest(good_manifest(), "0.1.0", &settings);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), (Error { ErrorKind::Manifest, "the platform `linux-custom` was not found in the response `platforms` object" }));

    // The flat form serves every target.
    settings.target = "linux-custom";
    result = check_manifest(flat(R"("version":"0.2.0",)" + package), "0.1.0", &settings);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ((*result)->download_url.href(), "https://127.0.0.1/p.tar.gz");
}

TEST_F(SharedServer, NoUpdateComesBeforeAMissingPlatform)
{
    auto result = check_manifest(flat(R"("version":"0.1.0","platforms":{})"));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_FALSE(result->has_value());
}

TEST_F(SharedServer, UnknownMembersAreIgnored)
{
    auto result = check_manifest(flat(R"("version":"0.2.0","channel":"beta","channel":"stable","platforms":{")" + short_key()
        + R"(":{"url":"https://127.0.0.1/p","signature":"c2ln","size":12}},"notes":null,"pub_date":null)"));
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_TRUE(result->has_value());
    EXPECT_FALSE((*result)->body.has_value());
    EXPECT_FALSE((*result)->date.has_value());
}
