#pragma once

// Host parsing of the URL Standard (https://url.whatwg.org/#host-parsing).
// Internal to vostrel_url; the parser calls it with the bytes between the
// authority's "@" and its port or path.
//
// Domains with non-ASCII code points go through libidn2's UTS #46
// processing. The URL Standard asks for UTS #46 ToASCII with CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength off and CheckBidi, CheckJoiners and
// non-transitional processing on. libidn2 cannot switch its hyphen and
// length checks off and adds the IDNA2008 code point rules, so domain_to_ascii
// works label by label around it (see host.cpp); what still differs is listed
// in tests/url/known_failures.txt. An all-ASCII domain is only lower-cased,
// as the standard's fast path does, without libidn2.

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
