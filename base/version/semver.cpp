/*
 * Parses, writes and orders semantic versions. Parser reads the three numbers, then an optional
 * pre-release list and an optional build list, moving m_position forward and returning at the
 * first fault. The comparisons work on the stored identifiers as text, so numeric identifiers of
 * any length can be ordered without conversion. compare_for_update runs compare_precedence first
 * and turns to the build metadata only on a tie.
 */
#include "base/version/semver.h"

#include <algorithm>

namespace vostrel {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_character(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// all_of is true for an empty range, so emptiness is ruled out separately.
bool is_all_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// Makes a character fit for an error message: control characters, DEL and bytes outside ASCII are
// written in hex, for example "byte 0x0A".
std::string describe(char c)
{
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
        static constexpr char hex[] = "0123456789ABCDEF";
        auto byte = static_cast<unsigned char>(c);
        return std::string("byte 0x") + hex[byte >> 4] + hex[byte & 0xF];
    }
    return std::string("character '") + c + "'";
}

// Keeps a view of the text, which must outlive the parser, and a position that is not reset, so
// one Parser serves one call of parse.
class Parser {
public:
    explicit Parser(std::string_view text)
        : m_text(text)
    {
    }

    Result<SemVer> parse()
    {
        // <version core> ::= <major> "." <minor> "." <patch>
        SemVer version;
        if (auto major = number("major"); major.ok())
            version.major = *major;
        else
            return major.release_error();
        if (auto dot = expect('.', "after the major version number"); !dot.ok())
            return dot.release_error();
        if (auto minor = number("minor"); minor.ok())
            version.minor = *minor;
        else
            return minor.release_error();
        if (auto dot = expect('.', "after the minor version number"); !dot.ok())
            return dot.release_error();
        if (auto patch = number("patch"); patch.ok())
            version.patch = *patch;
        else
            return patch.release_error();

        // <valid semver> ::= <version core> "-" <pre-release> "+" <build> | ...
        if (peek() == '-') {
            // A '-' starts a pre-release only directly after the patch number. The '+' is looked
            // for afterwards, so in "1.0.0+a-b" the '-' is an ordinary character of the build
            // identifier "a-b".
            ++m_position;
            auto identifiers = identifier_list("pre-release", LeadingZeros::Refused);
            if (!identifiers.ok())
                return identifiers.release_error();
            version.pre_release = identifiers.release_value();
        }
        if (peek() == '+') {
            ++m_position;
            auto identifiers = identifier_list("build metadata", LeadingZeros::Allowed);
            if (!identifiers.ok())
                return identifiers.release_error();
            version.build = identifiers.release_value();
        }
        // Catches whatever stopped the last part: "1.2.3x" reports 'x' after the patch version
        // number, and "1.0.0+a+b" reports the second '+' after the build metadata.
        if (!at_end())
            return fault("unexpected " + describe(m_text[m_position]) + " after the " + last_part());
        return version;
    }

private:
    enum class LeadingZeros {
        Allowed,
        Refused,
    };

    bool at_end() const { return m_position >= m_text.size(); }
    // Gives '\0' at the end, which matches none of the characters tested for. A NUL in the text
    // looks the same, so code that must tell the two apart asks at_end.
    char peek() const { return at_end() ? '\0' : m_text[m_position]; }

    Error fault(std::string message) const { return Error { ErrorKind::Generic, std::move(message) }; }

    std::string last_part() const
    {
        return m_last_part;
    }

    Result<void> expect(char c, std::string_view where)
    {
        if (at_end())
            return fault("unexpected end of input: expected '" + std::string(1, c) + "' " + std::string(where));
        if (m_text[m_position] != c)
            return fault("unexpected " + describe(m_text[m_position]) + ": expected '" + std::string(1, c) + "' " + std::string(where));
        ++m_position;
        return {};
    }

    // <numeric identifier> ::= "0" | <positive digit> | <positive digit> <digits>
    Result<std::uint64_t> number(std::string_view part)
    {
        std::string name = std::string(part) + " version number";
        m_last_part = name;
        if (at_end())
            return fault("unexpected end of input while parsing the " + name);
        if (!is_digit(peek()))
            return fault("unexpected " + describe(peek()) + " while parsing the " + name);
        auto start = m_position;
        // Takes the whole run of digits first, so that the leading zero check sees its full
        // length.
        while (!at_end() && is_digit(peek()))
            ++m_position;
        auto digits = m_text.substr(start, m_position - start);
        // "0" is a valid number by itself; "01" is not.
        if (digits.size() > 1 && digits.front() == '0')
            return fault("invalid leading zero in the " + name);
        std::uint64_t value = 0;
        for (char c : digits) {
            auto digit = static_cast<std::uint64_t>(c - '0');
            // Tests before multiplying, since unsigned overflow would wrap unnoticed. With value
            // 1844674407370955161 a next digit of 5 gives exactly UINT64_MAX and passes, while 6
            // lowers the limit to 1844674407370955160 and is refused.
            if (value > (UINT64_MAX - digit) / 10)
                return fault("the " + name + " does not fit in 64 bits");
            value = value * 10 + digit;
        }
        return value;
    }

