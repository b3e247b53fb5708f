#pragma once

// A URL parsed by the WHATWG URL Standard's basic URL parser, as a web
// browser engine reads it. Immutable; safe to share between threads.
//
// Contract (the implementation fills this in):
//   URL::parse(input, base) -> Result<URL>   failure carries a short text
//   href(), protocol(), username(), password(), host(), hostname(), port(),
//   pathname(), search(), hash(), origin()   as the standard's API gives them
//   scheme()            lower-case scheme without ":"
//   has_host()          the host is not null
//   port_number()       explicit port, if any (a default port is dropped)
//   effective_port()    explicit port, else the scheme's default port
//   query()             query without "?", nullopt when null
//   fragment()          fragment without "#", nullopt when null

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

class URL;

}
