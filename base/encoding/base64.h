#pragma once

// Standard Base64 (RFC 4648, section 4: the "A-Z a-z 0-9 + /" alphabet with
// "=" padding), decoded strictly: padding is required, and the unused low
// bits of the last symbol must be zero, so that every byte string has exactly
// one accepted text. Pure functions; safe to call from any thread.

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::encoding {

// Decodes `text`. Nothing is skipped: a space or a line break is an invalid
// symbol. Fails (ErrorKind::Generic) with a description of the first fault,
// e.g. "invalid Base64: the text is not padded to a multiple of four
// characters (length 7)" or "invalid Base64: invalid symbol '!' at offset 3".
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Encodes `bytes` as padded standard Base64.
std::string encode_base64(std::span<std::uint8_t const> bytes);
std::string encode_base64(std::string_view bytes);

}
