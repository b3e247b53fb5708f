#pragma once

// UTF-8 and Punycode helpers for the URL parser. Internal to vostrel_url.

#include <optional>
#include <string>
#include <string_view>

namespace vostrel::url_detail {

// Whether `input` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view input);

// Decodes `input` as the Encoding Standard's UTF-8 decoder does, each
// maximal ill-formed subsequence read as U+FFFD, and encodes it again: the
// result is always well-formed UTF-8.
std::string sanitize_utf8(std::string_view input);

// Code points of well-formed UTF-8 (sanitize first when unsure).
std::u32string utf8_to_utf32(std::string_view input);
void append_utf8(std::string& output, char32_t code_point);

// RFC 3492 Punycode, without the "xn--" prefix. nullopt on bad input or
// overflow.
std::optional<std::string> punycode_encode(std::u32string_view input);
std::optional<std::u32string> punycode_decode(std::string_view input);

}
