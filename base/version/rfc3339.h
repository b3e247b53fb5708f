#pragma once

// RFC 3339 date-time values (https://www.rfc-editor.org/rfc/rfc3339#section-5.6):
// "date-time = full-date "T" full-time", where the time and its offset are
// both required. Plain values, safe to share between threads.

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vostrel {

struct DateTime {
    int year { 0 };       // 0000-9999
    int month { 0 };      // 1-12
    int day { 0 };        // 1-31, valid for the month and year
    int hour { 0 };       // 0-23
    int minute { 0 };     // 0-59
    int second { 0 };     // 0-60 (60 only as a leap second)
    std::uint32_t nanosecond { 0 };
    // Offset from UTC in minutes, east positive; "Z" is 0.
    int offset_minutes { 0 };
    // True for "-00:00", which RFC 3339 uses for "offset unknown".
    bool unknown_offset { false };

    // Writes the value in RFC 3339 form, with "Z" for a zero offset and the
    // fraction of a second only when it is not zero.
    std::string to_string() const;

    bool operator==(DateTime const&) const = default;
};

// Parses an RFC 3339 date-time. "T" and "Z" may be lower case and the
// separator may be a space, as the RFC allows. The error (ErrorKind::Generic)
// says what is wrong, e.g. "premature end of input" for a date without a
// time or "invalid day of month 30 for February".
Result<DateTime> parse_rfc3339(std::string_view text);

}
