#pragma once

// The URL parser's cases from the program's own use, beyond the standard's
// test data: deep links of its scheme, the application base URL and its
// pages, the update endpoint's templating, hosts as the navigation policy
// compares them. url_test checks each; url_webkit_oracle_test checks that
// WebKit reads each special-scheme case the same.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vostrel::url_test {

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

// Strings that are not URLs.
struct FailureCase {
    char const* name;
    std::string input;
};

inline std::ostream& operator<<(std::ostream& stream, ParseCase const& test_case)
{
    return stream << test_case.name;
}

inline std::ostream& operator<<(std::ostream& stream, FailureCase const& test_case)
{
    return stream << test_case.name;
}

std::vector<ParseCase> const& program_parse_cases();
std::vector<FailureCase> const& program_failure_cases();

}
