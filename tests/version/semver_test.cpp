// Semantic versions: strict parsing and the two orders (precedence, and the
// updater's order that also ranks build metadata).

#include "base/version/semver.h"

#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <string>

using namespace vostrel;

using test::case_name;

namespace {

// Checks SemVer parsing, writing back and the two comparison functions. The valid and invalid
// tables call SemVer::parse directly, while the ordering tests build their operands through this
// helper, which records a failure naming the text and hands back a default SemVer so that the test
// can go on. A pair in the ordering tables is compared in both directions, and its higher side
// with itself, so a row states a strict rank and not merely a difference. The last test sets
// compare_precedence beside equality to show which of them sees build metadata.
SemVer version(std::string_view text)
{
    auto parsed = SemVer::parse(text);
    // ASSERT_TRUE would not compile here: it expands to a plain return, and this function has to
    // return a value.
    EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error().message);
    return parsed.ok() ? parsed.release_value() : SemVer {};
}

}

// --- Parsing ---------------------------------------------------------------

struct ValidCase {
    std::string text;
    SemVer expected;
};

class SemVerValid : public testing::TestWithParam<ValidCase> { };

TEST_P(SemVerValid, ParsesAndWritesBack)
{
    auto const& c = GetParam();
    auto parsed = SemVer::parse(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(*parsed, c.expected);
    // Strict parsing leaves nothing to normalise, so the output must equal the input, down to the
    // zeros of "+001".
    EXPECT_EQ(parsed->to_string(), c.text);
}

// Identifiers are stored as text, split at the dots; hyphens belong to them, so "x-y-z.--" gives
// "x-y-z" and "--". A leading zero is accepted in "0A", which is not a pure number, and in the
// build metadata "001". The last row is the largest value that 64 bits hold.
INSTANTIATE_TEST_SUITE_P(Table, SemVerValid,
    testing::Values(
        ValidCase { "0.1.0", { 0, 1, 0, {}, {} } },
        ValidCase { "10.20.30", { 10, 20, 30, {}, {} } },
        ValidCase { "1.0.0-alpha.1", { 1, 0, 0, { "alpha", "1" }, {} } },
        ValidCase { "1.0.0-0.3.7", { 1, 0, 0, { "0", "3", "7" }, {} } },
        ValidCase { "1.0.0-x-y-z.--", { 1, 0, 0, { "x-y-z", "--" }, {} } },
        ValidCase { "1.0.0+001", { 1, 0, 0, {}, { "001" } } },
        ValidCase { "1.0.0-beta+exp.sha.5114f85", { 1, 0, 0, { "beta" }, { "exp", "sha", "5114f85" } } },
        ValidCase { "1.0.0-0A.is.legal", { 1, 0, 0, { "0A", "is", "legal" }, {} } },
        ValidCase { "18446744073709551615.0.0", { 18446744073709551615ull, 0, 0, {}, {} } }),
    [](auto const& test_case) { return case_name(test_case.param.text); });

struct InvalidCase {
    std::string text;
    std::string message;
};

class SemVerInvalid : public testing::TestWithParam<InvalidCase> { };

TEST_P(SemVerInvalid, IsRefusedWithADescription)
{
    auto const& c = GetParam();
    auto parsed = SemVer::parse(c.text);
    // The streamed part is evaluated on failure alone, which here means that parsing succeeded, so
    // there is a value to dereference.
    ASSERT_FALSE(parsed.ok()) << c.text << " parsed as " << parsed->to_string();
    EXPECT_EQ(parsed.error().message, c.message);
}

// The leading-zero rule depends on the part: "1.2.3-01" is refused, while "+001" is accepted
// above. The two bytes C3 A9 are one character in UTF-8, yet the message names the first byte. The
// last row is one more than the largest number accepted above.
INSTANTIATE_TEST_SUITE_P(Table, SemVerInvalid,
    testing::Values(
        InvalidCase { "", "unexpected end of input while parsing the major version number" },
        InvalidCase { "1.2", "unexpected end of input: expected '.' after the minor version number" },
        InvalidCase { "1.2.3.4", "unexpected character '.' after the patch version number" },
        InvalidCase { "01.2.3", "invalid leading zero in the major version number" },
        InvalidCase { "1.2.03", "invalid leading zero in the patch version number" },
        InvalidCase { "V1.2.3", "unexpected character 'V' while parsing the major version number" },
        InvalidCase { "v1.2.3", "unexpected character 'v' while parsing the major version number" },
        InvalidCase { " 1.2.3", "unexpected character ' ' while parsing the major version number" },
        InvalidCase { "1.2.3 ", "unexpected character ' ' after the patch version number" },
        InvalidCase { "1.2.3-", "empty identifier in the pre-release at the end of input" },
        InvalidCase { "1.2.3-a..b", "empty identifier in the pre-release" },
        InvalidCase { "1.2.3-01", "invalid leading zero in the pre-release identifier \"01\"" },
        InvalidCase { "1.2.3-a_b", "unexpected character '_' after the pre-release" },
        InvalidCase { "1.2.3+", "empty identifier in the build metadata at the end of input" },
        InvalidCase { "1.2.3+a+b", "unexpected character '+' after the build metadata" },
        InvalidCase { "1.2.3-\xC3\xA9", "unexpected byte 0xC3 in the pre-release" },
        InvalidCase { "18446744073709551616.0.0", "the major version number does not fit in 64 bits" }),
    [](auto const& test_case) { return case_name(test_case.param.text); });

// --- Ordering --------------------------------------------------------------

struct OrderCase {
    // Both texts must be valid versions, since they are parsed before they are compared.
    std::string lower;
    std::string higher;
};

class UpdateOrder : public testing::TestWithParam<OrderCase> { };

TEST_P(UpdateOrder, RanksStrictly)
{
    auto lower = version(GetParam().lower);
    auto higher = version(GetParam().higher);
    EXPECT_EQ(compare_for_update(lower, higher), std::strong_ordering::less);
    // The swapped operands catch a comparison that answers "less" whichever side comes first.
    EXPECT_EQ(compare_for_update(higher, lower), std::strong_ordering::greater);
    EXPECT_EQ(compare_for_update(higher, higher), std::strong_ordering::equal);
}

// Numeric identifiers rank by value, so beta.2 comes before beta.11, which a text comparison would
// reverse. The pair with 20 and 21 digits exceeds 64 bits, so the ranking cannot depend on
// converting to such an integer. In "1.0.0--" the pre-release is a single hyphen, which is not a
// number and so ranks above 999. Letters follow ASCII, which puts 'Z' before 'a'.
INSTANTIATE_TEST_SUITE_P(Precedence, UpdateOrder,
    testing::Values(
        // The example chain of Semantic Versioning 2.0.0, item 11.
        OrderCase { "1.0.0-alpha", "1.0.0-alpha.1" },
        OrderCase { "1.0.0-alpha.1", "1.0.0-alpha.beta" },
        OrderCase { "1.0.0-alpha.beta", "1.0.0-beta" },
        OrderCase { "1.0.0-beta", "1.0.0-beta.2" },
        OrderCase { "1.0.0-beta.2", "1.0.0-beta.11" },
        OrderCase { "1.0.0-beta.11", "1.0.0-rc.1" },
        OrderCase { "1.0.0-rc.1", "1.0.0" },
        OrderCase { "1.9.9", "2.0.0" },
        OrderCase { "2.0.9", "2.1.0" },
        OrderCase { "2.1.0", "2.1.1" },
        OrderCase { "0.1.0-rc.9", "0.1.0-rc.10" },
        OrderCase { "0.1.0-beta", "0.1.0" },
        OrderCase { "1.0.0-99999999999999999999", "1.0.0-100000000000000000000" },
        OrderCase { "1.0.0-999", "1.0.0--" },
        OrderCase { "1.0.0-Z", "1.0.0-a" },
        // Pre-release outranks build metadata.
        OrderCase { "1.0.0-beta+999", "1.0.0" }),
    [](auto const& test_case) { return case_name(test_case.param.lower + "_lt_" + test_case.param.higher); });

// With the rest equal, having build metadata ranks above having none. Numbers go by value first,
// so 09 is below 10, and for the same value fewer leading zeros rank lower: 1, 01, 001. A number
// ranks below an identifier with a letter, even "1a". The first differing identifier decides, so
// 2.b is below 10.a. Test names join both sides because one lower side, such as "0.1.0+999",
// occurs in several rows.
INSTANTIATE_TEST_SUITE_P(BuildMetadata, UpdateOrder,
    testing::Values(
        OrderCase { "0.1.0", "0.1.0+1" },
        OrderCase { "0.1.0-beta", "0.1.0-beta+0" },
        OrderCase { "0.1.0+1", "0.1.0+2" },
        OrderCase { "0.1.0+9", "0.1.0+10" },
        OrderCase { "0.1.0+09", "0.1.0+10" },
        OrderCase { "0.1.0+1", "0.1.0+01" },
        OrderCase { "0.1.0+01", "0.1.0+001" },
        OrderCase { "0.1.0+0", "0.1.0+00" },
        OrderCase { "0.1.0+99999999999999999999", "0.1.0+100000000000000000000" },
        OrderCase { "0.1.0+999", "0.1.0+a" },
        OrderCase { "0.1.0+999", "0.1.0+1a" },
        OrderCase { "0.1.0+B", "0.1.0+a" },
        OrderCase { "0.1.0+ab", "0.1.0+abc" },
        OrderCase { "0.1.0+abc", "0.1.0+abd" },
        OrderCase { "0.1.0+a", "0.1.0+a.0" },
        OrderCase { "0.1.0+a.2", "0.1.0+a.10" },
        OrderCase { "0.1.0+2.b", "0.1.0+10.a" }),
    [](auto const& test_case) { return case_name(test_case.param.lower + "_lt_" + test_case.param.higher); });

TEST(SemVerPrecedence, IgnoresBuildMetadata)
{
    EXPECT_EQ(compare_precedence(version("1.0.0+a"), version("1.0.0+b")), std::strong_ordering::equal);
    EXPECT_EQ(compare_precedence(version("1.0.0"), version("1.0.0+1")), std::strong_ordering::equal);
    // Build metadata does not lift a pre-release to the rank of its release.
    EXPECT_EQ(compare_precedence(version("1.0.0-rc.1+9"), version("1.0.0")), std::strong_ordering::less);
    // Equality, unlike precedence, sees every part.
    EXPECT_NE(version("1.0.0+a"), version("1.0.0+b"));
    // The two have the same numeric value, so equality has to look at the text of the identifiers.
    EXPECT_NE(version("1.0.0+1"), version("1.0.0+01"));
}
