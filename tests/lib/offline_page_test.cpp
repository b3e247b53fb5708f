// Which failed loads show the launcher's offline notice in place of
// WebKit's error page, and the page address that carries the failed URL.

#include "src/lib/offline_page.h"

#include <gtest/gtest.h>

using namespace vostrel;

namespace {

struct OfflineCase {
    std::string name;
    std::string failed;
    shell::LoadFailure failure;
    std::optional<std::string> page;
    friend void PrintTo(OfflineCase const& c, std::ostream* out) { *out << c.name; }
};

class OfflinePageTest : public testing::TestWithParam<OfflineCase> { };

}

TEST_P(OfflinePageTest, OnlyTheApplicationsOwnPagesThatFoundNoNetwork)
{
    auto const& c = GetParam();
    auto base = URL::parse("https://app.vostrel.com").value();
    auto page = offline_page(URL::parse(c.failed).value(), c.failure, base);
    ASSERT_EQ(page.has_value(), c.page.has_value());
    if (page) {
        EXPECT_EQ(page->path, *c.page);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OfflinePageTest,
    testing::Values(OfflineCase { "TheDashboard", "https://app.vostrel.com/dashboard", shell::LoadFailure::Network,
                        "index.html?retry=https%3A%2F%2Fapp.vostrel.com%2Fdashboard" },
        OfflineCase { "APageWithAQueryAndFragment", "https://app.vostrel.com/transactions?search=1&x=a b#top", shell::LoadFailure::Network,
            "index.html?retry=https%3A%2F%2Fapp.vostrel.com%2Ftransactions%3Fsearch%3D1%26x%3Da%2520b%23top" },
        OfflineCase { "AnotherFailureKeepsWebKitsPage", "https://app.vostrel.com/dashboard", shell::LoadFailure::Other, std::nullopt },
        OfflineCase { "TheSignInProviderKeepsWebKitsPage", "https://clerk.app.vostrel.com/sign-in", shell::LoadFailure::Network, std::nullopt },
        OfflineCase { "AnotherPortKeepsWebKitsPage", "https://app.vostrel.com:8443/dashboard", shell::LoadFailure::Network, std::nullopt },
        OfflineCase { "PlainHttpKeepsWebKitsPage", "http://app.vostrel.com/dashboard", shell::LoadFailure::Network, std::nullopt }),
    [](auto const& param_info) { return param_info.param.name; });

TEST(EncodeQueryValue, EncodesAsEncodeUriComponent)
{
    EXPECT_EQ(encode_query_value("aZ09-_.!~*'()"), "aZ09-_.!~*'()");
    EXPECT_EQ(encode_query_value("a b/c?d=e&f#g%"), "a%20b%2Fc%3Fd%3De%26f%23g%25");
    EXPECT_EQ(encode_query_value("\xc3\xa9"), "%C3%A9");
    EXPECT_EQ(encode_query_value(""), "");
}
