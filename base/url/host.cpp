#include "base/url/host.h"

#include "base/url/percent_encoding.h"
#include "base/url/unicode.h"

#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

namespace vostrel::url_detail {

Error url_error(std::string_view reason)
{
    std::string message = "invalid URL: ";
    message += reason;
    return { ErrorKind::Url, std::move(message) };
}

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char to_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool is_ascii(std::string_view input)
{
    for (char c : input) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// "A forbidden host code point is U+0000 NULL, U+0009 TAB, U+000A LF, U+000D
// CR, U+0020 SPACE, U+0023 (#), U+002F (/), U+003A (:), U+003C (<), U+003E
// (>), U+003F (?), U+0040 (@), U+005B ([), U+005C (\), U+005D (]), U+005E
// (^), or U+007C (|)."
constexpr bool is_forbidden_host_code_point(char c)
{
    switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// "A forbidden domain code point is a forbidden host code point, a C0
// control, U+0025 (%), or U+007F DELETE."
constexpr bool is_forbidden_domain_byte(unsigned char byte)
{
    return is_forbidden_host_code_point(static_cast<char>(byte)) || byte <= 0x1F || byte == '%' || byte == 0x7F;
}

constexpr auto forbidden_domain_bytes = [] {
    std::array<bool, 256> table {};
    for (int byte = 0; byte < 256; ++byte)
        table[static_cast<std::size_t>(byte)] = is_forbidden_domain_byte(static_cast<unsigned char>(byte));
    return table;
}();

bool is_forbidden_domain_code_point(char c)
{
    return forbidden_domain_bytes[static_cast<unsigned char>(c)];
}

// ---- IPv6 ----------------------------------------------------------------

using IPv6Address = std::array<std::uint16_t, 8>;

// https://url.whatwg.org/#concept-ipv6-parser
std::optional<IPv6Address> parse_ipv6(std::string_view input)
{
    // "1. Let address be a new IPv6 address whose IPv6 pieces are all 0."
    IPv6Address address {};
    int piece_index = 0;
    std::optional<int> compress;
    std::size_t pointer = 0;
    auto c = [&]() -> int { return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : -1; };
    auto remaining_starts_with = [&](char expected) { return pointer + 1 < input.size() && input[pointer + 1] == expected; };

    // "5. If c is U+003A (:), then: if remaining does not start with U+003A
    // (:), validation error, return failure; increase pointer by 2; increase
    // pieceIndex by 1 and then set compress to pieceIndex."
    if (c() == ':') {
        if (!remaining_starts_with(':'))
            return std::nullopt;
        pointer += 2;
        compress = ++piece_index;
    }
    // "6. While c is not the EOF code point:"
    while (c() != -1) {
        // "1. If pieceIndex is 8, IPv6-too-many-pieces validation error, return failure."
        if (piece_index == 8)
            return std::nullopt;
        // "2. If c is U+003A (:), then: if compress is non-null, validation
        // error, return failure; increase pointer and pieceIndex by 1, set
        // compress to pieceIndex, and then continue."
        if (c() == ':') {
            if (compress)
                return std::nullopt;
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        // "3. Let value and length be 0. 4. While length is less than 4 and c
        // is an ASCII hex digit, set value to value × 0x10 + c interpreted as
        // hexadecimal number, and increase pointer and length by 1."
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && c() != -1 && is_ascii_hex_digit(static_cast<char>(c()))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(c())));
            ++pointer;
            ++length;
        }
        // "5. If c is U+002E (.), then:"
        if (c() == '.') {
            // "1. If length is 0, validation error, return failure."
            if (length == 0)
                return std::nullopt;
            // "2. Decrease pointer by length."
            pointer -= length;
            // "3. If pieceIndex is greater than 6, validation error, return failure."
            if (piece_index > 6)
                return std::nullopt;
            // "4. Let numbersSeen be 0. 5. While c is not the EOF code point:"
            int numbers_seen = 0;
            while (c() != -1) {
                // "1. Let ipv4Piece be null."
                std::optional<unsigned> ipv4_piece;
                // "2. If numbersSeen is greater than 0, then: if c is a U+002E
                // (.) and numbersSeen is less than 4, then increase pointer by
                // 1; otherwise, validation error, return failure."
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                // "3. If c is not an ASCII digit, validation error, return failure."
                if (c() == -1 || !is_ascii_digit(static_cast<char>(c())))
                    return std::nullopt;
                // "4. While c is an ASCII digit:"
                while (c() != -1 && is_ascii_digit(static_cast<char>(c()))) {
                    unsigned number = static_cast<unsigned>(c() - '0');
                    // "If ipv4Piece is null, then set ipv4Piece to number.
                    // Otherwise, if ipv4Piece is 0, validation error, return
                    // failure. Otherwise, set ipv4Piece to ipv4Piece × 10 + number."
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    // "If ipv4Piece is greater than 255, validation error, return failure."
                    if (*ipv4_piece > 255)
                        return std::nullopt;
                    ++pointer;
                }
                // "5. Set address[pieceIndex] to address[pieceIndex] × 0x100 + ipv4Piece."
                address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece_index)] * 0x100 + *ipv4_piece);
                // "6. Increase numbersSeen by 1. 7. If numbersSeen is 2 or 4,
                // then increase pieceIndex by 1."
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            // "6. If numbersSeen is not 4, validation error, return failure."
            if (numbers_seen != 4)
                return std::nullopt;
            // "7. Break."
            break;
        }
        // "6. Otherwise, if c is U+003A (:): increase pointer by 1; if c is
        // the EOF code point, validation error, return failure."
        if (c() == ':') {
            ++pointer;
            if (c() == -1)
                return std::nullopt;
        } else if (c() != -1) {
            // "7. Otherwise, if c is not the EOF code point, validation error, return failure."
            return std::nullopt;
        }
        // "8. Set address[pieceIndex] to value. 9. Increase pieceIndex by 1."
        address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // "7. If compress is non-null, then:"
    if (compress) {
        // "1. Let swaps be pieceIndex − compress. 2. Set pieceIndex to 7.
        // 3. While pieceIndex is not 0 and swaps is greater than 0, swap
        // address[pieceIndex] with address[compress + swaps − 1], and then
        // decrease both pieceIndex and swaps by 1."
        int swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece_index)], address[static_cast<std::size_t>(*compress + swaps - 1)]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // "8. Otherwise, if compress is null and pieceIndex is not 8,
        // validation error, return failure."
        return std::nullopt;
    }
    return address;
}

