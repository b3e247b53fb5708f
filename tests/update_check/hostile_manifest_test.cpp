// Manifests shaped to exhaust the reader: deep nesting, repeated members at
// every depth, bytes after the value. Each is made here by a generator,
// served by a local HTTPS server and read by the check; and read again in a
// child process on a thread with a small stack, where the record is also
// kept, copied and destroyed, and the peak memory measured.

#include "tests/support/bounded_run.h"
#include "tests/update_check/check_fixture.h"

#include <gmock/gmock.h>

#include <memory>

using namespace vostrel;
using namespace vostrel::update;
using namespace vostrel::update::testing;

namespace {

// --- The generator ----------------------------------------------------------

// `depth` arrays, one inside the other, around `core`.
std::string nested_arrays(std::size_t depth, std::string const& core = "")
{
    return std::string(depth, '[') + core + std::string(depth, ']');
}

// {"a":{"a":...}} `depth` objects deep.
std::string nested_objects(std::size_t depth)
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += "{\"a\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

// {"a":1,"a":{"a":1,"a":...}}: a repeated member at every level.
std::string repeated_members(std::size_t depth)
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += "{\"a\":1,\"a\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

// The good manifest with one more member, `extra`, holding `value`.
std::string with_extra(std::string const& value)
{
    auto manifest = good_manifest();
    manifest.pop_back();
    return manifest + ",\"extra\":" + value + "}";
}

// --- The cases ----------------------------------------------------------------

struct HostileCase {
    std::string name;
    std::string manifest;
    // The check's error, or empty when the manifest is read.
    std::string error;

    friend void PrintTo(HostileCase const& c, std::ostream* out) { *out << c.name; }
};

std::string const too_deep = "error decoding response body: more than 64 nested arrays and objects";

class HostileManifest : public ::testing::TestWithParam<HostileCase> {
protected:
    static void SetUpTestSuite() { s_server = std::make_unique<test::HttpsServer>(); }
    static void TearDownTestSuite() { s_server.reset(); }
    static inline std::unique_ptr<test::HttpsServer> s_server;
};

TEST_P(HostileManifest, EndsTheCheckWithItsText)
{
    auto const& c = GetParam();
    ASSERT_LE(c.manifest.size(), manifest_size_limit) << "the case must pass the size limit to reach the reader";

    s_server->respond("/" + c.name + ".json", test::ScriptedResponse::json(c.manifest));
    auto result = check(settings_for({ s_server->url("/" + c.name + ".json") }));
    if (c.error.empty()) {
        ASSERT_TRUE(result.ok()) << result.error().message;
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ((*result)->version, "0.2.0");
    } else {
        ASSERT_FALSE(result.ok()) << "accepted";
        EXPECT_EQ(result.error().kind, ErrorKind::Network);
        if (c.error.ends_with("…"))
            EXPECT_THAT(result.error().message, ::testing::StartsWith(c.error.substr(0, c.error.size() - 3)));
        else
            EXPECT_EQ(result.error().message, c.error);
    }
}

// The same reading as the check's, with the record kept, copied and
// dropped, on a 256 KiB stack in a child process (forked while no server
// thread runs: this suite starts none).
class HostileManifestReading : public ::testing::TestWithParam<HostileCase> { };

TEST_P(HostileManifestReading, StaysInBoundedStackAndMemory)
{
    auto const& c = GetParam();
    auto version = SemVer::parse("0.1.0").release_value();
    auto run = test::run_bounded([&]() -> std::string {
        auto updater = Updater::create(settings_for({ "https://127.0.0.1/latest.json" }), version, executable());
        auto document = decode_manifest(c.manifest);
        if (!document.ok())
            return document.error().message;
        auto manifest = read_manifest(*document);
        if (!manifest.ok())
            return manifest.error().message;
        auto entry = updater->choose_platform(*manifest);
        if (!entry.ok())
            return entry.error().message;
        auto record = updater->make_record(*manifest, *entry, std::move(document->value));
        auto copy = record;
        return "read " + copy.version;
    });
    ASSERT_TRUE(run.completed) << run.report;
    if (c.error.empty())
        EXPECT_EQ(run.report, "read 0.2.0");
    else if (c.error.ends_with("…"))
        EXPECT_THAT(run.report, ::testing::StartsWith(c.error.substr(0, c.error.size() - 3)));
    else
        EXPECT_EQ(run.report, c.error);
    // A reader whose memory grew with the square of the depth took more
    // than a gigabyte for the repeated members.
    EXPECT_LT(run.peak_growth_bytes, 64u << 20) << "peak memory grew by " << (run.peak_growth_bytes >> 20) << " MiB";
}

std::vector<HostileCase> const hostile_cases {
    HostileCase { "version_in_200000_arrays", "{\"version\":" + nested_arrays(200000, "\"0.2.0\"") + "}", too_deep },
    HostileCase { "objects_100000_deep", nested_objects(100000), too_deep },
    HostileCase { "repeated_members_8000_deep", "{\"x\":" + repeated_members(8000) + "}", too_deep },
    HostileCase { "500000_objects_in_an_ignored_member", with_extra(nested_objects(500000)), too_deep },
    HostileCase { "nesting_at_the_limit", with_extra(nested_arrays(63, "1")), "" },
    HostileCase { "one_level_past_the_limit", with_extra(nested_arrays(64, "1")), too_deep },
    HostileCase { "repeated_members_at_every_allowed_depth", with_extra(repeated_members(62)), "" },
    HostileCase { "nul_then_garbage", good_manifest() + std::string("\0{\"version\":\"9.9.9\"", 19),
        "error decoding response body: a NUL byte at offset " + std::to_string(good_manifest().size()) + ": JSON text holds none" },
    HostileCase { "garbage_after_the_value", good_manifest() + " trailing", "error decoding response body: …" },
    HostileCase { "two_manifests", good_manifest() + good_manifest("9.9.9"), "error decoding response body: …" },
    HostileCase { "white_space_after_the_value", good_manifest() + " \r\n\t", "" }
};

INSTANTIATE_TEST_SUITE_P(Shapes, HostileManifest, ::testing::ValuesIn(hostile_cases), [](auto const& test_case) { return test_case.param.name; });
INSTANTIATE_TEST_SUITE_P(Shapes, HostileManifestReading, ::testing::ValuesIn(hostile_cases), [](auto const& test_case) { return test_case.param.name; });

}
