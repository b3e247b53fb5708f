#pragma once

// Percent-encoding and -decoding of byte strings, as the URL Standard
// defines them (https://url.whatwg.org/#percent-encoded-bytes).
// Pure functions on bytes; safe from any thread; they cannot fail.

#include <string>
#include <string_view>

namespace vostrel {

// Decodes every "%XX" with two hexadecimal digits into its byte; a "%" that
// is not followed by two hexadecimal digits is kept as it stands. The result
// is a byte string: it is not checked to be UTF-8.
std::string percent_decode(std::string_view input);

// Encodes bytes 0x00-0x1F, '+', 0x7F and 0x80-0xFF as %XX (upper-case hex)
// and keeps every other byte; used by the updater's endpoint templating,
// where the current version is the one substituted value that is encoded
// ("1.0.0+7" becomes "1.0.0%2B7").
std::string percent_encode_for_template(std::string_view input);

// The percent-encode sets of https://url.whatwg.org/#percent-encoded-bytes,
// each a superset of the one before it.
enum class EncodeSet {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
    Component,
    FormUrlencoded,
};

// True when the byte is in the set. Every byte 0x80 or above is in every
// set, so encoding the UTF-8 bytes of a string one by one is the same as
// "UTF-8 percent-encode" of its code points.
bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `input` to `output`, every byte in `set` written as %XX.
void percent_encode_append(std::string& output, std::string_view input, EncodeSet set);

}
