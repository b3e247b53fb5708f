#pragma once

// UTF-8 helpers for the URL parser. Internal to vostrel_url.

#include <string>
#include <string_view>

namespace vostrel::url_detail {

// Whether `input` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view input);

// Decodes `input` as the Encoding Standard's UTF-8 decoder does, each
// maximal ill-formed subsequence read as U+FFFD, and encodes it again: the
// result is always well-formed UTF-8.
std::string sanitize_utf8(std::string_view input);

// Appends the UTF-8 form of a code point (a scalar value).
void append_utf8(std::string& output, char32_t code_point);

}
