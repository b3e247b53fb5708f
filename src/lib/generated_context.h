#pragma once

// The generated context: the configuration record turned into what the
// shell consumes (the shell configuration with each plug-in's settings by
// the plug-in's name, the package information with the parsed version, the
// default window icon and the asset table). Built once at start-up, on the
// context worker.

#include "base/result.h"
#include "shell/context.h"

namespace vostrel {

// Fails (ErrorKind::Config) when the record's version is not a semantic
// version or the embedded icon is not 32 x 32 RGBA.
Result<shell::Context> generated_context();

}
