#include "base/encoding/base64.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vostrel::encoding {

namespace {

void ensure_sodium_initialised()
{
    // sodium_init() is safe to call more than once, but once is enough.
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            std::abort();
    });
}

bool is_alphabet_symbol(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

int symbol_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    return c == '+' ? 62 : 63;
}

std::string describe_symbol(char c)
{
    auto byte = static_cast<unsigned char>(c);
    char buffer[16];
    if (byte >= 0x21 && byte <= 0x7e)
        std::snprintf(buffer, sizeof buffer, "'%c'", c);
    else
        std::snprintf(buffer, sizeof buffer, "0x%02X", byte);
    return buffer;
}

Error base64_error(std::string const& what)
{
    return Error::generic("invalid Base64: " + what);
}

// Finds the first fault in the shape of `text`. libsodium decodes in
// constant time and refuses the same texts, but says only that it failed;
// this gives the user a reason.
Result<void> check_shape(std::string_view text)
{
    // Padding may only stand in the last one or two places of the last group.
    std::size_t padding_start = text.size();
    while (padding_start > 0 && text[padding_start - 1] == '=')
        --padding_start;
    for (std::size_t i = 0; i < padding_start; ++i) {
        if (text[i] == '=')
            return base64_error("padding '=' before the end, at offset " + std::to_string(i));
        if (!is_alphabet_symbol(text[i]))
            return base64_error("invalid symbol " + describe_symbol(text[i]) + " at offset " + std::to_string(i));
    }
    std::size_t padding = text.size() - padding_start;
    if (text.size() % 4 != 0)
        return base64_error("the text is not padded to a multiple of four characters (length " + std::to_string(text.size()) + ")");
    // Four symbols carry 24 bits; a group with two padding symbols carries
    // one byte, with one padding symbol two bytes.
    if (padding > 2)
        return base64_error("too much padding (" + std::to_string(padding) + " '=' symbols)");
    if (padding > 0) {
        // RFC 4648, section 3.5: "the pad bits MUST be set to zero by
        // conforming encoders"; a decoder that accepts others lets one byte
        // string have several texts.
        char last = text[padding_start - 1];
        int unused_bits = padding == 1 ? 2 : 4;
        if ((symbol_value(last) & ((1 << unused_bits) - 1)) != 0)
            return base64_error("non-zero trailing bits in symbol " + describe_symbol(last) + " at offset " + std::to_string(padding_start - 1));
    }
    return {};
}

}

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text)
{
    VOSTREL_TRY_VOID(check_shape(text));
    // libsodium's output buffer must not be a null pointer, which an empty
    // vector's would be.
    if (text.empty())
        return std::vector<std::uint8_t> {};
    ensure_sodium_initialised();
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
    std::size_t length = 0;
    char const* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0
        || end != text.data() + text.size())
        return base64_error("the text could not be decoded");
    bytes.resize(length);
    return bytes;
}

std::string encode_base64(std::span<std::uint8_t const> bytes)
{
    ensure_sodium_initialised();
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The length above counts the terminating NUL.
    text.pop_back();
    return text;
}

std::string encode_base64(std::string_view bytes)
{
    return encode_base64(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
}

}
