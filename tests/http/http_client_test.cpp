// The HTTP client against local HTTPS stand-ins with a test certificate
// authority.

#include "base/http/client.h"
#include "tests/support/https_server.h"
#include "tests/support/stalling_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace vostrel;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

http::ClientSettings trusting_settings()
{
    http::ClientSettings settings;
    settings.user_agent = "vostrel-test/1.0";
    settings.adjust = test::TestCertificates::shared().trust_hook();
    return settings;
}

http::Client make_client(http::ClientSettings settings = trusting_settings())
{
    auto client = http::Client::create(std::move(settings));
    EXPECT_TRUE(client.ok());
    return client.release_value();
}

}

TEST(HttpClient, GetsBodyStatusAndHeadersOverVerifiedTls)
{
    test::HttpsServer server;
    server.respond("/a", test::ScriptedResponse { 200, "{\"x\":1}", "application/json", { { "X-Reply", "yes" } }, {} });
    auto settings = trusting_settings();
    settings.headers = { { "X-Client", "one" } };
    auto client = make_client(settings);

    auto response = client.get(server.url("/a?q=1"), { .headers = { { "X-Request", "two" } }, .body_limit = {} });
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->head.status, 200);
    EXPECT_EQ(response->body, "{\"x\":1}");
    EXPECT_EQ(http::header_value(response->head.headers, "x-reply"), "yes");
    EXPECT_EQ(response->head.url, server.url("/a?q=1"));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/a?q=1");
    EXPECT_EQ(requests[0].header("User-Agent"), "vostrel-test/1.0");
    EXPECT_EQ(requests[0].header("X-Client"), "one");
    EXPECT_EQ(requests[0].header("X-Request"), "two");
}

TEST(HttpClient, RefusesAServerTheSystemStoreDoesNotTrust)
{
    test::HttpsServer server;
    server.respond("/a", test::ScriptedResponse::json("{}"));
    http::ClientSettings settings;
    settings.user_agent = "vostrel-test/1.0";
    auto client = make_client(settings);

    auto response = client.get(server.url("/a"));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, ErrorKind::Network);
    EXPECT_THAT(response.error().message, StartsWith("error sending request for url (" + server.url("/a") + "): "));
    EXPECT_EQ(server.request_count(), 0u);

    // Each switch turns off one check; with both off the test server is accepted.
    settings.accept_invalid_certificates = true;
    settings.accept_invalid_hostnames = true;
    EXPECT_TRUE(make_client(settings).get(server.url("/a")).ok());
}

TEST(HttpClient, ChecksTheHostNameOfTheCertificate)
{
    // A certificate from the trusted authority, issued for another name.
    test::TestCertificates other_name_certificates("DNS:other.invalid");
    test::HttpsServer server(test::Transport::Tls, other_name_certificates);
    server.respond("/a", test::ScriptedResponse::json("{}"));
    auto other_name = server.url("/a");
    auto settings = trusting_settings();
    settings.adjust = other_name_certificates.trust_hook();
    auto response = make_client(settings).get(other_name);
    ASSERT_FALSE(response.ok());
    EXPECT_THAT(response.error().message, StartsWith("error sending request for url (" + other_name + "): "));

    settings.accept_invalid_hostnames = true;
    EXPECT_TRUE(make_client(settings).get(other_name).ok());
}

TEST(HttpClient, ConnectionFailureNamesTheUrl)
{
    auto url = "https://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/latest.json";
    auto response = make_client().get(url);
    ASSERT_FALSE(response.ok());
    EXPECT_THAT(response.error().message, StartsWith("error sending request for url (" + url + "): Couldn't connect to server"));
}

