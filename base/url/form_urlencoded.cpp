#include "base/url/form_urlencoded.h"

#include "base/url/percent_encoding.h"
#include "base/url/unicode.h"

namespace vostrel {

namespace {

// "Replace any 0x2B (+) in name and value with 0x20 (SP). Let nameString and
// valueString be the result of running UTF-8 decode without BOM on the
// percent-decoding of name and value, respectively."
std::string decode_component(std::string_view bytes)
{
    std::string replaced(bytes);
    for (char& c : replaced) {
        if (c == '+')
            c = ' ';
    }
    std::string decoded = percent_decode(replaced);
    if (!url_detail::is_valid_utf8(decoded))
        decoded = url_detail::sanitize_utf8(decoded);
    return decoded;
}

}

std::vector<QueryPair> parse_form_urlencoded(std::string_view input)
{
    std::vector<QueryPair> output;
    // "1. Let sequences be the result of splitting input on 0x26 (&)."
    while (true) {
        std::size_t ampersand = input.find('&');
        std::string_view bytes = input.substr(0, ampersand);
        // "1. If bytes is the empty byte sequence, then continue."
        if (!bytes.empty()) {
            // "2. If bytes contains a 0x3D (=), then let name be the bytes from
            // the start of bytes up to but excluding its first 0x3D (=), and
            // let value be the bytes, if any, after the first 0x3D (=) up to
            // the end of bytes. If 0x3D (=) is the first byte, then name will
            // be the empty byte sequence. If it is the last, then value will
            // be the empty byte sequence. 3. Otherwise, let name have the
            // value of bytes and let value be the empty byte sequence."
            std::size_t equals = bytes.find('=');
            std::string_view name = bytes.substr(0, equals);
            std::string_view value = equals == std::string_view::npos ? std::string_view() : bytes.substr(equals + 1);
            output.push_back({ decode_component(name), decode_component(value) });
        }
        if (ampersand == std::string_view::npos)
            break;
        input.remove_prefix(ampersand + 1);
    }
    return output;
}

}