// https://url.whatwg.org/#concept-ipv6-serializer
std::string serialize_ipv6(IPv6Address const& address)
{
    // "2. Let compress be an index to the first IPv6 piece in the first
    // longest sequences of address's IPv6 pieces that are 0. 3. If there is
    // no sequence of address's IPv6 pieces that are 0 that is longer than 1,
    // then set compress to null."
    std::optional<std::size_t> compress;
    std::size_t longest = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0)
            ++end;
        if (end - i > longest) {
            longest = end - i;
            compress = i;
        }
        i = end;
    }
    std::string output = "[";
    bool ignore0 = false;
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t piece_index = 0; piece_index < 8; ++piece_index) {
        if (ignore0 && address[piece_index] == 0)
            continue;
        ignore0 = false;
        if (compress == piece_index) {
            output += piece_index == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        // "Append address[pieceIndex], represented as the shortest possible
        // lowercase hexadecimal number, to output."
        std::uint16_t piece = address[piece_index];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned digit = (piece >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                output += digits[digit];
                started = true;
            }
        }
        if (piece_index != 7)
            output += ':';
    }
    output += ']';
    return output;
}

// ---- IPv4 ----------------------------------------------------------------

// Large enough to stand for "too big" in every comparison below without
// overflowing while digits are added.
constexpr std::uint64_t ipv4_number_cap = std::uint64_t(1) << 40;

struct IPv4Number {
    std::uint64_t value;
    bool validation_error;
};