TEST(HttpClient, StatusTextUsesTheStandardReasonPhrase)
{
    test::HttpsServer server;
    server.respond("/gone", test::ScriptedResponse::status_only(404));
    auto response = make_client().get(server.url("/gone"));
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->head.status_text(), "404 Not Found");
    EXPECT_FALSE(response->head.is_success());
    EXPECT_EQ(http::reason_phrase(204), "No Content");
    EXPECT_EQ(http::reason_phrase(599), "");
    EXPECT_EQ((http::ResponseHead { 599, {}, {} }).status_text(), "599");
}

TEST(HttpClient, FollowsRedirectsAndReportsTheFinalHead)
{
    test::HttpsServer server;
    server.respond("/old", test::ScriptedResponse { 302, {}, "text/plain", { { "Location", "/new" } }, {} });
    server.respond("/new", test::ScriptedResponse::json("done"));
    int heads = 0;
    std::string body;
    http::ResponseSink sink {
        [&](http::ResponseHead const& head) -> Result<void> {
            ++heads;
            EXPECT_EQ(head.status, 200);
            return {};
        },
        [&](std::string_view chunk) -> Result<void> {
            body += chunk;
            return {};
        },
    };
    auto head = make_client().get(server.url("/old"), {}, sink);
    ASSERT_TRUE(head.ok()) << head.error().message;
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(body, "done");
    EXPECT_EQ(head->url, server.url("/new"));
}

TEST(HttpClient, AnHttpsRequestFollowsNoRedirectToClearText)
{
    test::HttpsServer clear_text(test::Transport::Plain);
    clear_text.respond("/latest.json", test::ScriptedResponse::json("{}"));
    test::HttpsServer server;
    server.respond("/latest.json", test::ScriptedResponse { 301, {}, "text/plain", { { "Location", clear_text.url("/latest.json") } }, {} });
    auto client = make_client();

    auto response = client.get(server.url("/latest.json"));
    ASSERT_FALSE(response.ok()) << "followed a redirect from https to http";
    EXPECT_EQ(response.error(),
        (Error { ErrorKind::Network,
            "error sending request for url (" + server.url("/latest.json") + "): redirected to " + clear_text.url("/latest.json") + ", which leaves https" }));
    EXPECT_EQ(clear_text.request_count(), 0u);

    // A clear-text request may still be sent on to https, and to clear text.
    test::HttpsServer plain(test::Transport::Plain);
    plain.respond("/to-https", test::ScriptedResponse { 302, {}, "text/plain", { { "Location", server.url("/done") } }, {} });
    plain.respond("/to-http", test::ScriptedResponse { 302, {}, "text/plain", { { "Location", clear_text.url("/latest.json") } }, {} });
    server.respond("/done", test::ScriptedResponse::json("done"));
    auto upgraded = client.get(plain.url("/to-https"));
    ASSERT_TRUE(upgraded.ok()) << upgraded.error().message;
    EXPECT_EQ(upgraded->body, "done");
    auto plain_only = client.get(plain.url("/to-http"));
    ASSERT_TRUE(plain_only.ok()) << plain_only.error().message;
    EXPECT_EQ(plain_only->body, "{}");
}

TEST(HttpClient, BodyLimitAndSinkErrorsStopAnEndlessBody)
{
    test::HttpsServer server;
    test::ScriptedResponse endless;
    endless.endless_chunk = std::string(64 * 1024, 'x');
    server.respond("/endless", endless);
    auto client = make_client();

    auto limited = client.get(server.url("/endless"), { .headers = {}, .body_limit = 1024 * 1024 });
    ASSERT_FALSE(limited.ok());
    EXPECT_EQ(limited.error().message, "response body from url (" + server.url("/endless") + ") is larger than 1048576 bytes");

    std::size_t received = 0;
    http::ResponseSink sink {
        {},
        [&](std::string_view chunk) -> Result<void> {
            received += chunk.size();
            if (received > 256 * 1024)
                return Error { ErrorKind::Download, "enough" };
            return {};
        },
    };
    auto streamed = client.get(server.url("/endless"), {}, sink);
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error(), (Error { ErrorKind::Download, "enough" }));
}

