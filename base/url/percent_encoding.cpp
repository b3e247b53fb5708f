#include "base/url/percent_encoding.h"

#include <array>
#include <cstdint>

namespace vostrel {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr bool contains(std::string_view chars, int byte)
{
    return chars.find(static_cast<char>(byte)) != std::string_view::npos;
}

// https://url.whatwg.org/#percent-encoded-bytes, one set at a time.
// The sets do not form a single chain (the special-query set's "'" is in
// none of the others, the fragment set's "`" is not in the query set), so
// each one is written out in terms of the set it names.
constexpr bool in_set(int byte, EncodeSet set)
{
    switch (set) {
    case EncodeSet::C0Control:
        // "The C0 control percent-encode set are the C0 controls and all
        // code points greater than U+007E (~)."
        return byte <= 0x1F || byte > 0x7E;
    case EncodeSet::Fragment:
        // "... the C0 control percent-encode set and U+0020 SPACE, U+0022 ("),
        // U+003C (<), U+003E (>), and U+0060 (`)."
        return in_set(byte, EncodeSet::C0Control) || contains(" \"<>`", byte);
    case EncodeSet::Query:
        // "... the C0 control percent-encode set and U+0020 SPACE, U+0022 ("),
        // U+0023 (#), U+003C (<), and U+003E (>)."
        return in_set(byte, EncodeSet::C0Control) || contains(" \"#<>", byte);
    case EncodeSet::SpecialQuery:
        // "... the query percent-encode set and U+0027 (')."
        return in_set(byte, EncodeSet::Query) || byte == '\'';
    case EncodeSet::Path:
        // "... the query percent-encode set and U+003F (?), U+005E (^),
        // U+0060 (`), U+007B ({), and U+007D (})."
        return in_set(byte, EncodeSet::Query) || contains("?^`{}", byte);
    case EncodeSet::Userinfo:
        // "... the path percent-encode set and U+002F (/), U+003A (:), U+003B
        // (;), U+003D (=), U+0040 (@), U+005B ([) to U+005E (^), inclusive,
        // and U+007C (|)."
        return in_set(byte, EncodeSet::Path) || contains("/:;=@[\\]^|", byte);
    case EncodeSet::Component:
        // "... the userinfo percent-encode set and U+0024 ($) to U+0026 (&),
        // inclusive, U+002B (+), and U+002C (,)."
        return in_set(byte, EncodeSet::Userinfo) || contains("$%&+,", byte);
    case EncodeSet::FormUrlencoded:
        // "... the component percent-encode set and U+0021 (!), U+0027 (') to
        // U+0029 RIGHT PARENTHESIS, inclusive, and U+007E (~)."
        return in_set(byte, EncodeSet::Component) || contains("!'()~", byte);
    }
    return true;
}

// Bit i of entry b is set when byte b is in EncodeSet(i).
constexpr std::array<std::uint8_t, 256> build_table()
{
    std::array<std::uint8_t, 256> table {};
    for (int byte = 0; byte < 256; ++byte) {
        for (int set = 0; set <= static_cast<int>(EncodeSet::FormUrlencoded); ++set) {
            if (in_set(byte, static_cast<EncodeSet>(set)))
                table[static_cast<std::size_t>(byte)] |= static_cast<std::uint8_t>(1u << set);
        }
    }
    return table;
}

constexpr auto encode_table = build_table();

}

bool in_encode_set(unsigned char byte, EncodeSet set)
{
    return (encode_table[byte] >> static_cast<int>(set)) & 1u;
}

void percent_encode_append(std::string& output, std::string_view input, EncodeSet set)
{
    // Runs of bytes that stay as they are go in with one append each; most
    // inputs are one such run.
    auto const bit = static_cast<std::uint8_t>(1u << static_cast<int>(set));
    std::size_t const size = input.size();
    std::size_t start = 0;
    while (start < size) {
        std::size_t end = start;
        while (end < size && !(encode_table[static_cast<unsigned char>(input[end])] & bit))
            ++end;
        output.append(input.data() + start, end - start);
        if (end == size)
            break;
        auto byte = static_cast<unsigned char>(input[end]);
        char const encoded[3] = { '%', hex_digits[byte >> 4], hex_digits[byte & 0xF] };
        output.append(encoded, 3);
        start = end + 1;
    }
}

// https://url.whatwg.org/#percent-decode
std::string percent_decode(std::string_view input)
{
    std::string output;
    output.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // "If byte is not 0x25 (%), then append byte to output. Otherwise, if
        // byte is 0x25 (%) and the next two bytes after byte in input are not
        // in the ranges 0x30 (0) to 0x39 (9), 0x41 (A) to 0x46 (F), and 0x61
        // (a) to 0x66 (f), all inclusive, append byte to output."
        if (input[i] != '%' || i + 2 >= input.size() || hex_value(input[i + 1]) < 0 || hex_value(input[i + 2]) < 0) {
            output += input[i];
            continue;
        }
        // "Otherwise: let bytePoint be the two bytes after byte in input,
        // decoded, and then interpreted as hexadecimal number; append a byte
        // whose value is bytePoint to output; skip the next two bytes."
        output += static_cast<char>((hex_value(input[i + 1]) << 4) | hex_value(input[i + 2]));
        i += 2;
    }
    return output;
}

std::string percent_encode_for_template(std::string_view input)
{
    std::string output;
    output.reserve(input.size());
    for (char c : input) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x1F || byte == '+' || byte >= 0x7F) {
            output += '%';
            output += hex_digits[byte >> 4];
            output += hex_digits[byte & 0xF];
        } else {
            output += c;
        }
    }
    return output;
}

}
