/*
 * Converts between RFC 3339 text and DateTime values. Parser makes a single pass from left to
 * right: small helpers check the character at m_position and step over it once it is accepted, so
 * on a syntax error m_position is also the offset to report. Ranges are checked after the digits
 * of the date, the time or the offset have been read, and the month is checked before anything
 * uses it as an index. DateTime::to_string goes the other way and trusts its fields to be in
 * range.
 */
#include "base/version/rfc3339.h"

#include <array>
#include <cstdio>

namespace vostrel {

namespace {

// Indexed by month - 1, and used to name the month when a day is out of range.
constexpr std::array<std::string_view, 12> month_names {
    "January", "February", "March", "April", "May", "June",
    "July", "August", "September", "October", "November", "December",
};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not, as it divides by 100 but not by 400.
bool is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be known to be 1 to 12; a 0 would index far outside the table.
int days_in_month(int year, int month)
{
    static constexpr std::array<int, 12> days { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (month == 2 && is_leap_year(year))
        return 29;
    return days[static_cast<std::size_t>(month - 1)];
}

// Holds a view, so the text must outlive the parser. The position is not reset, so one Parser
// serves one call of parse.
class Parser {
public:
    explicit Parser(std::string_view text)
        : m_text(text)
    {
    }

    Result<DateTime> parse()
    {
        DateTime value;
        // https://www.rfc-editor.org/rfc/rfc3339#section-5.6
        // full-date = date-fullyear "-" date-month "-" date-mday
        VOSTREL_TRY_VOID(digits(4, "a four-digit year", value.year));
        VOSTREL_TRY_VOID(literal('-', "'-' after the year"));
        VOSTREL_TRY_VOID(digits(2, "a two-digit month", value.month));
        VOSTREL_TRY_VOID(literal('-', "'-' after the month"));
        VOSTREL_TRY_VOID(digits(2, "a two-digit day", value.day));
        // Must come before the day check, which uses the month as an index into both tables.
        if (value.month < 1 || value.month > 12)
            return fault("month " + std::to_string(value.month) + " is out of range");
        // 2023-02-29 fails here because days_in_month gives 28, and the message reads "day 29 is
        // out of range for February 2023".
        if (value.day < 1 || value.day > days_in_month(value.year, value.month)) {
            return fault("day " + std::to_string(value.day) + " is out of range for "
                + std::string(month_names[static_cast<std::size_t>(value.month - 1)]) + " " + std::to_string(value.year));
        }

        // date-time = full-date "T" full-time. "NOTE: Per [ABNF] and ISO8601,
        // the "T" and "Z" characters in this syntax may alternatively be lower
        // case "t" or "z" respectively." and "Applications using this syntax
        // may choose, for the sake of readability, to specify a full-date and
        // full-time separated by (say) a space character."
        if (at_end())
            return fault("premature end of input: a time must follow the date");
        if (char c = m_text[m_position]; c == 'T' || c == 't' || c == ' ')
            ++m_position;
        else
            return unexpected("'T' between the date and the time");

        // partial-time = time-hour ":" time-minute ":" time-second [time-secfrac]
        VOSTREL_TRY_VOID(digits(2, "a two-digit hour", value.hour));
        VOSTREL_TRY_VOID(literal(':', "':' after the hour"));
        VOSTREL_TRY_VOID(digits(2, "two-digit minutes", value.minute));
        VOSTREL_TRY_VOID(literal(':', "':' after the minutes"));
        VOSTREL_TRY_VOID(digits(2, "two-digit seconds", value.second));
        // All three fields are read before any range is checked, so in "25:0x:00" the 'x' is
        // reported and not the hour.
        if (value.hour > 23)
            return fault("hour " + std::to_string(value.hour) + " is out of range");
        if (value.minute > 59)
            return fault("minute " + std::to_string(value.minute) + " is out of range");
        // time-second = 2DIGIT ; 00-58, 00-59, 00-60 based on leap second rules
        if (value.second > 60 || (value.second == 60 && value.minute != 59))
            return fault("second " + std::to_string(value.second) + " is out of range");

        // time-secfrac = "." 1*DIGIT; digits past nanoseconds are dropped.
        if (!at_end() && m_text[m_position] == '.') {
            ++m_position;
            std::size_t count = 0;
            std::uint32_t fraction = 0;
            while (!at_end() && is_digit(m_text[m_position])) {
                // Nine digits give at most 999999999, which fits in 32 bits. Later digits are
                // still consumed, so that the offset is found after them.
                if (count < 9)
                    fraction = fraction * 10 + static_cast<std::uint32_t>(m_text[m_position] - '0');
                ++count;
                ++m_position;
            }
            if (count == 0)
                return at_end() ? fault("premature end of input: digits must follow '.' in the seconds")
                                : unexpected("digits after '.' in the seconds");
            // Scales a short fraction to nanoseconds: ".5" arrives with count 1 and fraction 5,
            // and eight multiplications make it 500000000.
            for (; count < 9; ++count)
                fraction *= 10;
            value.nanosecond = fraction;
        }

        // time-offset = "Z" / time-numoffset; time-numoffset = ("+" / "-") time-hour ":" time-minute
        if (at_end())
            return fault("premature end of input: a time offset ('Z' or +hh:mm) must follow the time");
        char sign = m_text[m_position];
        if (sign == 'Z' || sign == 'z') {
            // Z leaves offset_minutes and unknown_offset at their defaults, 0 and false.
            ++m_position;
        } else if (sign == '+' || sign == '-') {
            ++m_position;
            int hours = 0;
            int minutes = 0;
            VOSTREL_TRY_VOID(digits(2, "a two-digit offset hour", hours));
            VOSTREL_TRY_VOID(literal(':', "':' in the time offset"));
            VOSTREL_TRY_VOID(digits(2, "two-digit offset minutes", minutes));
            if (hours > 23 || minutes > 59)
                return fault("time offset out of range");
            // The sign applies to hours and minutes together: "-05:30" gives -(5 * 60 + 30) =
            // -330.
            value.offset_minutes = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
            // An int has no negative zero, so the minus sign of "-00:00" would be lost without
            // this flag.
            value.unknown_offset = sign == '-' && hours == 0 && minutes == 0;
        } else {
            return unexpected("a time offset ('Z' or +hh:mm)");
        }
        // Trailing text is an error, even a single space or newline.
        if (!at_end())
            return unexpected("the end after the time offset");
        return value;
    }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    bool at_end() const { return m_position >= m_text.size(); }

    Error fault(std::string message) const { return Error { ErrorKind::Generic, std::move(message) }; }

    // Reads the character at m_position, so callers must have ruled out the end of the input
    // first.
    Error unexpected(std::string_view expected) const
    {
        auto c = static_cast<unsigned char>(m_text[m_position]);
        std::string shown;
        // Printable ASCII is shown as it is; anything else, such as a newline, appears as "byte
        // 0x0A" so that it cannot garble the message.
        if (c >= 0x20 && c < 0x7F) {
            shown = std::string("character '") + static_cast<char>(c) + "'";
        } else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "byte 0x%02X", c);
            shown = buffer;
        }
        return fault("unexpected " + shown + " at offset " + std::to_string(m_position) + ": expected " + std::string(expected));
    }