// https://url.whatwg.org/#ipv4-number-parser
std::optional<IPv4Number> parse_ipv4_number(std::string_view input)
{
    // "1. If input is the empty string, then return failure."
    if (input.empty())
        return std::nullopt;
    bool validation_error = false;
    unsigned radix = 10;
    // "4. If input contains at least two code points and the first two code
    // points are either "0X" or "0x", then: set validationError to true,
    // remove the first two code points from input, set R to 16."
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        validation_error = true;
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        // "5. Otherwise, if input contains at least two code points and the
        // first code point is U+0030 (0), then: set validationError to true,
        // remove the first code point from input, set R to 8."
        validation_error = true;
        input.remove_prefix(1);
        radix = 8;
    }
    // "6. If input is the empty string, then return (0, true)."
    if (input.empty())
        return IPv4Number { 0, true };
    // "7. If input contains a code point that is not a radix-R digit, then return failure."
    std::uint64_t value = 0;
    for (char c : input) {
        unsigned digit;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = static_cast<unsigned>(hex_value(c));
        else if (radix == 10 && is_ascii_digit(c))
            digit = static_cast<unsigned>(c - '0');
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = static_cast<unsigned>(c - '0');
        else
            return std::nullopt;
        // "8. Let output be the mathematical integer value that is
        // represented by input in radix-R notation", held at a cap that is
        // too big for any address.
        value = value * radix + digit;
        if (value > ipv4_number_cap)
            value = ipv4_number_cap;
    }
    return IPv4Number { value, validation_error };
}

std::vector<std::string_view> split_on_dots(std::string_view input)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// https://url.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input)
{
    // "1. Let parts be the result of strictly splitting input on U+002E (.)."
    // Only the last part or the one before it is looked at.
    std::string_view last = input;
    if (auto dot = input.rfind('.'); dot != std::string_view::npos) {
        last = input.substr(dot + 1);
        // "2. If the last item in parts is the empty string, then: if
        // parts's size is 1, return false; remove the last item from parts."
        if (last.empty()) {
            std::string_view before = input.substr(0, dot);
            auto previous = before.rfind('.');
            last = previous == std::string_view::npos ? before : before.substr(previous + 1);
        }
    } else if (last.empty()) {
        return false;
    }
    // "4. If last is non-empty and contains only ASCII digits, then return true."
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last)
            all_digits = all_digits && is_ascii_digit(c);
        if (all_digits)
            return true;
    }
    // "5. If parsing last as an IPv4 number does not return failure, then
    // return true. This is equivalent to checking that last is "0X" or "0x",
    // followed by zero or more ASCII hex digits."
    return parse_ipv4_number(last).has_value();
}

// https://url.whatwg.org/#concept-ipv4-parser
Result<std::uint32_t> parse_ipv4(std::string_view input)
{
    auto parts = split_on_dots(input);
    // "2. If the last item in parts is the empty string, then: IPv4-empty-part
    // validation error; if parts's size is greater than 1, then remove the
    // last item from parts."
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    // "3. If parts's size is greater than 4, IPv4-too-many-parts validation
    // error, return failure."
    if (parts.size() > 4)
        return url_error("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        // "1. Let result be the result of parsing part. 2. If result is
        // failure, IPv4-non-numeric-part validation error, return failure."
        auto result = parse_ipv4_number(part);
        if (!result)
            return url_error("invalid IPv4 address");
        numbers.push_back(result->value);
    }
    // "7. If any but the last item in numbers is greater than 255, then
    // return failure."
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return url_error("invalid IPv4 address");
    }
    // "8. If the last item in numbers is greater than or equal to
    // 256^(5 − numbers's size), then return failure."
    if (numbers.back() >= (std::uint64_t(1) << (8 * (5 - numbers.size()))))
        return url_error("invalid IPv4 address");
    // "9. Let ipv4 be the last item in numbers. 10. Remove the last item from
    // numbers. 11. Let counter be 0. 12. For each n of numbers: increment
    // ipv4 by n × 256^(3 − counter); increment counter by 1."
    std::uint64_t ipv4 = numbers.back();
    numbers.pop_back();
    for (std::size_t counter = 0; counter < numbers.size(); ++counter)
        ipv4 += numbers[counter] << (8 * (3 - counter));
    return static_cast<std::uint32_t>(ipv4);
}

