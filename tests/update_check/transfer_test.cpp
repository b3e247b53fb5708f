// How the check's request is made: headers, and which proxy it goes through.
// A proxy is one more local server, in plain HTTP, that receives absolute
// URLs as request targets.

#include "tests/update_check/check_fixture.h"

#include <gmock/gmock.h>

#include <cstdlib>

using namespace vostrel;
using namespace vostrel::update;
using namespace vostrel::update::testing;
using ::testing::StartsWith;

namespace {

// Sets an environment variable for the lifetime of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(char const* name, std::string const& value)
        : m_name(name)
    {
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() { ::unsetenv(m_name); }
    ScopedEnvironment(ScopedEnvironment const&) = delete;
    ScopedEnvironment& operator=(ScopedEnvironment const&) = delete;

private:
    char const* m_name;
};

}

TEST(CheckRequest, SendsUserAgentExtraHeadersAndAcceptJson)
{
    test::HttpsServer server;
    server.respond("/latest.json", test::ScriptedResponse::status_only(204));
    auto settings = settings_for({ server.url("/latest.json") });
    settings.transfer.headers = { { "X-Channel", "stable" } };
    ASSERT_TRUE(check(settings).ok());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("User-Agent"), "vostrel-updater/0.1.0");
    EXPECT_EQ(requests[0].header("X-Channel"), "stable");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST(CheckRequest, KeepsAnAcceptHeaderOfItsOwnWhateverItsCase)
{
    test::HttpsServer server;
    server.respond("/latest.json", test::ScriptedResponse::status_only(204));
    auto settings = settings_for({ server.url("/latest.json") });
    settings.transfer.headers = { { "aCCept", "application/vnd.vostrel+json" } };
    ASSERT_TRUE(check(settings).ok());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    int accept_headers = 0;
    for (auto const& header : requests[0].headers)
        accept_headers += header.name.size() == 6 && ::strncasecmp(header.name.c_str(), "accept", 6) == 0;
    EXPECT_EQ(accept_headers, 1);
    EXPECT_EQ(requests[0].header("Accept"), "application/vnd.vostrel+json");
}

TEST(CheckProxy, ConfiguredProxyUrlCarriesTheRequest)
{
    test::HttpsServer proxy(test::Transport::Plain);
    proxy.respond_to_any([](test::RecordedRequest const&) { return test::ScriptedResponse::json(good_manifest()); });
    // The environment names another proxy; the configured one wins.
    test::HttpsServer other_proxy(test::Transport::Plain);
    ScopedEnvironment environment("http_proxy", other_proxy.origin());
    auto settings = settings_for({ "http://updates.vostrel.invalid/latest.json?v={{current_version}}" });
    settings.transfer.proxy = proxy.origin();
    auto result = check(settings);
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_TRUE(result->has_value());
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "http://updates.vostrel.invalid/latest.json?v=0.1.0");
    EXPECT_EQ(other_proxy.request_count(), 0u);
}

TEST(CheckProxy, EnvironmentProxyIsUsedUnlessTheNoProxyFlagIsSet)
{
    test::HttpsServer proxy(test::Transport::Plain);
    proxy.respond_to_any([](test::RecordedRequest const&) { return test::ScriptedResponse::status_only(204); });
    test::HttpsServer direct(test::Transport::Plain);
    direct.respond("/latest.json", test::ScriptedResponse::status_only(204));
    ScopedEnvironment environment("http_proxy", proxy.origin());
    auto settings = settings_for({ direct.url("/latest.json") });

    ASSERT_TRUE(check(settings).ok());
    ASSERT_EQ(proxy.request_count(), 1u) << "the environment's proxy is discovered";
    EXPECT_EQ(proxy.requests()[0].target, direct.url("/latest.json"));
    EXPECT_EQ(direct.request_count(), 0u);

    settings.transfer.no_proxy = true;
    settings.transfer.proxy = proxy.origin();
    ASSERT_TRUE(check(settings).ok());
    EXPECT_EQ(proxy.request_count(), 1u) << "no proxy at all, not even a configured one";
    EXPECT_EQ(direct.request_count(), 1u);
}

TEST(CheckProxy, UnusableProxyUrlEndsTheCheckAtOnce)
{
    test::HttpsServer server;
    server.respond("/latest.json", test::ScriptedResponse::json(good_manifest()));
    auto settings = settings_for({ server.url("/latest.json"), server.url("/latest.json") });
    settings.transfer.proxy = "gopher://127.0.0.1:1";
    auto result = check(settings);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), (Error { ErrorKind::Config, "builder error: invalid proxy URL (gopher://127.0.0.1:1): unsupported proxy scheme \"gopher\"" }));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(CheckProxy, UnreachableProxyIsATransportFailure)
{
    test::HttpsServer server;
    server.respond("/latest.json", test::ScriptedResponse::json(good_manifest()));
    auto settings = settings_for({ server.url("/latest.json") });
    settings.transfer.proxy = "http://127.0.0.1:" + std::to_string(test::unused_local_port());
    auto result = check(settings);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::Network);
    EXPECT_THAT(result.error().message, StartsWith("error sending request for url (" + server.url("/latest.json") + "): "));
    EXPECT_EQ(server.request_count(), 0u);
}
