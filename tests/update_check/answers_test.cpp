// The check's handling of the endpoints' answers, endpoint by endpoint, in
// order, against local HTTPS servers.

#include "tests/support/stalling_server.h"
#include "tests/update_check/check_fixture.h"

#include <gmock/gmock.h>

using namespace vostrel;
using namespace vostrel::update;
using namespace vostrel::update::testing;
using ::testing::StartsWith;

static auto* const no_proxy_environment = ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

class Answers : public ::testing::Test {
protected:
    test::HttpsServer m_first;
    test::HttpsServer m_second;
};

TEST_F(Answers, NoContentFromTheFirstEndpointMeansNoUpdate)
{
    m_first.respond("/latest.json", test::ScriptedResponse::status_only(204));
    m_second.respond("/latest.json", test::ScriptedResponse::json(good_manifest()));
    auto result = check(settings_for({ m_first.url("/latest.json"), m_second.url("/latest.json") }));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(m_second.request_count(), 0u) << "later endpoints are not asked after a 204";
}

TEST_F(Answers, ConnectionFailureOutlivesALaterNotFound)
{
    auto unreachable = "https://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/latest.json";
    m_second.respond("/latest.json", test::ScriptedResponse::status_only(404));
    auto result = check(settings_for({ unreachable, m_second.url("/latest.json") }));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::Network);
    EXPECT_THAT(result.error().message, StartsWith("error sending request for url (" + unreachable + "): Couldn't connect to server"));
    EXPECT_EQ(m_second.request_count(), 1u);
}

TEST_F(Answers, ManifestFaultGivesWayToALaterGoodManifest)
{
    m_first.respond("/latest.json", test::ScriptedResponse::json(R"({"url":"https://127.0.0.1/p.tar.gz","signature":"c2ln"})"));
    m_second.respond("/latest.json", test::ScriptedResponse::json(good_manifest("0.3.0")));
    auto result = check(settings_for({ m_first.url("/latest.json"), m_second.url("/latest.json") }));
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->version, "0.3.0");
}

TEST_F(Answers, ManifestFaultIsReportedWhenNothingLaterReplacesIt)
{
    m_first.respond("/latest.json", test::ScriptedResponse::json(R"({"url":"https://127.0.0.1/p.tar.gz","signature":"c2ln"})"));
    m_second.respond("/latest.json", test::ScriptedResponse::status_only(503));
    auto result = check(settings_for({ m_first.url("/latest.json"), m_second.url("/latest.json") }));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), (Error { ErrorKind::Manifest, "missing member `version`" }));
}

TEST_F(Answers, HtmlPageWithStatus200EndsTheCheckAtOnce)
{
    m_first.respond("/latest.json", test::ScriptedResponse { 200, "<!doctype html><title>Sign in</title>", "text/html", {}, {} });
    m_second.respond("/latest.json", test::ScriptedResponse::json(good_manifest()));
    auto result = check(settings_for({ m_first.url("/latest.json"), m_second.url("/latest.json") }));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::Network);
    EXPECT_THAT(result.error().message, StartsWith("error decoding response body: "));
    EXPECT_EQ(m_second.request_count(), 0u);
}

TEST_F(Answers, EmptyBodyWithStatus200IsADecodingError)
{
    m_first.respond("/latest.json", test::ScriptedResponse::json(""));
    auto result = check(settings_for({ m_first.url("/latest.json") }));
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().message, StartsWith("error decoding response body: "));
}

TEST_F(Answers, OnlyUnsuccessfulStatusesGiveTheGenericError)
{
    m_first.respond("/latest.json", test::ScriptedResponse::status_only(404));
    m_second.respond("/latest.json", test::ScriptedResponse::status_only(500));
    auto result = check(settings_for({ m_first.url("/latest.json"), m_second.url("/latest.json") }));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Could not fetch a valid release JSON from the remote");
    EXPECT_EQ(m_first.request_count() + m_second.request_count(), 2u) << "each endpoint is asked once";
}

TEST_F(Answers, ServerNotTrustedByTheSystemStoreIsATransportFailure)
{
    m_first.respond("/latest.json", test::ScriptedResponse::json(good_manifest()));
    auto settings = settings_for({ m_first.url("/latest.json") });
    settings.transfer.adjust_client = {};
    auto result = check(settings);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().message, StartsWith("error sending request for url (" + m_first.url("/latest.json") + "): "));
    EXPECT_EQ(m_first.request_count(), 0u);
}

TEST_F(Answers, RedirectToClearTextIsATransportFailure)
{
    test::HttpsServer clear_text(test::Transport::Plain);
    clear_text.respond("/latest.json", test::ScriptedResponse::json(good_manifest("9.0.0")));
    m_first.respond("/latest.json", test::ScriptedResponse { 302, {}, "text/plain", { { "Location", clear_text.url("/latest.json") } }, {} });
    m_second.respond("/latest.json", test::ScriptedResponse::status_only(404));
    auto result = check(settings_for({ m_first.url("/latest.json"), m_second.url("/latest.json") }));
    ASSERT_FALSE(result.ok()) << "the manifest was read in clear text";
    EXPECT_EQ(result.error(),
        (Error { ErrorKind::Network,
            "error sending request for url (" + m_first.url("/latest.json") + "): redirected to " + clear_text.url("/latest.json") + ", which leaves https" }));
    EXPECT_EQ(clear_text.request_count(), 0u);
    EXPECT_EQ(m_second.request_count(), 1u) << "a transport failure goes on to the next endpoint";
}

