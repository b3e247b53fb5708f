#include "base/url/unicode.h"

#include <cstdint>
#include <cstring>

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

}

bool is_valid_utf8(std::string_view input)
{
    // ASCII, the common case, eight bytes at a time.
    std::size_t i = 0;
    for (; i + 8 <= input.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, input.data() + i, 8);
        if (word & 0x8080808080808080u)
            break;
    }
    for (; i < input.size(); ++i) {
        if (static_cast<unsigned char>(input[i]) >= 0x80)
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

}
