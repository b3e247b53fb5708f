#pragma once

// Reading the package, signature and key arguments of the maintainer
// subcommands (verify, install, release-manifest).

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vostrel::tool {

Result<std::vector<std::uint8_t>> read_package(std::filesystem::path const& path);

// The Base64 text of a minisign signature or public-key file, given as a
// file that holds either the minisign file itself (it begins with
// "untrusted comment:") or its Base64 text. An argument that names no file
// is taken as the Base64 text itself.
Result<std::string> minisign_base64_argument(std::string const& argument);

}
