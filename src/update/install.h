#pragma once

// Installation of a verified update package over the installed program.
//
// The package is a gzip-compressed tar archive holding the program's bundle
// as its one top-level directory. Installation unpacks it into a temporary
// directory beside the install location (on the same mount, so that moving
// is a rename), swaps it in with one atomic rename (renameat2 with
// RENAME_EXCHANGE), falls back to a move with a backup, and, when the user
// may not write there, to the same move run with administrator rights
// through an ElevationRunner. When the old bundle can be neither kept nor
// put back, it is moved aside and the error says where it lies.
//
// Synchronous: blocks the calling thread, also while the administrator's
// password prompt is open. Not for the main thread. One installation at a
// time per install location.
//
// Errors: ErrorKind::Unpack for the archive (the decompressor's or the
// archive reader's text, or the refusal of an entry that would land outside
// the unpack directory); ErrorKind::Install for everything else:
//   the operating system's error text (metadata, temporary directories,
//       permissions, renames)
//   "temp directory is not on the same mount point as the app"
//   "Failed to move the new app into place"   administrator step failed or
//       was cancelled; the old bundle is back in place
//   "failed to install the update and to restore the previous app, which was
//       left at {}"   the old bundle is at the path {}

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace vostrel::update {

struct UpdateRecord;

// Runs one shell command with administrator rights. The installation's
// command runs only system tools (/bin/sh, /bin/mv, /bin/rm) and quotes every
// path for the shell.
class ElevationRunner {
public:
    virtual ~ElevationRunner() = default;

    // Runs `/bin/sh -c command` as the administrator, after whatever prompt
    // that takes, and waits for it. True only when the command ran and
    // exited with status 0; false when it failed, the prompt was cancelled or
    // the rights could not be had.
    virtual bool run_as_administrator(std::string const& command) = 0;
};

// The program's runner: "pkexec /bin/sh -c COMMAND", which asks the desktop
// session's polkit agent for an administrator's password. It waits on the
// calling thread; the polkit agent draws its own prompt, so the main thread
// stays free.
ElevationRunner& pkexec_runner();

// Temporary directory names: a fixed prefix followed by six random
// characters.
inline constexpr std::string_view unpack_directory_prefix = "vostrel-update-unpack-";
inline constexpr std::string_view backup_directory_prefix = "vostrel-update-backup-";

// The name the old bundle gets when it has to be moved aside: the install
// location's file name without its extension, " (previous version)", then
// the extension: "vostrel-desktop" gives "vostrel-desktop (previous
// version)", "Vostrel.app" gives "Vostrel (previous version).app".
std::string previous_version_name(std::filesystem::path const& install_location);

// Unpacks `package` into the existing, empty directory `directory`: the
// first path component of every entry is dropped; directories, regular files
// (with their low nine permission bits and modification times) and links
// are unpacked. Refused, with nothing written outside `directory`: an
// absolute path or a ".." component (checked before the first component is
// dropped), a write through a symbolic link unpacked earlier, a symbolic
// link that leaves `directory` when resolved inside it, a hard link whose
// target leaves it or is a symbolic link, device nodes, FIFOs and sockets.
// On failure `directory` is left as it is; the caller removes it.
Result<void> unpack_package(std::span<std::uint8_t const> package, std::filesystem::path const& directory);

// Installs `package` over `install_location` (an absolute path), asking
// `elevation` only when the user may not write there.
Result<void> install_package(std::span<std::uint8_t const> package, std::filesystem::path const& install_location,
    ElevationRunner& elevation = pkexec_runner());

// The same over the update record's install location.
Result<void> install(UpdateRecord const& record, std::span<std::uint8_t const> package,
    ElevationRunner& elevation = pkexec_runner());

}
