#include "base/encoding/utf8.h"

namespace vostrel::encoding {

bool is_valid_utf8(std::span<std::uint8_t const> bytes)
{
    // RFC 3629, section 4, "UTF8-octets": each sequence is one of
    //   %x00-7F / %xC2-DF tail / %xE0 %xA0-BF tail / %xE1-EC 2tail /
    //   %xED %x80-9F tail / %xEE-EF 2tail / %xF0 %x90-BF 2tail /
    //   %xF1-F3 3tail / %xF4 %x80-8F 2tail
    std::size_t i = 0;
    auto const size = bytes.size();
    auto in = [&](std::size_t at, std::uint8_t low, std::uint8_t high) {
        return at < size && bytes[at] >= low && bytes[at] <= high;
    };
    while (i < size) {
        std::uint8_t lead = bytes[i];
        if (lead <= 0x7f) {
            ++i;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            if (!in(i + 1, 0x80, 0xbf))
                return false;
            i += 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            std::uint8_t low = lead == 0xe0 ? 0xa0 : 0x80;
            std::uint8_t high = lead == 0xed ? 0x9f : 0xbf;
            if (!in(i + 1, low, high) || !in(i + 2, 0x80, 0xbf))
                return false;
            i += 3;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            std::uint8_t low = lead == 0xf0 ? 0x90 : 0x80;
            std::uint8_t high = lead == 0xf4 ? 0x8f : 0xbf;
            if (!in(i + 1, low, high) || !in(i + 2, 0x80, 0xbf) || !in(i + 3, 0x80, 0xbf))
                return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

bool is_valid_utf8(std::string_view text)
{
    return is_valid_utf8(std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size()));
}

}