// https://url.whatwg.org/#concept-ipv4-serializer
std::string serialize_ipv4(std::uint32_t address)
{
    std::string output;
    for (int shift = 24; shift >= 0; shift -= 8) {
        output += std::to_string((address >> shift) & 0xFF);
        if (shift != 0)
            output += '.';
    }
    return output;
}

// ---- IDNA ----------------------------------------------------------------

// The largest ASCII form of a domain with non-ASCII code points that the
// webview accepts: WebKit hands ICU an output buffer of 2048 UTF-16 units
// and refuses the host when the result does not fit.
constexpr std::int32_t max_idna_output = 2048;

// ICU works on a domain in two passes: it maps the whole domain, in time
// that grows linearly with its length, then goes through the labels of the
// mapped text, rewriting each in place, in time that grows with the number
// of labels times the mapped text's length. An ASCII form has at least one
// character for each mapped code point (Punycode writes at least one digit
// for each), and a code point is at most two UTF-16 units, so a mapping of
// more than twice max_idna_output units gives an ASCII form the webview
// refuses. Such a domain is refused after the mapping alone, which bounds
// the second pass; domains of up to this many bytes are short enough to go
// to ICU straight away.
constexpr std::size_t max_unchecked_idna_input = 2048;

// ICU's UTS #46 processing as WebKit's URL parser sets it up
// (internationalDomainNameTranscoder in WTF/URLParser.cpp):
// non-transitional processing, CheckBidi and CheckJoiners on, and
// UseSTD3ASCIIRules off, so ASCII symbols pass through and forbidden ones
// are caught after mapping, as the URL Standard orders it. Opened once; ICU
// allows concurrent use of one UIDNA object.
UIDNA const* uts46()
{
    static UIDNA const* const idna = [] {
        UErrorCode error = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(
            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &error);
        return U_SUCCESS(error) ? opened : nullptr;
    }();
    return idna;
}

// The errors that ICU reports and the URL Standard switches off
// (CheckHyphens and VerifyDnsLength false): empty labels, label and domain
// length, and hyphens at a label's ends or in its third and fourth places.
// WebKit ignores the same ones.
constexpr std::uint32_t ignored_idna_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
    | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Whether UTS #46's mapping of `domain` (well-formed UTF-8) is too long for
// any ASCII form of it to fit in max_idna_output characters; see
// max_unchecked_idna_input.
bool mapping_is_too_long(std::string_view domain)
{
    if (domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return true;
    UErrorCode error = U_ZERO_ERROR;
    UNormalizer2 const* mapping = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &error);
    if (U_FAILURE(error))
        return true;
    auto length = static_cast<std::int32_t>(domain.size());
    std::int32_t units = 0;
    u_strFromUTF8(nullptr, 0, &units, domain.data(), length, &error);
    if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error))
        return true;
    std::u16string text(static_cast<std::size_t>(units), u'\0');
    error = U_ZERO_ERROR;
    u_strFromUTF8(text.data(), units, nullptr, domain.data(), length, &error);
    if (U_FAILURE(error))
        return true;
    // Asked for the length only, ICU reports U_BUFFER_OVERFLOW_ERROR.
    error = U_ZERO_ERROR;
    std::int32_t mapped_units = unorm2_normalize(mapping, text.data(), units, nullptr, 0, &error);
    if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error))
        return true;
    return mapped_units > 2 * max_idna_output;
}

// UTS #46 ToASCII (https://www.unicode.org/reports/tr46/#ToASCII) of a
// domain with non-ASCII code points (well-formed UTF-8), through ICU.
Result<std::string> unicode_to_ascii(std::string_view domain)
{
    UIDNA const* idna = uts46();
    if (!idna)
        return url_error("invalid host (the IDNA data of ICU could not be loaded)");
    if (domain.size() > max_unchecked_idna_input && mapping_is_too_long(domain))
        return url_error("invalid host");
    std::string output(static_cast<std::size_t>(max_idna_output), '\0');
    UErrorCode error = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    std::int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
        output.data(), max_idna_output, &info, &error);
    // An output of exactly the buffer's size comes with
    // U_STRING_NOT_TERMINATED_WARNING, which is a success.
    if (U_FAILURE(error) || (info.errors & ~ignored_idna_errors) != 0 || length <= 0)
        return url_error("invalid host");
    output.resize(static_cast<std::size_t>(length));
    return output;
}

}

