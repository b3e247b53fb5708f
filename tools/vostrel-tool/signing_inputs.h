#pragma once

// Reading the package, signature and key arguments of the maintainer
// subcommands (verify, install, release-manifest).

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vostrel::tool {

Result<std::vector<std::uint8_t>> read_package(std::filesystem::path const& path);

// The Base64 text of a minisign signature or public-key file, given as a
// file that holds either the minisign file itself (it begins with
// "untrusted comment:") or its Base64 text. An argument that names no file
// is taken as the Base64 text itself.
Result<std::string> minisign_base64_argument(std::string const& argument);

// The arguments shared by `verify` and `install`: positional arguments
// (PACKAGE SIGNATURE ...) and the options --public-key KEY and --version
// VERSION. Nothing when an option is unknown or lacks its value, or the count
// of positional arguments is not `positional_count`.
struct SigningArguments {
    std::vector<std::string> positional;
    std::optional<std::string> public_key;
    std::optional<std::string> version;
};
std::optional<SigningArguments> parse_signing_arguments(std::span<char const* const> arguments, std::size_t positional_count);

// Reads the package (positional[0]) and verifies it against the signature
// (positional[1]) with the given key, or the built-in key, as the updater
// does. With --version, the signed version must match it.
Result<std::vector<std::uint8_t>> read_verified_package(SigningArguments const&);

}
