// What the program relies on from the URL parser, beyond the standard's own
// test data: deep links of its scheme, the application base URL and its
// pages, the update endpoint's templating, hosts as the navigation policy
// compares them, and query reading for tickets and "open_in_browser".

#include "base/url/form_urlencoded.h"
#include "base/url/percent_encoding.h"
#include "base/url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using vostrel::URL;

// ---- Parsing ----------------------------------------------------------------

struct ParseCase {
    char const* name;
    std::string input;
    std::optional<std::string> base {};
    // Only the parts that are set are checked.
    std::optional<std::string> href {};
    std::optional<std::string> scheme {};
    std::optional<std::string> hostname {};
    std::optional<bool> has_host {};
    std::optional<std::string> pathname {};
    std::optional<std::optional<std::uint16_t>> port_number {};
    std::optional<std::optional<std::uint16_t>> effective_port {};
    std::optional<std::optional<std::string>> query {};
    std::optional<std::string> origin {};
};

std::ostream& operator<<(std::ostream& stream, ParseCase const& test_case)
{
    return stream << test_case.name;
}

class Parse : public ::testing::TestWithParam<ParseCase> { };

TEST_P(Parse, GivesTheParts)
{
    auto const& expected = GetParam();
    std::optional<URL> base;
    if (expected.base) {
        auto parsed_base = URL::parse(*expected.base);
        ASSERT_TRUE(parsed_base.ok()) << parsed_base.error().message;
        base = parsed_base.release_value();
    }
    auto url = URL::parse(expected.input, base ? &*base : nullptr);
    ASSERT_TRUE(url.ok()) << url.error().message;
    if (expected.href) {
        EXPECT_EQ(url->href(), *expected.href);
    }
    if (expected.scheme) {
        EXPECT_EQ(url->scheme(), *expected.scheme);
    }
    if (expected.hostname) {
        EXPECT_EQ(url->hostname(), *expected.hostname);
    }
    if (expected.has_host) {
        EXPECT_EQ(url->has_host(), *expected.has_host);
    }
    if (expected.pathname) {
        EXPECT_EQ(url->pathname(), *expected.pathname);
    }
    if (expected.port_number) {
        EXPECT_EQ(url->port_number(), *expected.port_number);
    }
    if (expected.effective_port) {
        EXPECT_EQ(url->effective_port(), *expected.effective_port);
    }
    if (expected.query) {
        std::optional<std::string> query;
        if (url->query())
            query = std::string(*url->query());
        EXPECT_EQ(query, *expected.query);
    }
    if (expected.origin) {
        EXPECT_EQ(url->origin(), *expected.origin);
    }

    // Whatever parses, parses again to itself.
    auto again = URL::parse(url->href());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->href(), url->href());
}

std::optional<std::uint16_t> const no_port = std::nullopt;
std::optional<std::string> const null_query = std::nullopt;