// https://url.whatwg.org/#concept-domain-to-ascii
Result<std::string> domain_to_ascii(std::string_view domain)
{
    std::string result;
    if (is_ascii(domain)) {
        // "If beStrict is false, domain is an ASCII string, and ... this step
        // is equivalent to ASCII lowercasing domain": an ASCII domain does
        // not go through UTS #46, its "xn--" labels included.
        result.resize(domain.size());
        std::transform(domain.begin(), domain.end(), result.begin(), to_ascii_lower);
    } else {
        // "1. Let result be the result of running Unicode ToASCII with
        // domain_name set to domain, CheckHyphens set to beStrict, CheckBidi
        // set to true, CheckJoiners set to true, UseSTD3ASCIIRules set to
        // beStrict, Transitional_Processing set to false, VerifyDnsLength
        // set to beStrict, and IgnoreInvalidPunycode set to false. 2. If
        // result is a failure value, domain-to-ASCII validation error,
        // return failure."
        auto ascii = unicode_to_ascii(domain);
        if (!ascii)
            return ascii.release_error();
        result = ascii.release_value();
    }
    // "3. If result is the empty string, domain-to-ASCII validation error,
    // return failure."
    if (result.empty())
        return url_error("invalid host");
    // "4. If result contains a forbidden domain code point,
    // domain-invalid-code-point validation error, return failure."
    for (char c : result) {
        if (is_forbidden_domain_code_point(c))
            return url_error("invalid host");
    }
    return result;
}

// https://url.whatwg.org/#concept-host-parser
Result<Host> parse_host(std::string_view input, Opaque opaque)
{
    // "1. If input starts with U+005B ([), then: if input does not end with
    // U+005D (]), IPv6-unclosed validation error, return failure; return the
    // result of IPv6 parsing input with its leading U+005B ([) and trailing
    // U+005D (]) removed."
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return url_error("invalid IPv6 address");
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return url_error("invalid IPv6 address");
        return Host { HostKind::IPv6, serialize_ipv6(*address) };
    }
    // "2. If isOpaque is true, then return the result of opaque-host parsing input."
    if (opaque == Opaque::Yes) {
        // https://url.whatwg.org/#concept-opaque-host-parser
        // "1. If input contains a forbidden host code point, host-invalid-code-point
        // validation error, return failure."
        for (char c : input) {
            if (is_forbidden_host_code_point(c))
                return url_error("invalid host");
        }
        // "3. Return the result of running UTF-8 percent-encode on input
        // using the C0 control percent-encode set."
        Host host { input.empty() ? HostKind::Empty : HostKind::Opaque, {} };
        percent_encode_append(host.serialized, input, EncodeSet::C0Control);
        return host;
    }
    // "4. Let domain be the result of running UTF-8 decode without BOM on the
    // percent-decoding of input." An input without "%" is its own decoding.
    std::string decoded;
    std::string_view domain = input;
    if (input.find('%') != std::string_view::npos || !is_valid_utf8(input)) {
        decoded = percent_decode(input);
        if (!is_valid_utf8(decoded))
            decoded = sanitize_utf8(decoded);
        domain = decoded;
    }
    // "5. Let asciiDomain be the result of running domain to ASCII with
    // domain and false. 6. If asciiDomain is failure, then return failure."
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain)
        return ascii_domain.release_error();
    // "7. If asciiDomain ends in a number, then return the result of IPv4
    // parsing asciiDomain."
    if (ends_in_a_number(*ascii_domain)) {
        auto address = parse_ipv4(*ascii_domain);
        if (!address)
            return address.release_error();
        return Host { HostKind::IPv4, serialize_ipv4(*address) };
    }
    // "8. Return asciiDomain."
    return Host { HostKind::Domain, ascii_domain.release_value() };
}

}
