// The navigation policy's classifier, `route`, as a table of named cases:
// the edge cases of the policy's rules, and hostile URL shapes that only a
// URL parser decides. Each case states the host the URL Standard's parser
// gives the target (checked too, so that a case shows what it is about) and
// the decision the policy's rules make for that parse.

#include "src/lib/navigation.h"

#include <gtest/gtest.h>

#include <string>

using namespace vostrel;

namespace {

constexpr char const* app = "https://app.vostrel.com";
constexpr char const* staging = "https://staging.example.com";
constexpr char const* loopback = "http://127.0.0.1:8123";

struct RouteCase {
    std::string name;
    std::string target;
    std::string base;
    std::string host; // the target's host as the URL Standard parses it
    RouteDecision decision;
    std::string rule; // why
    friend void PrintTo(RouteCase const& c, std::ostream* out) { *out << c.name; }
};

class RouteTest : public testing::TestWithParam<RouteCase> { };

}

TEST_P(RouteTest, DecidesByTheRulesOnTheStandardsParse)
{
    auto const& c = GetParam();
    auto base = URL::parse(c.base);
    ASSERT_TRUE(base) << c.base;
    auto target = URL::parse(c.target);
    ASSERT_TRUE(target) << c.target << ": " << target.error().message;
    EXPECT_EQ(target->hostname(), c.host) << c.target;
    EXPECT_EQ(route_decision_name(route(*target, *base)), route_decision_name(c.decision)) << c.target << " against " << c.base << ": " << c.rule;
}

using enum RouteDecision;