INSTANTIATE_TEST_SUITE_P(Url, Parse,
    ::testing::Values(
        // Deep links of the program's own scheme: a non-special scheme, so
        // its host is opaque and keeps its case, while the scheme is lowered.
        ParseCase { .name = "SchemeIsLowerCased", .input = "VOSTREL-DESKTOP://return",
            .href = "vostrel-desktop://return", .scheme = "vostrel-desktop", .hostname = "return", .has_host = true },
        ParseCase { .name = "OpaqueHostKeepsCase", .input = "vostrel-desktop://Return",
            .scheme = "vostrel-desktop", .hostname = "Return", .has_host = true, .pathname = "" },
        ParseCase { .name = "NoHostWithoutSlashes", .input = "vostrel-desktop:return",
            .href = "vostrel-desktop:return", .hostname = "", .has_host = false, .pathname = "return", .origin = "null" },
        ParseCase { .name = "DeepLinkPathAndQuery", .input = "vostrel-desktop://return/anything?x=1",
            .hostname = "return", .pathname = "/anything", .query = std::optional<std::string>("x=1") },
        ParseCase { .name = "TicketQuery", .input = "vostrel-desktop://auth?ticket=abc_DEF-12.3",
            .hostname = "auth", .pathname = "", .query = std::optional<std::string>("ticket=abc_DEF-12.3") },
        // The application base URL and the pages built from it.
        ParseCase { .name = "EmptyPathBecomesSlash", .input = "https://app.example",
            .href = "https://app.example/", .pathname = "/", .query = null_query, .origin = "https://app.example" },
        ParseCase { .name = "DefaultPortIsDropped", .input = "https://app.example:443/",
            .href = "https://app.example/", .port_number = no_port, .effective_port = std::optional<std::uint16_t>(443) },
        ParseCase { .name = "OtherSchemesDefaultPortIsKept", .input = "http://app.example:443/",
            .href = "http://app.example:443/", .port_number = std::optional<std::uint16_t>(443),
            .effective_port = std::optional<std::uint16_t>(443), .origin = "http://app.example:443" },
        ParseCase { .name = "HttpDefaultPort", .input = "http://app.example/",
            .port_number = no_port, .effective_port = std::optional<std::uint16_t>(80) },
        ParseCase { .name = "ExplicitPort", .input = "https://clerk.app.example:8443/x",
            .hostname = "clerk.app.example", .port_number = std::optional<std::uint16_t>(8443) },
        ParseCase { .name = "NonSpecialHasNoDefaultPort", .input = "vostrel-desktop://return",
            .effective_port = no_port },
        ParseCase { .name = "HandOffPage", .input = "https://app.example/app/handoff?ticket=a-b&to=%2F",
            .href = "https://app.example/app/handoff?ticket=a-b&to=%2F", .query = std::optional<std::string>("ticket=a-b&to=%2F") },
        ParseCase { .name = "EmptyQueryIsNotNull", .input = "https://app.example/?",
            .href = "https://app.example/?", .query = std::optional<std::string>("") },
        // The update endpoint's placeholders come out percent-encoded.
        ParseCase { .name = "BracesInPathAreEncoded", .input = "https://dl.example/{{target}}/{{current_version}}/latest.json",
            .href = "https://dl.example/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D/latest.json" },
        ParseCase { .name = "BracesInQueryStay", .input = "https://dl.example/latest.json?v={{current_version}}",
            .href = "https://dl.example/latest.json?v={{current_version}}" },
        // Hosts as the navigation policy compares them.
        ParseCase { .name = "DomainIsLowerCased", .input = "HTTPS://App.EXAMPLE/Path",
            .href = "https://app.example/Path", .hostname = "app.example" },
        ParseCase { .name = "InternationalHostInAsciiForm", .input = "https://Bücher.example/",
            .href = "https://xn--bcher-kva.example/", .hostname = "xn--bcher-kva.example" },
        ParseCase { .name = "PercentEncodedInternationalHost", .input = "https://b%C3%BCcher.example/",
            .hostname = "xn--bcher-kva.example" },
        ParseCase { .name = "CapitalSharpS", .input = "https://\u1E9E.example/", .hostname = "xn--zca.example" },
        ParseCase { .name = "HyphensInThirdAndFourthPlace", .input = "https://ab--\u00FC.example/", .hostname = "xn--ab---3ra.example" },
        ParseCase { .name = "HyphensAtLabelEnds", .input = "https://-\u00FC-.example/", .hostname = "xn-----xka.example" },
        ParseCase { .name = "LabelLongerThanDnsAllows", .input = "https://" + std::string(70, 'x') + "\u00FC.example/",
            .hostname = "xn--" + std::string(70, 'x') + "-tih.example" },
        ParseCase { .name = "SymbolThatIdna2008Refuses", .input = "https://\u2665.example/", .hostname = "xn--g6h.example" },
        ParseCase { .name = "ALabelBesideUnicodeLabel", .input = "https://xn--zca.\u00FC/", .hostname = "xn--zca.xn--tda" },
        ParseCase { .name = "IPv4NumberForms", .input = "http://0x7f.1/", .hostname = "127.0.0.1" },
        ParseCase { .name = "IPv4SingleNumber", .input = "http://2130706433/", .hostname = "127.0.0.1" },
        ParseCase { .name = "IPv6Compressed", .input = "http://[0:0:0:0:0:0:0:1]:8080/",
            .hostname = "[::1]", .port_number = std::optional<std::uint16_t>(8080), .origin = "http://[::1]:8080" },
        ParseCase { .name = "IPv6WithIPv4Tail", .input = "http://[::ffff:192.168.0.1]/", .hostname = "[::ffff:c0a8:1]" },
        // Paths.
        ParseCase { .name = "DotSegments", .input = "https://app.example/a/./b/../../c/%2e%2E/d", .pathname = "/d" },
        ParseCase { .name = "BackslashIsSlashInSpecial", .input = "https://app.example\\a\\b", .href = "https://app.example/a/b" },
        ParseCase { .name = "RelativeReference", .input = "../c?q#f", .base = "https://app.example/a/b/index",
            .href = "https://app.example/a/c?q#f" },
        ParseCase { .name = "SchemeRelativeReference", .input = "//other.example/x", .base = "https://app.example/a",
            .href = "https://other.example/x" },
        ParseCase { .name = "FileUrlHasEmptyHost", .input = "file:///tmp/x", .hostname = "", .has_host = true, .origin = "null" },
        // Input clean-up and bytes that are not UTF-8.
        ParseCase { .name = "TrimsAndDropsTabsAndNewlines", .input = " \x01https://app.\texample/a\nb\r\x1f ",
            .href = "https://app.example/ab" },
        ParseCase { .name = "InvalidUtf8ReadsAsReplacement", .input = "https://app.example/\xFF\xC3",
            .pathname = "/%EF%BF%BD%EF%BF%BD" },
        ParseCase { .name = "NulInPathIsEncoded", .input = std::string("https://app.example/a\0b", 23), .pathname = "/a%00b" },
        ParseCase { .name = "CredentialsAreKept", .input = "https://user:p%40ss@app.example/",
            .href = "https://user:p%40ss@app.example/", .origin = "https://app.example" },
        ParseCase { .name = "BlobOriginIsItsInnerOrigin", .input = "blob:https://app.example:443/uuid", .origin = "https://app.example" }),
    [](auto const& case_info) { return std::string(case_info.param.name); });