TEST(HttpClient, TimeoutCoversTheWholeRequest)
{
    test::HttpsServer server;
    test::ScriptedResponse endless;
    endless.endless_chunk = std::string(1024, 'x');
    server.respond("/slow", endless);
    auto settings = trusting_settings();
    settings.timeout = std::chrono::milliseconds(300);
    auto response = make_client(settings).get(server.url("/slow"));
    ASSERT_FALSE(response.ok());
    EXPECT_THAT(response.error().message, StartsWith("error reading response body from url (" + server.url("/slow") + "): Timeout was reached"));
}

TEST(HttpClient, TheWholeRequestTimeoutStaysItsOwnBesideAStallLimit)
{
    test::HttpsServer server;
    test::ScriptedResponse endless;
    endless.endless_chunk = std::string(1024, 'x');
    server.respond("/fast", endless);
    auto settings = trusting_settings();
    settings.timeout = std::chrono::milliseconds(300);
    settings.stall_timeout = std::chrono::seconds(10);
    auto response = make_client(settings).get(server.url("/fast"));
    ASSERT_FALSE(response.ok());
    EXPECT_THAT(response.error().message, StartsWith("error reading response body from url (" + server.url("/fast") + "): Timeout was reached"));
}

struct StallCase {
    std::string name;
    test::StallingServer::Behaviour behaviour;
    std::string scheme;
    // The text after "... url (URL): "; empty when the request succeeds.
    std::string prefix;
};

class Stall : public testing::TestWithParam<StallCase> { };

// Less than 1 KiB in the stall limit ends a request, in any phase: the TLS
// handshake, the wait for the answer, the body. Slow progress does not.
TEST_P(Stall, EndsARequestThatMakesNoProgress)
{
    auto const& c = GetParam();
    test::StallingServer server(c.behaviour);
    auto settings = trusting_settings();
    settings.stall_timeout = std::chrono::seconds(1);
    auto url = server.url("/package", c.scheme);
    auto response = make_client(settings).get(url);
    if (c.prefix.empty()) {
        ASSERT_TRUE(response.ok()) << response.error().message;
        EXPECT_EQ(response->body, std::string(8 * 1024, 'x'));
        return;
    }
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), (Error { ErrorKind::Network, c.prefix + url + "): no progress for 1 second (less than 1 KiB arrived)" }));
}

INSTANTIATE_TEST_SUITE_P(Phases, Stall,
    testing::Values(
        StallCase { "tls_handshake_never_answered", test::StallingServer::Behaviour::Silent, "https", "error sending request for url (" },
        StallCase { "request_never_answered", test::StallingServer::Behaviour::Silent, "http", "error sending request for url (" },
        StallCase { "head_then_silence", test::StallingServer::Behaviour::HeadThenSilence, "http", "error reading response body from url (" },
        StallCase { "one_byte_at_a_time", test::StallingServer::Behaviour::Trickle, "http", "error reading response body from url (" },
        StallCase { "slow_but_steady", test::StallingServer::Behaviour::Steady, "http", "" }),
    [](auto const& case_info) { return case_info.param.name; });

TEST(HttpClient, RejectsAnUnusableProxyUrl)
{
    auto settings = trusting_settings();
    settings.proxy = "ftp://127.0.0.1:1";
    auto client = http::Client::create(settings);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().kind, ErrorKind::Config);
    EXPECT_EQ(client.error().message, "builder error: invalid proxy URL (ftp://127.0.0.1:1): unsupported proxy scheme \"ftp\"");

    settings.proxy = "not a url";
    client = http::Client::create(settings);
    ASSERT_FALSE(client.ok());
    EXPECT_THAT(client.error().message, StartsWith("builder error: invalid proxy URL (not a url): "));

    // With the no-proxy flag the proxy URL is not used, so not checked.
    settings.no_proxy = true;
    EXPECT_TRUE(http::Client::create(settings).ok());
}
