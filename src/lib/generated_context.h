#pragma once

// The generated context: the configuration record turned into what the
// shell consumes (the shell configuration with each plug-in's settings by
// the plug-in's name, the package information with the parsed version, the
// default window icon and the asset table). Built once at start-up, on the
// context worker.

#include "base/result.h"
#include "shell/context.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace vostrel {

// Fails (ErrorKind::Config) when the record's version is not a semantic
// version or the embedded icon is not 32 x 32 RGBA.
Result<shell::Context> generated_context();

// "MAJOR.MINOR.PATCH": three decimal numbers without leading zeros, with no
// pre-release or build part, as the record's `version` is written.
Result<std::array<std::uint64_t, 3>> parse_release_version(std::string_view text);

}
