#pragma once

// The administrator step of an installation: what the update helper
// (vostrel-update-helper, beside the program in its bundle) does as root
// when the user may not replace the bundle. pkexec starts the helper of the
// bundle being replaced, which root owns, with plain arguments:
//
//   vostrel-update-helper install PACKAGE SIGNATURE VERSION
//
// The helper trusts nothing that the user's side prepared: it reads the
// package and the signature (with the rights of the user who asked, so that
// it reads nothing that user could not), copies the package into a new
// directory beside the bundle that only root may enter, verifies the copy
// with the public key and the signed-version rule built into itself, unpacks
// it there with the updater's unpacker, gives the tree the bundle's owner
// and group, and swaps it in with one atomic rename (renameat2 with
// RENAME_EXCHANGE). A process of the user can only choose which validly
// signed package it hands over.
//
// The bundle it replaced stays beside the new one under its previous-version
// name ("vostrel-desktop (previous version)"), replacing the one an earlier
// update left there, so that a version that cannot start can be undone.
//
// Synchronous; for the helper's main thread.

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace vostrel::update {

// The helper's file name in the bundle.
inline constexpr std::string_view update_helper_name = "vostrel-update-helper";
// The prefix of the helper's own directory beside the bundle.
inline constexpr std::string_view administrator_directory_prefix = ".vostrel-update-";
// The most a signature file may hold.
inline constexpr std::size_t signature_file_size_limit = 64 * 1024;

struct AdministratorInstall {
    // The bundle to replace: the helper's own directory.
    std::filesystem::path install_location;
    // As given on the helper's command line.
    std::filesystem::path package;
    std::filesystem::path signature;
    std::string version;
    // The user whose rights the two files are read with (pkexec's
    // PKEXEC_UID); none: the caller's own.
    std::optional<uid_t> requesting_user;
    // Base64 of the minisign public-key file, and whether a signature must
    // name its version: the configuration record's unless a test sets them.
    std::string public_key;
    bool require_signed_version { true };
};

// Installs as described above. Errors (ErrorKind::Install unless noted):
//   "the install location {} is not a Vostrel bundle (...)"
//   "could not read {path}: {os error}" for the package or the signature
//   "the signature file {} is larger than 64 KiB"
//   the verifier's texts (ErrorKind::Signature), the unpacker's
//       (ErrorKind::Unpack)
//   the operating system's text for the directory, the owners and the
//       renames
// On every failure the bundle is as it was and the helper's directory is
// gone.
Result<void> install_as_administrator(AdministratorInstall const& request);

// The helper's command line after the program name, for `package`,
// `signature` and `version`.
std::vector<std::string> update_helper_arguments(std::filesystem::path const& package, std::filesystem::path const& signature,
    std::string const& version);

// The helper's entry. `install PACKAGE SIGNATURE VERSION` takes the install
// location from the running executable and the requesting user from
// PKEXEC_UID and runs install_as_administrator with the configuration
// record's key and rule; `watch ...` and `undo` are the first start's
// (src/update/first_start.h). Returns the exit status: 0 on success; 1 with
// the error's text as one line on standard error; 2 for a command line it
// does not know.
int update_helper_main(int argc, char** argv);

}