// The policy's own edge cases: A is the base's host, app.vostrel.com, the
// default application origin's host itself, unless the case says otherwise.
INSTANTIATE_TEST_SUITE_P(Rules, RouteTest,
    testing::Values(
        RouteCase { "HttpsOnTheBaseHost", "https://app.vostrel.com/dashboard", app, "app.vostrel.com", Stay, "same host and port" },
        RouteCase { "HttpsWithExplicitPort443", "https://app.vostrel.com:443/dashboard", app, "app.vostrel.com", Stay, "443 is https's default" },
        RouteCase { "HttpWithPort443", "http://app.vostrel.com:443/dashboard", app, "app.vostrel.com", Stay, "schemes are not compared, only host and effective port" },
        RouteCase { "HttpWithoutPort", "http://app.vostrel.com/dashboard", app, "app.vostrel.com", External, "port 80 against 443" },
        RouteCase { "HttpWithoutPortAtTheRoot", "http://app.vostrel.com/", app, "app.vostrel.com", SignIn, "the default origin's host with the path /" },
        RouteCase { "HttpOnAnotherBaseHost", "http://staging.example.com/", staging, "staging.example.com", External, "port 80 against 443, and not the default host" },
        RouteCase { "Port8443", "https://app.vostrel.com:8443/dashboard", app, "app.vostrel.com", External, "another effective port" },
        RouteCase { "Port8443OnAnotherBaseHost", "https://staging.example.com:8443/", staging, "staging.example.com", External, "another effective port" },
        RouteCase { "Port8443AtTheRootOfTheDefaultHost", "https://app.vostrel.com:8443/", app, "app.vostrel.com", SignIn, "falls through the same-origin test; the default host at / ignores the port" },
        RouteCase { "OpenInBrowserPair", "https://app.vostrel.com/sign-in?open_in_browser=1", app, "app.vostrel.com", External, "a pair named open_in_browser" },
        RouteCase { "OpenInBrowserBareName", "https://app.vostrel.com/sign-in?open_in_browser", app, "app.vostrel.com", External, "a name without = has an empty value" },
        RouteCase { "OpenInBrowserPercentEscaped", "https://app.vostrel.com/?a=1&open%5Fin%5Fbrowser&b=2", app, "app.vostrel.com", External, "names are percent-decoded" },
        RouteCase { "OpenInBrowserAnyValue", "https://app.vostrel.com/?open_in_browser=0", app, "app.vostrel.com", External, "whatever its value" },
        RouteCase { "OpenInBrowserAmongEmptyPieces", "https://app.vostrel.com/?&&open_in_browser&&", app, "app.vostrel.com", External, "empty pieces are skipped" },
        RouteCase { "OpenInBrowserOverHttpPort443", "http://app.vostrel.com:443/?open_in_browser=1", app, "app.vostrel.com", External, "same origin by host and port, with the key" },
        RouteCase { "OpenInBrowserInCapitals", "https://app.vostrel.com/?OPEN_IN_BROWSER=1", app, "app.vostrel.com", Stay, "names are compared exactly" },
        RouteCase { "OpenInBrowserAsAValue", "https://app.vostrel.com/?x=open_in_browser", app, "app.vostrel.com", Stay, "only names count" },
        RouteCase { "OpenInBrowserWithPlus", "https://app.vostrel.com/?open_in_browser+=1", app, "app.vostrel.com", Stay, "+ reads as a space: the name is \"open_in_browser \"" },
        RouteCase { "OpenInBrowserAfterSemicolon", "https://app.vostrel.com/?a=1;open_in_browser=1", app, "app.vostrel.com", Stay, "pairs are split on & only" },
        RouteCase { "OpenInBrowserInTheFragment", "https://app.vostrel.com/#?open_in_browser=1", app, "app.vostrel.com", Stay, "the fragment is not the query" },
        RouteCase { "OpenInBrowserOnTheProvider", "https://clerk.app.vostrel.com/?open_in_browser=1", app, "clerk.app.vostrel.com", Stay, "the key counts only on the base's own origin" },
        RouteCase { "ClerkPrefix", "https://clerk.app.vostrel.com/v1/client", app, "clerk.app.vostrel.com", Stay, "clerk. + A" },
        RouteCase { "AccountsPrefix", "https://accounts.app.vostrel.com/sign-in", app, "accounts.app.vostrel.com", Stay, "accounts. + A" },
        RouteCase { "ClerkPrefixPort8443", "https://clerk.app.vostrel.com:8443/", app, "clerk.app.vostrel.com", Stay, "the provider's hosts ignore the port" },
        RouteCase { "AccountsPrefixPort8443", "http://accounts.app.vostrel.com:8443/", app, "accounts.app.vostrel.com", Stay, "the provider's hosts ignore port and scheme" },
        RouteCase { "LabelBeforeClerk", "https://x.clerk.app.vostrel.com/", app, "x.clerk.app.vostrel.com", External, "exactly clerk. + A, no further label" },
        RouteCase { "ClerkWithoutDot", "https://clerkapp.vostrel.com/", app, "clerkapp.vostrel.com", External, "the prefix includes its dot" },
        RouteCase { "AccountsWithoutDot", "https://accountsapp.vostrel.com/", app, "accountsapp.vostrel.com", External, "the prefix includes its dot" },
        RouteCase { "ClerkOfAnotherBase", "https://clerk.staging.example.com/", staging, "clerk.staging.example.com", Stay, "clerk. + the base's host, whatever it is" },
        RouteCase { "ClerkOfTheDefaultHostWithAnotherBase", "https://clerk.app.vostrel.com/", staging, "clerk.app.vostrel.com", External, "the prefixes go in front of the base's host" },
        RouteCase { "DevelopmentInstance", "https://happy-otter-12.clerk.accounts.dev/sign-in", app, "happy-otter-12.clerk.accounts.dev", Stay, "ends with .clerk.accounts.dev" },
        RouteCase { "DevelopmentInstanceManyLabels", "https://a.b.clerk.accounts.dev/", staging, "a.b.clerk.accounts.dev", Stay, "ends with .clerk.accounts.dev" },
        RouteCase { "DevelopmentSuffixAlone", "https://clerk.accounts.dev/", app, "clerk.accounts.dev", External, "18 characters: shorter than the suffix" },
        RouteCase { "DevelopmentSuffixWithEmptyLabel", "https://.clerk.accounts.dev/", app, ".clerk.accounts.dev", Stay, "19 characters ending with the suffix" },
        RouteCase { "DevelopmentSuffixGlued", "https://evilclerk.accounts.dev/", app, "evilclerk.accounts.dev", External, "does not end with .clerk.accounts.dev" },
        RouteCase { "DevelopmentSuffixInTheMiddle", "https://x.clerk.accounts.dev.evil.example/", app, "x.clerk.accounts.dev.evil.example", External, "a suffix must end the host" },
        RouteCase { "DefaultHostRootWithAnotherBase", "https://app.vostrel.com/", staging, "app.vostrel.com", SignIn, "the default origin's host with the path /" },
        RouteCase { "DefaultHostRootWithQuery", "https://app.vostrel.com/?next=%2Fdashboard", staging, "app.vostrel.com", SignIn, "query and fragment play no part" },
        RouteCase { "DefaultHostRootWithFragment", "https://app.vostrel.com/#top", staging, "app.vostrel.com", SignIn, "query and fragment play no part" },
        RouteCase { "DefaultHostRootWithOpenInBrowser", "https://app.vostrel.com/?open_in_browser=1", staging, "app.vostrel.com", SignIn, "not the base's origin: the key plays no part" },
        RouteCase { "DefaultHostLongerPath", "https://app.vostrel.com/dashboard", staging, "app.vostrel.com", External, "only the path / leads to the sign-in page" },
        RouteCase { "DefaultHostDoubleSlash", "https://app.vostrel.com//", staging, "app.vostrel.com", External, "the path is //, not /" },
        RouteCase { "DefaultHostAgainstALoopbackBase", "https://app.vostrel.com/", loopback, "app.vostrel.com", SignIn, "the default host is fixed, whatever the base" },
        RouteCase { "LoopbackBaseSamePort", "http://127.0.0.1:8123/transactions?add=1", loopback, "127.0.0.1", Stay, "same host and port" },
        RouteCase { "LoopbackBaseOverHttps", "https://127.0.0.1:8123/", loopback, "127.0.0.1", Stay, "schemes are not compared" },
        RouteCase { "LoopbackBaseOtherPort", "http://127.0.0.1:8124/", loopback, "127.0.0.1", External, "another port is another origin" },
        RouteCase { "LocalhostIsNotTheLoopbackAddress", "http://localhost:8123/", loopback, "localhost", External, "hosts are compared as text" },
        RouteCase { "BaseWithPathAndSlash", "https://example.com/other", "https://example.com/some/path/", "example.com", Stay, "only the base's host and port count" }),
    [](auto const& param_info) { return param_info.param.name; });

