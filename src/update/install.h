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
// Temporary directories are removed on every road (src/update/
// remove_tree.h); after a failure, one that could not be removed is named in
// the error's text; after a success it does not turn it into a failure.
//
// Synchronous: blocks the calling thread, also while the administrator's
// password prompt is open. Not for the main thread. One installation at a
// time per install location.
//
// Errors: ErrorKind::Unpack for the package (src/update/unpack.h: damage,
// and the refusal of an entry or of a package that is not a bundle);
// ErrorKind::Install for everything else:
//   the operating system's error text (metadata, temporary directories,
//       permissions, renames)
//   "the install location {} is not a Vostrel bundle (...)"
//   "temp directory is not on the same mount point as the app"
//   "Failed to move the new app into place"   administrator step failed or
//       was cancelled; the old bundle is back in place
//   "failed to install the update and to restore the previous app, which was
//       left at {}"   the old bundle is at the path {}

#include "base/result.h"
#include "src/update/package_file.h"
#include "src/update/unpack.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace vostrel::update {

struct UpdateRecord;

// Runs one shell command with administrator rights. The installation's
// command runs only system tools (/bin/sh, /bin/chown, /bin/mv, /bin/rm) and
// quotes every path for the shell.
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

// Where the installation's temporary directories (and the download's
// temporary file) go: the first of the system's temporary directory, the
// install location's parent and /var/tmp that lies on the install
// location's mount (so that moving in is a rename) and may be written to
// (a tmpfs /tmp and a root-owned /opt leave /var/tmp). Fails
// (ErrorKind::Install) with "temp directory is not on the same mount point
// as the app" when none lies on that mount, or with "could not create a
// temporary directory in {}: {os error}" (the first candidate on the
// mount) when none of those on it may be written to.
Result<std::filesystem::path> base_directory_for(std::filesystem::path const& install_location);

// The administrator step's command, for the install location, the unpack
// directory and the backup directory (absolute paths; each is quoted for
// the shell). It gives the new tree the owner and group of the bundle it
// replaces (chown -R --reference), moves the old bundle into the backup
// directory as "current_app" and the new one into place, puts the old one
// back if that fails, and removes what is left of the new tree on failure
// and the backup on success. Only /bin/chown, /bin/mv and /bin/rm run.
std::string administrator_command(std::filesystem::path const& install_location, std::filesystem::path const& unpack,
    std::filesystem::path const& backup);

// Installs `package` over `install_location` (an absolute path that holds
// the bundle marker, src/update/bundle.h; else it fails with "the install
// location {} is not a Vostrel bundle (...)" before anything is written),
// asking `elevation` only when the user may not write there. The package is
// read as a stream (src/update/unpack.h), from the file or from memory.
Result<void> install_package(PackageFile const& package, std::filesystem::path const& install_location,
    ElevationRunner& elevation = pkexec_runner());
Result<void> install_package(std::span<std::uint8_t const> package, std::filesystem::path const& install_location,
    ElevationRunner& elevation = pkexec_runner());

// The same over the update record's install location.
Result<void> install(UpdateRecord const& record, PackageFile const& package, ElevationRunner& elevation = pkexec_runner());
Result<void> install(UpdateRecord const& record, std::span<std::uint8_t const> package,
    ElevationRunner& elevation = pkexec_runner());

}
