// What the program relies on from the URL parser, beyond the standard's own
// test data: the parsing cases of program_cases.cpp (deep links of its
// scheme, the application base URL and its pages, the update endpoint's
// templating, hosts as the navigation policy compares them), bounded time on
// hostile input, and query reading for tickets and "open_in_browser".

#include "base/url/form_urlencoded.h"
#include "base/url/percent_encoding.h"
#include "base/url/url.h"
#include "tests/url/program_cases.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using vostrel::URL;
using vostrel::url_test::FailureCase;
using vostrel::url_test::ParseCase;

// ---- Parsing ----------------------------------------------------------------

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

INSTANTIATE_TEST_SUITE_P(Url, Parse, ::testing::ValuesIn(vostrel::url_test::program_parse_cases()),
    [](auto const& case_info) { return std::string(case_info.param.name); });

class ParseFailure : public ::testing::TestWithParam<FailureCase> { };

TEST_P(ParseFailure, IsAnUrlErrorWithText)
{
    auto url = URL::parse(GetParam().input);
    ASSERT_FALSE(url.ok()) << url->href();
    EXPECT_EQ(url.error().kind, vostrel::ErrorKind::Url);
    EXPECT_TRUE(url.error().message.starts_with("invalid URL: ")) << url.error().message;
}

INSTANTIATE_TEST_SUITE_P(Url, ParseFailure, ::testing::ValuesIn(vostrel::url_test::program_failure_cases()),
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
    // International domains: ICU refuses labels too long for Punycode, and
    // a domain whose mapping is longer than any ASCII form WebKit accepts is
    // refused before ICU's per-label pass, which grows with labels times
    // length. Code points that the mapping drops cost only their mapping.
    EXPECT_FALSE(URL::parse("https://xn--" + std::string(200000, 'a') + ".\u00FC/").ok());
    std::string pieces = "https://";
    for (int i = 0; i < 50000; ++i)
        pieces += "\u00FC-";
    EXPECT_FALSE(URL::parse(pieces + "/").ok());
    std::string labels = "https://";
    for (int i = 0; i < 300000; ++i)
        labels += "\u05D0.";
    EXPECT_FALSE(URL::parse(labels + "/").ok());
    std::string ignored = "https://\u00E9";
    for (int i = 0; i < 300000; ++i)
        ignored += "\u00AD";
    EXPECT_EQ(URL::parse(ignored + "/")->hostname(), "xn--9ca");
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
