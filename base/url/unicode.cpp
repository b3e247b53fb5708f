#include "base/url/unicode.h"

#include <cstdint>
#include <limits>

namespace vostrel::url_detail {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Runs the Encoding Standard's UTF-8 decoder
// (https://encoding.whatwg.org/#utf-8-decoder) and hands each code
// point to `emit`. Returns false when the input was not well-formed.
template<typename Emit>
bool decode_utf8(std::string_view input, Emit&& emit)
{
    bool well_formed = true;
    char32_t code_point = 0;
    int bytes_needed = 0;
    int bytes_seen = 0;
    unsigned lower_boundary = 0x80;
    unsigned upper_boundary = 0xBF;
    for (std::size_t i = 0; i < input.size(); ++i) {
        auto byte = static_cast<unsigned char>(input[i]);
        if (bytes_needed == 0) {
            if (byte <= 0x7F) {
                emit(static_cast<char32_t>(byte));
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                bytes_needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                if (byte == 0xE0)
                    lower_boundary = 0xA0;
                if (byte == 0xED)
                    upper_boundary = 0x9F;
                bytes_needed = 2;
                code_point = byte & 0xF;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                if (byte == 0xF0)
                    lower_boundary = 0x90;
                if (byte == 0xF4)
                    upper_boundary = 0x8F;
                bytes_needed = 3;
                code_point = byte & 0x7;
            } else {
                well_formed = false;
                emit(replacement_character);
            }
            continue;
        }
        if (byte < lower_boundary || byte > upper_boundary) {
            // "Set UTF-8 code point, UTF-8 bytes needed, and UTF-8 bytes seen
            // to 0, ... restore byte to ioQueue. Return error."
            code_point = 0;
            bytes_needed = 0;
            bytes_seen = 0;
            lower_boundary = 0x80;
            upper_boundary = 0xBF;
            well_formed = false;
            emit(replacement_character);
            --i;
            continue;
        }
        lower_boundary = 0x80;
        upper_boundary = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++bytes_seen == bytes_needed) {
            emit(code_point);
            code_point = 0;
            bytes_needed = 0;
            bytes_seen = 0;
        }
    }
    if (bytes_needed != 0) {
        well_formed = false;
        emit(replacement_character);
    }
    return well_formed;
}

// RFC 3492, section 5.
constexpr std::uint32_t base = 36;
constexpr std::uint32_t tmin = 1;
constexpr std::uint32_t tmax = 26;
constexpr std::uint32_t skew = 38;
constexpr std::uint32_t damp = 700;
constexpr std::uint32_t initial_bias = 72;
constexpr std::uint32_t initial_n = 128;
constexpr std::uint32_t max_value = std::numeric_limits<std::uint32_t>::max();

// RFC 3492, section 6.1.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first_time)
{
    delta = first_time ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (((base - tmin + 1) * delta) / (delta + skew));
}

char encode_digit(std::uint32_t digit)
{
    return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

std::optional<std::uint32_t> decode_digit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<std::uint32_t>(c - '0' + 26);
    if (c >= 'a' && c <= 'z')
        return static_cast<std::uint32_t>(c - 'a');
    if (c >= 'A' && c <= 'Z')
        return static_cast<std::uint32_t>(c - 'A');
    return std::nullopt;
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias)
{
    if (k <= bias)
        return tmin;
    if (k >= bias + tmax)
        return tmax;
    return k - bias;
}

}

bool is_valid_utf8(std::string_view input)
{
    for (char c : input) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return decode_utf8(input, [](char32_t) {});
    }
    return true;
}

std::string sanitize_utf8(std::string_view input)
{
    std::string output;
    output.reserve(input.size() + 8);
    decode_utf8(input, [&](char32_t code_point) { append_utf8(output, code_point); });
    return output;
}

std::u32string utf8_to_utf32(std::string_view input)
{
    std::u32string output;
    output.reserve(input.size());
    decode_utf8(input, [&](char32_t code_point) { output += code_point; });
    return output;
}

void append_utf8(std::string& output, char32_t code_point)
{
    if (code_point < 0x80) {
        output += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        output += static_cast<char>(0xC0 | (code_point >> 6));
        output += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        output += static_cast<char>(0xE0 | (code_point >> 12));
        output += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        output += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        output += static_cast<char>(0xF0 | (code_point >> 18));
        output += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        output += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        output += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// RFC 3492, section 6.3, with its overflow checks.
std::optional<std::string> punycode_encode(std::u32string_view input)
{
    std::string output;
    for (char32_t c : input) {
        if (c < 0x80)
            output += static_cast<char>(c);
    }
    std::uint32_t basic_count = static_cast<std::uint32_t>(output.size());
    std::uint32_t handled = basic_count;
    if (basic_count > 0)
        output += '-';
    std::uint32_t n = initial_n;
    std::uint32_t delta = 0;
    std::uint32_t bias = initial_bias;
    while (handled < input.size()) {
        std::uint32_t m = max_value;
        for (char32_t c : input) {
            if (c >= n && c < m)
                m = c;
        }
        if (m - n > (max_value - delta) / (handled + 1))
            return std::nullopt;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n && ++delta == 0)
                return std::nullopt;
            if (c == n) {
                std::uint32_t q = delta;
                for (std::uint32_t k = base;; k += base) {
                    std::uint32_t t = threshold(k, bias);
                    if (q < t)
                        break;
                    output += encode_digit(t + (q - t) % (base - t));
                    q = (q - t) / (base - t);
                }
                output += encode_digit(q);
                bias = adapt(delta, handled + 1, handled == basic_count);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return output;
}

// RFC 3492, section 6.2, with its overflow checks.
std::optional<std::u32string> punycode_decode(std::string_view input)
{
    std::u32string output;
    std::size_t basic_end = input.rfind('-');
    std::size_t position = 0;
    if (basic_end != std::string_view::npos) {
        for (std::size_t i = 0; i < basic_end; ++i) {
            auto c = static_cast<unsigned char>(input[i]);
            if (c >= 0x80)
                return std::nullopt;
            output += static_cast<char32_t>(c);
        }
        position = basic_end + 1;
    }
    std::uint32_t n = initial_n;
    std::uint32_t i = 0;
    std::uint32_t bias = initial_bias;
    while (position < input.size()) {
        std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (position >= input.size())
                return std::nullopt;
            auto digit = decode_digit(input[position++]);
            if (!digit)
                return std::nullopt;
            if (*digit > (max_value - i) / w)
                return std::nullopt;
            i += *digit * w;
            std::uint32_t t = threshold(k, bias);
            if (*digit < t)
                break;
            if (w > max_value / (base - t))
                return std::nullopt;
            w *= base - t;
        }
        auto length = static_cast<std::uint32_t>(output.size() + 1);
        bias = adapt(i - old_i, length, old_i == 0);
        if (i / length > max_value - n)
            return std::nullopt;
        n += i / length;
        i %= length;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
            return std::nullopt;
        output.insert(output.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return output;
}

}