struct FailureCase {
    char const* name;
    std::string input;
};

class ParseFailure : public ::testing::TestWithParam<FailureCase> { };

TEST_P(ParseFailure, IsAnUrlErrorWithText)
{
    auto url = URL::parse(GetParam().input);
    ASSERT_FALSE(url.ok()) << url->href();
    EXPECT_EQ(url.error().kind, vostrel::ErrorKind::Url);
    EXPECT_TRUE(url.error().message.starts_with("invalid URL: ")) << url.error().message;
}

INSTANTIATE_TEST_SUITE_P(Url, ParseFailure,
    ::testing::Values(
        FailureCase { "Empty", "" },
        FailureCase { "RelativeWithoutBase", "/dashboard" },
        FailureCase { "NotAUrl", "not a url" },
        FailureCase { "SpecialWithoutHost", "https://" },
        FailureCase { "SpaceInHost", "https://app example/" },
        FailureCase { "PortOutOfRange", "https://app.example:65536/" },
        FailureCase { "PortNotANumber", "https://app.example:44x/" },
        FailureCase { "UnclosedIPv6", "http://[::1/" },
        FailureCase { "BadIPv4", "http://1.2.3.256/" },
        FailureCase { "ForbiddenCodePointInOpaqueHost", "vostrel-desktop://re turn" },
        FailureCase { "InvalidUtf8InHost", "https://\xFF.example/" },
        FailureCase { "RightToLeftMixedWithLatin", "https://look\u05BEout.net/" },
        FailureCase { "ZeroWidthJoinerAlone", "https://\u200D.example/" },
        FailureCase { "InvalidPunycodeBesideUnicode", "https://xn--a.\u00DF/" }),
    [](auto const& case_info) { return std::string(case_info.param.name); });