    Result<void> literal(char c, std::string_view expected)
    {
        if (at_end())
            return fault("premature end of input: expected " + std::string(expected));
        if (m_text[m_position] != c)
            return unexpected(expected);
        ++m_position;
        return {};
    }

    // Reads exactly count digits and leaves any further one to the next step: in "20240-01-01" the
    // '-' expected after the year fails at offset 4. `out` is written only when all digits were
    // good.
    Result<void> digits(std::size_t count, std::string_view expected, int& out)
    {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (at_end())
                return fault("premature end of input: expected " + std::string(expected));
            if (!is_digit(m_text[m_position]))
                return unexpected(expected);
            value = value * 10 + (m_text[m_position] - '0');
            ++m_position;
        }
        out = value;
        return {};
    }

    std::string_view m_text;
    std::size_t m_position { 0 };
};

}

std::string DateTime::to_string() const
{
    char buffer[64];
    // With fields in range this is 19 characters, well within the buffer.
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    std::string text(buffer, static_cast<std::size_t>(length));
    if (nanosecond != 0) {
        std::snprintf(buffer, sizeof buffer, ".%09u", nanosecond);
        std::string fraction = buffer;
        // nanosecond is not zero here, so a digit other than '0' stops the loop before the '.':
        // ".500000000" becomes ".5".
        while (fraction.back() == '0')
            fraction.pop_back();
        text += fraction;
    }
    if (offset_minutes == 0 && !unknown_offset) {
        text += 'Z';
    } else {
        // Division and remainder work on the magnitude, as -330 % 60 would be -30. With 330 the
        // parts are 5 and 30, written as "-05:30".
        int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
        std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", (offset_minutes < 0 || unknown_offset) ? '-' : '+', magnitude / 60, magnitude % 60);
        text += buffer;
    }
    return text;
}

Result<DateTime> parse_rfc3339(std::string_view text)
{
    return Parser(text).parse();
}

}