TEST_F(Answers, EndlessManifestStopsAtFourMebibytes)
{
    test::ScriptedResponse endless;
    endless.endless_chunk = std::string(64 * 1024, ' ');
    m_first.respond("/latest.json", endless);
    m_second.respond("/latest.json", test::ScriptedResponse::json(good_manifest()));
    auto result = check(settings_for({ m_first.url("/latest.json"), m_second.url("/latest.json") }));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "the update manifest is larger than 4 MiB");
    EXPECT_EQ(m_second.request_count(), 0u) << "a body that cannot be read ends the check";
}

TEST_F(Answers, ManifestOfExactlyFourMebibytesIsRead)
{
    // Notes padded so that the whole body is exactly the limit.
    std::string head = R"({"version":"0.2.0","platforms":{")" + short_key() + R"(":)" + platform_entry() + R"(},"notes":")";
    std::string tail = "\"}";
    std::string body = head + std::string(manifest_size_limit - head.size() - tail.size(), 'n') + tail;
    ASSERT_EQ(body.size(), manifest_size_limit);
    m_first.respond("/latest.json", test::ScriptedResponse::json(body));
    auto result = check(settings_for({ m_first.url("/latest.json") }));
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->body->size(), manifest_size_limit - head.size() - tail.size());

    m_second.respond("/latest.json", test::ScriptedResponse::json(body + " "));
    result = check(settings_for({ m_second.url("/latest.json") }));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "the update manifest is larger than 4 MiB");
}

TEST_F(Answers, RecordCarriesTheReleaseAndTheTransferSettings)
{
    m_first.respond("/latest.json", test::ScriptedResponse::json(good_manifest("v0.2.0")));
    auto settings = settings_for({ m_first.url("/latest.json") });
    settings.transfer.headers = { { "X-Channel", "stable" } };
    settings.transfer.timeout = std::chrono::seconds(30);
    settings.transfer.proxy = std::nullopt;
    settings.transfer.no_proxy = true;
    settings.require_signed_version = true;
    auto result = check(settings);
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_TRUE(result->has_value());
    auto const& record = **result;
    EXPECT_EQ(record.current_version, "0.1.0");
    EXPECT_EQ(record.version, "0.2.0") << "the leading v is gone";
    EXPECT_EQ(record.download_url.href(), "https://127.0.0.1/vostrel-0.2.0.tar.gz");
    EXPECT_EQ(record.signature, "c2lnbmF0dXJl");
    ASSERT_TRUE(record.date.has_value());
    EXPECT_EQ(record.date->to_string(), "2024-05-01T12:00:00Z");
    EXPECT_EQ(record.body, "Faster sync");
    EXPECT_EQ(record.raw_json["version"], "v0.2.0");
    EXPECT_EQ(record.transfer.headers, settings.transfer.headers);
    EXPECT_TRUE(record.transfer.no_proxy);
    EXPECT_FALSE(record.transfer.timeout.has_value()) << "the download has no timeout unless its caller sets one";
    EXPECT_TRUE(static_cast<bool>(record.transfer.adjust_client));
    EXPECT_TRUE(record.require_signed_version);
    EXPECT_FALSE(record.insecure_transport);
    EXPECT_EQ(record.public_key, "a2V5");
    EXPECT_EQ(record.install_location, bundle_directory());
}

struct CheckStallCase {
    std::string name;
    test::StallingServer::Behaviour behaviour;
    std::string scheme;
    // The text before the URL: the phase the stall was in.
    std::string prefix;
    bool asks_the_next_endpoint;

    friend void PrintTo(CheckStallCase const& c, std::ostream* out) { *out << c.name; }
};

class CheckStall : public ::testing::TestWithParam<CheckStallCase> { };

// With the stall limit shortened through the transfer settings. A stall
// before the answer is a transport failure (the next endpoint is asked), a
// stall in the body a body that cannot be read (the check ends).
TEST_P(CheckStall, EndsTheWaitWithAClearError)
{
    auto const& c = GetParam();
    test::StallingServer stalling(c.behaviour);
    test::HttpsServer next;
    next.respond("/latest.json", test::ScriptedResponse::status_only(404));
    auto url = stalling.url("/latest.json", c.scheme);
    auto settings = settings_for({ url, next.url("/latest.json") });
    settings.transfer.stall_timeout = std::chrono::seconds(1);
    auto result = check(settings);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), (Error { ErrorKind::Network, c.prefix + url + "): no progress for 1 second (less than 1 KiB arrived)" }));
    EXPECT_EQ(next.request_count(), c.asks_the_next_endpoint ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Phases, CheckStall,
    ::testing::Values(
        CheckStallCase { "tls_handshake_never_answered", test::StallingServer::Behaviour::Silent, "https", "error sending request for url (", true },
        CheckStallCase { "head_then_silence", test::StallingServer::Behaviour::HeadThenSilence, "http", "error reading response body from url (", false },
        CheckStallCase { "one_byte_at_a_time", test::StallingServer::Behaviour::Trickle, "http", "error reading response body from url (", false }),
    [](auto const& test_case) { return test_case.param.name; });

TEST(CheckSettings, TheStallLimitIsAMinuteUnlessATestShortensIt)
{
    EXPECT_EQ(TransferSettings {}.stall_timeout, std::chrono::seconds(60));
    EXPECT_EQ(http_client_settings(TransferSettings {}).stall_timeout, std::chrono::seconds(60));
    auto settings = updater_settings_from_config();
    ASSERT_TRUE(settings.ok());
    EXPECT_EQ(settings->transfer.stall_timeout, std::chrono::seconds(60));
    EXPECT_FALSE(settings->transfer.timeout.has_value()) << "the whole-request timeout stays unset";
}