    // <dot-separated identifiers> ::= <identifier> | <identifier> "." <dot-separated identifiers>
    Result<std::vector<std::string>> identifier_list(std::string_view part, LeadingZeros leading_zeros)
    {
        std::string name(part);
        m_last_part = name;
        std::vector<std::string> identifiers;
        // Each turn reads one identifier and goes on only after a '.'. Any other character ends
        // the list and is left for parse to judge, which is how the '+' after a pre-release is
        // reached.
        while (true) {
            auto start = m_position;
            while (!at_end() && is_identifier_character(peek()))
                ++m_position;
            auto identifier = m_text.substr(start, m_position - start);
            // Reached for "1.0.0-", "1.0.0-a..b" and "1.0.0-+b", as well as for an identifier that
            // starts with a character not allowed in one. The branches below tell these apart for
            // the message.
            if (identifier.empty()) {
                if (at_end())
                    return fault("empty identifier in the " + name + " at the end of input");
                if (peek() == '.' || peek() == '+')
                    return fault("empty identifier in the " + name);
                return fault("unexpected " + describe(peek()) + " in the " + name);
            }
            // Applies to purely numeric identifiers: "01" is refused, while "0" and "01a" pass.
            if (leading_zeros == LeadingZeros::Refused && identifier.size() > 1 && identifier.front() == '0' && is_all_digits(identifier))
                return fault("invalid leading zero in the " + name + " identifier \"" + std::string(identifier) + "\"");
            identifiers.emplace_back(identifier);
            if (peek() != '.')
                break;
            // Past the '.' another identifier is required, so "1.0.0-a." fails on the next turn.
            ++m_position;
        }
        return identifiers;
    }

    std::string_view m_text;
    std::size_t m_position { 0 };
    // Name of the part read most recently, kept so that parse can say what the unexpected text
    // follows.
    std::string m_last_part;
};

template<typename T>
std::strong_ordering compare_numbers(T a, T b)
{
    return a <=> b;
}

// Two all-digit texts by numeric value, whatever their length.
std::strong_ordering compare_digit_values(std::string_view a, std::string_view b)
{
    // Drops leading zeros: "007" becomes "7", and "000" becomes empty, which makes zero shorter
    // than any other value.
    auto strip = [](std::string_view text) {
        auto first = text.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view {} : text.substr(first);
    };
    auto value_a = strip(a);
    auto value_b = strip(b);
    // Without leading zeros the longer number is the larger, so "10" ranks above "9". At equal
    // length, comparing the text gives the same result as comparing the values.
    if (auto by_length = value_a.size() <=> value_b.size(); by_length != 0)
        return by_length;
    return value_a.compare(value_b) <=> 0;
}

std::strong_ordering compare_pre_release(std::vector<std::string> const& a, std::vector<std::string> const& b)
{
    // A version without pre-release ranks above one with.
    if (a.empty() || b.empty())
        return b.size() <=> a.size();
    // The first differing pair decides. Numeric identifiers compare by value, so rc.2 ranks below
    // rc.10, and a numeric one ranks below any other, so alpha.1 ranks below alpha.beta.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        bool numeric_a = is_all_digits(a[i]);
        bool numeric_b = is_all_digits(b[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (numeric_a && numeric_b)
            order = compare_digit_values(a[i], b[i]);
        else if (numeric_a != numeric_b)
            order = numeric_a ? std::strong_ordering::less : std::strong_ordering::greater;
        else
            order = a[i].compare(b[i]) <=> 0;
        if (order != 0)
            return order;
    }
    // All shared identifiers are equal, so the longer list ranks higher: alpha is below alpha.1.
    return a.size() <=> b.size();
}

// Differs from compare_pre_release in two ways: an empty list ranks lowest instead of highest, and
// numeric identifiers of equal value are told apart by their zeros. The parser allows such zeros
// in build metadata, so "7" and "007" can both occur, and "007" ranks higher.
std::strong_ordering compare_build(std::vector<std::string> const& a, std::vector<std::string> const& b)
{
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        bool numeric_a = is_all_digits(a[i]);
        bool numeric_b = is_all_digits(b[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (numeric_a && numeric_b) {
            order = compare_digit_values(a[i], b[i]);
            // Equal in value: more leading zeros (a longer text) ranks higher.
            if (order == 0)
                order = a[i].size() <=> b[i].size();
        } else if (numeric_a != numeric_b) {
            order = numeric_a ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            order = a[i].compare(b[i]) <=> 0;
        }
        if (order != 0)
            return order;
    }
    // No build metadata (an empty list) ranks below any, as any list ranks
    // above its own prefix.
    return a.size() <=> b.size();
}

}

Result<SemVer> SemVer::parse(std::string_view text)
{
    return Parser(text).parse();
}

std::string SemVer::to_string() const
{
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // Puts the marker before the first identifier and '.' before the others. An empty list adds
    // nothing, not even the marker.
    auto append = [&](char marker, std::vector<std::string> const& identifiers) {
        for (std::size_t i = 0; i < identifiers.size(); ++i) {
            text += i == 0 ? marker : '.';
            text += identifiers[i];
        }
    };
    append('-', pre_release);
    append('+', build);
    return text;
}

std::strong_ordering compare_precedence(SemVer const& a, SemVer const& b)
{
    if (auto order = compare_numbers(a.major, b.major); order != 0)
        return order;
    if (auto order = compare_numbers(a.minor, b.minor); order != 0)
        return order;
    if (auto order = compare_numbers(a.patch, b.patch); order != 0)
        return order;
    return compare_pre_release(a.pre_release, b.pre_release);
}

std::strong_ordering compare_for_update(SemVer const& a, SemVer const& b)
{
    // Build metadata must not outweigh precedence: 1.0.1 ranks above 1.0.0+z, whereas 1.0.0+a
    // ranks above 1.0.0.
    if (auto order = compare_precedence(a, b); order != 0)
        return order;
    return compare_build(a.build, b.build);
}

}
