/*
 * Checks the Base64 and UTF-8 helpers against fixed tables, plus a round trip through the Base64
 * encoder and decoder. Each table row becomes a test of its own, run through the one parameterised
 * body of its suite. Decoding has to give exact bytes or a specific error, while UTF-8 checking
 * only answers yes or no.
 */
#include "base/encoding/base64.h"
#include "base/encoding/utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vostrel;
using testing::HasSubstr;

struct Base64Case {
    // Used as the test's name suffix, so it must be unique in the table and hold only letters,
    // digits and underscores.
    std::string name;
    std::string text;
    // Decoded bytes, or the start of the error's text.
    bool ok;
    // On failure this is matched anywhere in the message, so a row may quote only the telling
    // part.
    std::string expected;
};

class Base64Decode : public testing::TestWithParam<Base64Case> { };

TEST_P(Base64Decode, AcceptsOnlyCanonicalPaddedText)
{
    auto const& c = GetParam();
    // An exact-size copy, so that a sanitizer sees any read past the end.
    std::string copy(c.text);
    auto result = encoding::decode_base64(copy);
    if (c.ok) {
        // ASSERT rather than EXPECT: the next line dereferences the result, which needs a value.
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(std::string(result->begin(), result->end()), c.expected);
    } else {
        ASSERT_FALSE(result.ok()) << "accepted " << c.text;
        EXPECT_THAT(result.error().message, HasSubstr(c.expected));
    }
}

// In "Zm9=" the '9' is 61 (111101), but two bytes use only its top four bits, so the low 01 is
// left over; "Zm8=" ends in 00 and passes.
INSTANTIATE_TEST_SUITE_P(Table, Base64Decode,
    testing::Values(
        Base64Case { "empty", "", true, "" },
        Base64Case { "one_byte", "Zg==", true, "f" },
        Base64Case { "two_bytes", "Zm8=", true, "fo" },
        Base64Case { "three_bytes", "Zm9v", true, "foo" },
        Base64Case { "plus_and_slash", "+/+/", true, "\xfb\xff\xbf" },
        Base64Case { "missing_both_padding", "Zg", false, "not padded to a multiple of four characters (length 2)" },
        Base64Case { "missing_one_padding", "Zm8", false, "not padded to a multiple of four characters (length 3)" },
        Base64Case { "nonzero_trailing_bits_one_pad", "Zm9=", false, "non-zero trailing bits in symbol '9' at offset 2" },
        Base64Case { "nonzero_trailing_bits_two_pad", "Zh==", false, "non-zero trailing bits in symbol 'h' at offset 1" },
        Base64Case { "url_safe_alphabet", "-_-_", false, "invalid symbol '-' at offset 0" },
        Base64Case { "line_break", "Zm9v\nZm9v", false, "invalid symbol 0x0A at offset 4" },
        Base64Case { "padding_inside", "Zg==Zm9v", false, "padding '=' before the end, at offset 2" },
        Base64Case { "three_padding", "Z===", false, "too much padding" },
        Base64Case { "only_padding", "====", false, "too much padding" }),
    [](auto const& case_info) { return case_info.param.name; });

TEST(Base64Encode, RoundTripsEveryLength)
{
    std::string bytes;
    for (int length = 0; length < 70; ++length) {
        auto text = encoding::encode_base64(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        auto decoded = encoding::decode_base64(text);
        ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error().message;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes);
        // Appended after the checks, so `bytes` holds exactly `length` bytes in each pass, from 0
        // to 69. The cast keeps the low eight bits: at length 7, 270 becomes 14.
        bytes.push_back(static_cast<char>(length * 37 + 11));
    }
}

struct Utf8Case {
    std::string name;
    // Built from a literal, which ends at its first NUL; a row containing a zero byte would need
    // an explicit length.
    std::string bytes;
    bool valid;
};

class Utf8Validity : public testing::TestWithParam<Utf8Case> { };

TEST_P(Utf8Validity, FollowsRfc3629)
{
    std::string copy(GetParam().bytes);
    EXPECT_EQ(encoding::is_valid_utf8(copy), GetParam().valid);
}

// The rejected rows sit just past the limits: ED A0 80 would be U+D800, the first surrogate, and
// F4 90 80 80 would be U+110000, one above the highest code point.
INSTANTIATE_TEST_SUITE_P(Table, Utf8Validity,
    testing::Values(
        Utf8Case { "ascii", "untrusted comment: x\n", true },
        Utf8Case { "two_three_four_bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true },
        Utf8Case { "highest_code_point", "\xf4\x8f\xbf\xbf", true },
        Utf8Case { "overlong_slash", "\xc0\xaf", false },
        Utf8Case { "overlong_three_bytes", "\xe0\x80\xaf", false },
        Utf8Case { "surrogate", "\xed\xa0\x80", false },
        Utf8Case { "above_10ffff", "\xf4\x90\x80\x80", false },
        Utf8Case { "truncated", "\xe2\x82", false },
        Utf8Case { "lone_continuation", "\x80", false },
        Utf8Case { "ff_byte", "\xff", false }),
    [](auto const& case_info) { return case_info.param.name; });

}
