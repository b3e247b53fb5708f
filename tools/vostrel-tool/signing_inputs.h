#pragma once

// Reading the package, signature and key arguments of the maintainer
// subcommands (verify, install, release-manifest).

#include "base/result.h"
#include "src/update/package_file.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::tool {

// The package file, opened for reading in windows (never copied whole into
// memory). Fails with "could not read PATH: {os error}".
Result<update::PackageFile> read_package(std::filesystem::path const& path);

enum class MinisignKind {
    Signature,
    PublicKey,
};

// The Base64 text of a minisign signature or public-key file (the form the
// manifest's `signature` and the configuration's key take), from the text of
// a file or argument that holds one of:
//   the minisign file itself, whatever its first line says (it is an
//       untrusted comment) and with or without a UTF-8 byte-order mark;
//   its Base64 text, on one line or wrapped;
//   for a public key, the key line alone ("RWQ...", as `minisign -P`
//       takes it).
// Fails for an empty text with "{where} is empty".
Result<std::string> minisign_base64_text(std::string_view text, MinisignKind kind, std::string const& where);

// The same for an argument: the file it names (at most 1 MiB), or, when no
// file has that name and the argument is Base64 text itself, the argument.
// An argument that is neither fails with "could not read {}: No such file or
// directory (os error 2)".
Result<std::string> minisign_base64_argument(std::string const& argument, MinisignKind kind);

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

// Opens the package (positional[0]) and verifies it against the signature
// (positional[1]) with the given key, or the built-in key, as the updater
// does: from the file's digest for a prehashed signature, from a memory map
// of it for a signature over the package itself. With --version, the
// signed version must match it.
Result<update::PackageFile> read_verified_package(SigningArguments const&);

}