// Schemes, and the local asset origin.
INSTANTIATE_TEST_SUITE_P(Schemes, RouteTest,
    testing::Values(
        RouteCase { "AboutBlank", "about:blank", app, "", Stay, "about stays" },
        RouteCase { "AboutSrcdoc", "about:srcdoc", app, "", Stay, "about stays" },
        RouteCase { "Data", "data:text/html,<p>hello</p>", app, "", Stay, "data stays" },
        RouteCase { "BlobOfTheApplication", "blob:https://app.vostrel.com/0b7c2b4e-6a5f-4e44-9a47-2b1d3c8f9e10", app, "", Stay, "blob stays" },
        RouteCase { "BlobOfAnotherOrigin", "blob:https://evil.example/0b7c2b4e", app, "", Stay, "blob stays, whoever made it" },
        RouteCase { "AssetScheme", "vostrel-asset://vostrel-desktop.invalid/index.html", app, "vostrel-desktop.invalid", Stay, "the local asset scheme stays" },
        RouteCase { "AssetHostOverHttp", "http://vostrel-desktop.invalid/", app, "vostrel-desktop.invalid", Stay, "the asset origin's host stays" },
        RouteCase { "AssetHostOverHttpsAnyPort", "https://vostrel-desktop.invalid:8443/x", staging, "vostrel-desktop.invalid", Stay, "the asset origin's host stays, any port" },
        RouteCase { "LocalServiceOnLocalhost", "http://localhost:8080/admin", app, "localhost", External, "localhost is not the asset origin's host" },
        RouteCase { "Mailto", "mailto:someone@example.com?subject=Hi", app, "", External, "other schemes leave" },
        RouteCase { "Tel", "tel:+15550100", app, "", External, "other schemes leave" },
        RouteCase { "File", "file:///etc/passwd", app, "", External, "other schemes leave" },
        RouteCase { "OwnScheme", "vostrel-desktop://return", app, "return", External, "the system hands it back as a deep link" },
        RouteCase { "Javascript", "javascript:alert(1)", app, "", External, "other schemes leave" },
        RouteCase { "WebSocketOnTheBaseHost", "wss://app.vostrel.com/socket", app, "app.vostrel.com", External, "only http and https are examined by host" },
        RouteCase { "FtpOnTheBaseHost", "ftp://app.vostrel.com/", app, "app.vostrel.com", External, "only http and https are examined by host" },
        RouteCase { "SchemeInCapitals", "HTTPS://app.vostrel.com/dashboard", app, "app.vostrel.com", Stay, "schemes are lower-cased by the parser" }),
    [](auto const& param_info) { return param_info.param.name; });

