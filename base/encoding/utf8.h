#pragma once

// UTF-8 validity (RFC 3629, section 4): shortest forms only, no surrogate
// code points, nothing above U+10FFFF. Pure; safe from any thread.

#include <cstdint>
#include <span>
#include <string_view>

namespace vostrel::encoding {

bool is_valid_utf8(std::string_view text);
bool is_valid_utf8(std::span<std::uint8_t const> bytes);

}
