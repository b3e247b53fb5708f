#pragma once

// Reading the call messages pages send through the bridge. A message is
// hostile input: any bytes at all, of any size, from any page. The reader
// keeps within fixed limits (size, nesting, number of values), never
// recurses over the input, and answers everything it cannot use with an
// error whose text starts with "invalid bridge message: ". Thread-safe.
//
// A message is one JSON object with these members and no others:
//   "command"   string, "module.command" (at most 256 bytes)
//   "args"      object, or null or absent for none
//   "callback"  whole number from 0 to 2^53 - 1, or absent: the page's
//               number for a function it keeps for events
// A member may appear once.

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel::shell::bridge {

inline constexpr std::size_t max_message_size = 4 * 1024 * 1024;
inline constexpr std::size_t max_message_depth = 64;
inline constexpr std::size_t max_message_values = 256 * 1024;
inline constexpr std::size_t max_command_size = 256;
inline constexpr std::uint64_t max_callback = (std::uint64_t(1) << 53) - 1;

struct PageRequest {
    std::string command;
    // Always an object; empty when the call gave no arguments.
    nlohmann::json args = nlohmann::json::object();
    std::optional<std::uint64_t> callback;
};

// ErrorKind::Json on failure.
Result<PageRequest> read_page_message(std::string_view text);

// JSON text read within the same limits (for values a command reads from
// its own arguments). ErrorKind::Json on failure, with `what` in the text.
Result<nlohmann::json> read_bounded_json(std::string_view text, std::string_view what);

}
