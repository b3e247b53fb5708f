#pragma once

// Host parsing of the URL Standard (https://url.whatwg.org/#host-parsing).
// Internal to vostrel_url; the parser calls it with the bytes between the
// authority's "@" and its port or path.
//
// Domains with non-ASCII code points go through ICU's UTS #46 processing
// set up as WebKit's own URL parser sets it up: the URL Standard's options
// (non-transitional processing, CheckBidi and CheckJoiners on,
// UseSTD3ASCIIRules off) and its errors for hyphen places and DNS length
// ignored, so a host reads here as the webview reads it, with the Unicode
// tables of the ICU on the machine. An all-ASCII domain is only
// lower-cased, as the standard's fast path does, without ICU.

#include "base/result.h"

#include <string>
#include <string_view>

namespace vostrel::url_detail {

// An ErrorKind::Url error with the text "invalid URL: <reason>".
Error url_error(std::string_view reason);

enum class HostKind {
    Domain,
    IPv4,
    IPv6,
    Opaque,
    Empty,
};

struct Host {
    HostKind kind { HostKind::Empty };
    // The host serialiser's output: IPv4 dotted, IPv6 compressed in brackets.
    std::string serialized;
};

enum class Opaque {
    No,
    Yes,
};

// https://url.whatwg.org/#concept-host-parser
Result<Host> parse_host(std::string_view input, Opaque opaque);

// https://url.whatwg.org/#concept-domain-to-ascii with beStrict false,
// on a well-formed UTF-8 domain. Returns the ASCII domain or an error.
Result<std::string> domain_to_ascii(std::string_view domain);

}