TEST(Url, LongInputsParseInLinearTime)
{
    // Shapes that make naive parsers quadratic: many dot segments, many "@",
    // long hosts and ports made of zeros. Each must simply finish.
    std::string dots = "https://app.example/";
    for (int i = 0; i < 100000; ++i)
        dots += "../";
    EXPECT_EQ(URL::parse(dots)->pathname(), "/");
    std::string ats = "https://";
    for (int i = 0; i < 100000; ++i)
        ats += "a@";
    ats += "host/";
    EXPECT_TRUE(URL::parse(ats).ok());
    EXPECT_EQ(URL::parse("https://app.example:" + std::string(100000, '0') + "443/")->port_number(), std::nullopt);
    EXPECT_FALSE(URL::parse("https://" + std::string(100000, '\xFF') + "/").ok());
    // Punycode is quadratic in a label's length; absurdly long labels of an
    // international domain are refused rather than worked through.
    EXPECT_FALSE(URL::parse("https://xn--" + std::string(200000, 'a') + ".\u00FC/").ok());
    std::string pieces = "https://";
    for (int i = 0; i < 50000; ++i)
        pieces += "\u00FC-";
    EXPECT_FALSE(URL::parse(pieces + "/").ok());
}

// ---- Form-encoded queries ---------------------------------------------------

struct QueryCase {
    char const* name;
    char const* input;
    std::vector<vostrel::QueryPair> pairs;
};

class FormUrlencoded : public ::testing::TestWithParam<QueryCase> { };

TEST_P(FormUrlencoded, GivesPairsInOrder)
{
    EXPECT_EQ(vostrel::parse_form_urlencoded(GetParam().input), GetParam().pairs);
}

INSTANTIATE_TEST_SUITE_P(Url, FormUrlencoded,
    ::testing::Values(
        QueryCase { "EscapedAllowedCharacter", "ticket=a%2Db", { { "ticket", "a-b" } } },
        QueryCase { "PlusIsSpace", "ticket=a+b", { { "ticket", "a b" } } },
        QueryCase { "EscapedExclamationMark", "ticket=a%21", { { "ticket", "a!" } } },
        QueryCase { "BareName", "open_in_browser", { { "open_in_browser", "" } } },
        QueryCase { "EscapedName", "x=1&open%5Fin%5Fbrowser=2", { { "x", "1" }, { "open_in_browser", "2" } } },
        QueryCase { "DuplicatesKeptInOrder", "ticket=bad!&ticket=good", { { "ticket", "bad!" }, { "ticket", "good" } } },
        QueryCase { "OtherPairFirst", "code=1&ticket=T", { { "code", "1" }, { "ticket", "T" } } },
        QueryCase { "InvalidEscapesKept", "a=%zz&b=%4&c=%", { { "a", "%zz" }, { "b", "%4" }, { "c", "%" } } },
        QueryCase { "EmptyPiecesSkipped", "&&a=1&", { { "a", "1" } } },
        QueryCase { "EmptyName", "=v", { { "", "v" } } },
        QueryCase { "OnlyFirstEqualsSplits", "a=b=c", { { "a", "b=c" } } },
        QueryCase { "EscapedPlusIsPlus", "a=%2B", { { "a", "+" } } },
        QueryCase { "InvalidUtf8ReadsAsReplacement", "a=%FF", { { "a", "\uFFFD" } } },
        QueryCase { "Empty", "", {} }),
    [](auto const& case_info) { return std::string(case_info.param.name); });

// ---- Percent-encoding -------------------------------------------------------

TEST(PercentEncoding, TemplateEncodingTouchesOnlyControlsPlusAndNonAscii)
{
    EXPECT_EQ(vostrel::percent_encode_for_template("1.0.0+7"), "1.0.0%2B7");
    EXPECT_EQ(vostrel::percent_encode_for_template(std::string("\x00\x1f\x7f", 3)), "%00%1F%7F");
    EXPECT_EQ(vostrel::percent_encode_for_template("\u00E9"), "%C3%A9");
    // Everything else printable is left alone, "%" and space included.
    EXPECT_EQ(vostrel::percent_encode_for_template("1.0.0-rc.1 %/?#{}"), "1.0.0-rc.1 %/?#{}");
}

TEST(PercentEncoding, DecodeKeepsInvalidEscapes)
{
    EXPECT_EQ(vostrel::percent_decode("%41%7a%zz%4%"), "Az%zz%4%");
    EXPECT_EQ(vostrel::percent_decode("%00"), std::string(1, '\0'));
}

}
