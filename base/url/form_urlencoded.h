#pragma once

// Reading application/x-www-form-urlencoded text, such as a URL's query, as
// the URL Standard's parser does
// (https://url.whatwg.org/#concept-urlencoded-parser). Pure; safe from
// any thread; cannot fail.

#include <string>
#include <string_view>
#include <vector>

namespace vostrel {

struct QueryPair {
    std::string name;
    std::string value;

    bool operator==(QueryPair const&) const = default;
};

// Splits `input` on "&" and each piece at its first "=". Pairs keep their
// order and duplicates are kept; empty pieces are skipped; a piece without
// "=" is a name with an empty value. In names and values "+" reads as a
// space and percent escapes are decoded; a "%" not followed by two
// hexadecimal digits is kept as it stands. Decoded bytes that are not UTF-8
// read as U+FFFD, so names and values are always well-formed UTF-8.
std::vector<QueryPair> parse_form_urlencoded(std::string_view input);

}