// Shapes that mean one host to a reader and another to a URL parser.
INSTANTIATE_TEST_SUITE_P(Hostile, RouteTest,
    testing::Values(
        RouteCase { "BackslashesAsSlashes", "https:\\\\evil.example\\app.vostrel.com", app, "evil.example", External, "\\ is / in special URLs: the base's host is a path" },
        RouteCase { "BackslashBeforeAt", "https://app.vostrel.com\\@evil.example/", app, "app.vostrel.com", Stay, "\\ ends the host: @evil.example is the path" },
        RouteCase { "SlashBackslash", "https:/\\evil.example/", app, "evil.example", External, "/\\ starts the authority" },
        RouteCase { "BackslashesToTheDefaultRoot", "https:\\\\app.vostrel.com\\", staging, "app.vostrel.com", SignIn, "the host is the default host, the path /" },
        RouteCase { "BaseHostAsUserinfo", "https://app.vostrel.com@evil.example/", app, "evil.example", External, "what stands before @ is userinfo" },
        RouteCase { "BaseHostAndPortAsUserinfo", "https://app.vostrel.com:443@evil.example/", app, "evil.example", External, "what stands before @ is userinfo" },
        RouteCase { "EscapedSlashInUserinfo", "https://app.vostrel.com%2F@evil.example/", app, "evil.example", External, "%2F stays escaped in userinfo" },
        RouteCase { "ForeignUserinfoOnTheBaseHost", "https://evil.example@app.vostrel.com/", app, "app.vostrel.com", Stay, "userinfo plays no part" },
        RouteCase { "CredentialsOnTheProvider", "https://user:pass@clerk.app.vostrel.com/", app, "clerk.app.vostrel.com", Stay, "userinfo plays no part" },
        RouteCase { "PercentEncodedDots", "https://app%2Evostrel%2ecom/", app, "app.vostrel.com", Stay, "hosts are percent-decoded" },
        RouteCase { "PercentEncodedLetter", "https://%61pp.vostrel.com/", app, "app.vostrel.com", Stay, "hosts are percent-decoded" },
        RouteCase { "PercentEncodedDotInTheProvider", "https://clerk%2eapp.vostrel.com/", app, "clerk.app.vostrel.com", Stay, "hosts are percent-decoded" },
        RouteCase { "PercentEncodedDevelopmentSuffix", "https://x%2Eclerk%2Eaccounts%2Edev/", app, "x.clerk.accounts.dev", Stay, "hosts are percent-decoded" },
        RouteCase { "TrailingDot", "https://app.vostrel.com./dashboard", app, "app.vostrel.com.", External, "the trailing dot is kept: another host" },
        RouteCase { "TrailingDotAtTheRoot", "https://app.vostrel.com./", staging, "app.vostrel.com.", External, "not the default host either" },
        RouteCase { "TrailingDotOnTheProvider", "https://clerk.app.vostrel.com./", app, "clerk.app.vostrel.com.", External, "not clerk. + A" },
        RouteCase { "TrailingDotOnTheDevelopmentSuffix", "https://x.clerk.accounts.dev./", app, "x.clerk.accounts.dev.", External, "does not end with the suffix" },
        RouteCase { "HexOctetAgainstADottedBase", "http://0x7f.0.0.1:8123/dashboard", loopback, "127.0.0.1", Stay, "IPv4 numbers are normalised" },
        RouteCase { "OctalOctetsAgainstADottedBase", "http://0177.0.0.01:8123/", loopback, "127.0.0.1", Stay, "IPv4 numbers are normalised" },
        RouteCase { "OneDecimalNumber", "http://2130706433:8123/", loopback, "127.0.0.1", Stay, "IPv4 numbers are normalised" },
        RouteCase { "OneHexNumber", "http://0x7f000001:8123/", loopback, "127.0.0.1", Stay, "IPv4 numbers are normalised" },
        RouteCase { "ShortForm", "http://127.1:8123/", loopback, "127.0.0.1", Stay, "127.1 is 127.0.0.1" },
        RouteCase { "HexForAnotherAddress", "http://0x7f.0.0.2:8123/", loopback, "127.0.0.2", External, "another address" },
        RouteCase { "HexWithoutThePort", "http://0x7f.1/", loopback, "127.0.0.1", External, "port 80 against 8123" },
        RouteCase { "OctalAgainstAPrivateBase", "https://012.0.0.05/", "https://10.0.0.5", "10.0.0.5", Stay, "012 is 10" },
        RouteCase { "IPv6Compressed", "http://[0:0:0:0:0:0:0:1]:8123/x", "http://[::1]:8123", "[::1]", Stay, "IPv6 is compressed" },
        RouteCase { "IPv6Other", "http://[::2]:8123/", "http://[::1]:8123", "[::2]", External, "another address" },
        RouteCase { "FullwidthLetters", "https://\uff41\uff50\uff50.vostrel.com/", app, "app.vostrel.com", Stay, "UTS #46 maps fullwidth letters" },
        RouteCase { "IdeographicFullStops", "https://app\u3002vostrel\u3002com/", app, "app.vostrel.com", Stay, "UTS #46 maps U+3002 to ." },
        RouteCase { "SoftHyphen", "https://ap\u00adp.vostrel.com/", app, "app.vostrel.com", Stay, "UTS #46 drops U+00AD" },
        RouteCase { "ZeroWidthSpace", "https://app.vostrel.com\u200b/", app, "app.vostrel.com", Stay, "UTS #46 drops U+200B" },
        RouteCase { "FullwidthProvider", "https://\uff43\uff4c\uff45\uff52\uff4b.app.vostrel.com/", app, "clerk.app.vostrel.com", Stay, "UTS #46 maps fullwidth letters" },
        RouteCase { "FullwidthFullStopsInTheSuffix", "https://x\uff0eclerk\uff0eaccounts\uff0edev/", app, "x.clerk.accounts.dev", Stay, "UTS #46 maps U+FF0E to ." },
        RouteCase { "CyrillicLookalike", "https://\u0430pp.vostrel.com/", app, "xn--pp-6kc.vostrel.com", External, "U+0430 is not a: another host" },
        RouteCase { "MixedCase", "https://App.Vostrel.Com/dashboard", app, "app.vostrel.com", Stay, "domains are lower-cased" },
        RouteCase { "AllCapitals", "HTTPS://APP.VOSTREL.COM/", app, "app.vostrel.com", Stay, "domains are lower-cased" },
        RouteCase { "MixedCaseProvider", "https://Clerk.App.Vostrel.com/", app, "clerk.app.vostrel.com", Stay, "domains are lower-cased" },
        RouteCase { "BaseInCapitals", "https://app.vostrel.com/", "https://APP.vostrel.com", "app.vostrel.com", Stay, "the base is normalised the same way" },
        RouteCase { "LeadingZeroPort443", "https://app.vostrel.com:0443/dashboard", app, "app.vostrel.com", Stay, "0443 is 443, https's default" },
        RouteCase { "ManyZerosPort443", "https://app.vostrel.com:00000443/", app, "app.vostrel.com", Stay, "00000443 is 443" },
        RouteCase { "LeadingZeroPort443OverHttp", "http://app.vostrel.com:0443/", app, "app.vostrel.com", Stay, "http with port 443 against https" },
        RouteCase { "LeadingZeroPort8443", "https://app.vostrel.com:08443/dashboard", app, "app.vostrel.com", External, "08443 is 8443" },
        RouteCase { "EmptyPort", "https://app.vostrel.com:/dashboard", app, "app.vostrel.com", Stay, "an empty port is no port" },
        RouteCase { "TabInsideTheHost", "https://app.vos\ttrel.com/", app, "app.vostrel.com", Stay, "tabs and newlines are removed before parsing" },
        RouteCase { "NewlineJoinsAForeignHost", "https://app.vostrel.com\n.evil.example/", app, "app.vostrel.com.evil.example", External, "the newline is removed: one longer host" },
        RouteCase { "NewlineInTheProvider", "https://clerk.\napp.vostrel.com/", app, "clerk.app.vostrel.com", Stay, "the newline is removed" },
        RouteCase { "CarriageReturnLineFeed", "https://app.vostrel.com\r\n/", app, "app.vostrel.com", Stay, "CR and LF are removed" },
        RouteCase { "TabBeforeAt", "https://evil.example\t@app.vostrel.com/", app, "app.vostrel.com", Stay, "the tab is removed; userinfo plays no part" }),
    [](auto const& param_info) { return param_info.param.name; });
