// RFC 3339 date-times: the time and the offset are required.

#include "base/version/rfc3339.h"

#include "tests/support/case_name.h"

#include <gtest/gtest.h>

using namespace vostrel;

using test::case_name;

// Checks parse_rfc3339 through two value-parameterised suites, one for texts that must parse and
// one for texts that must be refused. An accepted text is compared with the expected DateTime and
// then written back with to_string, so the spelling on output is pinned as well as the value. A
// refused text must give the exact error message, including the offset where the message has one.
// Both tables build their test names from the input text through case_name, so two rows of one
// table must not give the same name.
struct DateCase {
    std::string text;
    DateTime expected;
    std::string written;
};

class Rfc3339Valid : public testing::TestWithParam<DateCase> { };

TEST_P(Rfc3339Valid, Parses)
{
    auto parsed = parse_rfc3339(GetParam().text);
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(*parsed, GetParam().expected);
    // The written form may differ from the input: a lower-case 't' or 'z' and a space come back as
    // 'T' and 'Z', and .123456789123 is cut to nine digits.
    EXPECT_EQ(parsed->to_string(), GetParam().written);
}

// The fraction is held in nanoseconds (.5 is 500000000) and the offset in minutes (+05:30 is 330,
// -08:00 is -480). The final flag tells -00:00 from Z, since both have offset 0.
INSTANTIATE_TEST_SUITE_P(Table, Rfc3339Valid,
    testing::Values(
        DateCase { "2024-05-01T12:30:00Z", { 2024, 5, 1, 12, 30, 0, 0, 0, false }, "2024-05-01T12:30:00Z" },
        DateCase { "2024-02-29t23:59:60.5+05:30", { 2024, 2, 29, 23, 59, 60, 500000000, 330, false }, "2024-02-29T23:59:60.5+05:30" },
        DateCase { "1999-12-31 00:00:00.123456789123-08:00", { 1999, 12, 31, 0, 0, 0, 123456789, -480, false }, "1999-12-31T00:00:00.123456789-08:00" },
        DateCase { "2000-02-29T00:00:00z", { 2000, 2, 29, 0, 0, 0, 0, 0, false }, "2000-02-29T00:00:00Z" },
        DateCase { "2024-01-01T00:00:00-00:00", { 2024, 1, 1, 0, 0, 0, 0, 0, true }, "2024-01-01T00:00:00-00:00" }),
    [](auto const& test_case) { return case_name(test_case.param.text); });

struct BadDateCase {
    std::string text;
    std::string message;
};

class Rfc3339Invalid : public testing::TestWithParam<BadDateCase> { };

TEST_P(Rfc3339Invalid, IsRefusedWithADescription)
{
    auto parsed = parse_rfc3339(GetParam().text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, GetParam().message);
}

// Offsets count from zero, so the 'Z' of "2024-05-01T12:30Z" is at 16. Second 60 is refused at
// 12:30 but accepted at 23:59 in the table above.
INSTANTIATE_TEST_SUITE_P(Table, Rfc3339Invalid,
    testing::Values(
        BadDateCase { "2024-05-01", "premature end of input: a time must follow the date" },
        BadDateCase { "2024-05-01T12:30:00", "premature end of input: a time offset ('Z' or +hh:mm) must follow the time" },
        BadDateCase { "2024-05-01T12:30Z", "unexpected character 'Z' at offset 16: expected ':' after the minutes" },
        BadDateCase { "2024-5-01T12:30:00Z", "unexpected character '-' at offset 6: expected a two-digit month" },
        BadDateCase { "2023-02-29T00:00:00Z", "day 29 is out of range for February 2023" },
        BadDateCase { "2024-13-01T00:00:00Z", "month 13 is out of range" },
        BadDateCase { "2024-05-01T24:00:00Z", "hour 24 is out of range" },
        BadDateCase { "2024-05-01T12:30:60Z", "second 60 is out of range" },
        BadDateCase { "2024-05-01T12:30:00.Z", "unexpected character 'Z' at offset 20: expected digits after '.' in the seconds" },
        BadDateCase { "2024-05-01T12:30:00+0530", "unexpected character '3' at offset 22: expected ':' in the time offset" },
        BadDateCase { "2024-05-01T12:30:00+24:00", "time offset out of range" },
        BadDateCase { "2024-05-01T12:30:00Z ", "unexpected character ' ' at offset 20: expected the end after the time offset" },
        BadDateCase { "", "premature end of input: expected a four-digit year" }),
    [](auto const& test_case) { return case_name(test_case.param.text); });
