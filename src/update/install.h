#pragma once

// Installation of a verified update package over the installed program.
//
// The package is a gzip-compressed tar archive holding the program's bundle
// as its one top-level directory. Where the user may replace the bundle,
// installation unpacks it into a temporary directory beside the install
// location (on the same mount, so that moving is a rename), swaps it in
// with one atomic rename (renameat2 with RENAME_EXCHANGE), and falls back to
// a move with a backup. The replaced bundle is then removed, or, for the
// update task, kept beside the new one under its previous-version name
// until the new version has started (src/update/first_start.h). When the
// old bundle can be neither kept nor put back, it is moved aside and the
// error says where it lies.
//
// Where the user may not (a root-owned /opt/vostrel-desktop), nothing the
// user's side prepares is used as root: an ElevationRunner (pkexec) starts
// the update helper of the bundle being replaced, with the package file, the
// signature and the announced version as plain arguments, and the helper
// copies, verifies, unpacks and swaps by itself (src/update/administrator.h).
// The user's side hands over copies of the package and the signature in a
// directory of its own and touches nothing at the install location
// afterwards.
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
// ErrorKind::Elevation for
//   "installing in {location} needs administrator rights, and pkexec is not
//       installed"   nothing was moved
// ErrorKind::Install for everything else:
//   the operating system's error text (metadata, temporary directories,
//       permissions, renames)
//   "the install location {} is not a Vostrel bundle (...)"
//   "temp directory is not on the same mount point as the app"
//   "Failed to move the new app into place"   the administrator's prompt was
//       cancelled or refused; the old bundle is in place
//   the update helper's own text when it ran and failed (the old bundle is
//       in place)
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
#include <vector>

namespace vostrel::update {

struct UpdateRecord;

// What became of a program run with administrator rights.
struct ElevationOutcome {
    enum class Status {
        // It ran and exited with status 0.
        Succeeded,
        // It ran and failed; `message` holds the last line it wrote on
        // standard error.
        Failed,
        // The prompt was cancelled or the rights refused; it did not run.
        Cancelled,
        // No way to ask for the rights exists here (no pkexec).
        Unavailable,
    };
    Status status { Status::Cancelled };
    std::string message;
};

// Runs one program of ours with administrator rights, with plain arguments
// (never a shell's command line).
class ElevationRunner {
public:
    virtual ~ElevationRunner() = default;

    // Runs `program` with `arguments` (after the program's name) as the
    // administrator, after whatever prompt that takes, and waits for it.
    virtual ElevationOutcome run_as_administrator(std::filesystem::path const& program, std::vector<std::string> const& arguments) = 0;
};

// The program's runner: "pkexec PROGRAM ARGUMENTS...", which asks the
// desktop session's polkit agent for an administrator's password (the
// polkit action com.vostrel.desktop.update names the update helper of
// /opt/vostrel-desktop). It waits on the calling thread; the polkit agent
// draws its own prompt, so the main thread stays free. pkexec is looked for
// at `pkexec` only, never on the search path.
class PkexecRunner final : public ElevationRunner {
public:
    explicit PkexecRunner(std::filesystem::path pkexec = "/usr/bin/pkexec")
        : m_pkexec(std::move(pkexec))
    {
    }
    ElevationOutcome run_as_administrator(std::filesystem::path const& program, std::vector<std::string> const& arguments) override;

private:
    std::filesystem::path m_pkexec;
};

ElevationRunner& pkexec_runner();

// What the update helper needs to verify the package by itself: the
// signature (Base64 of the minisign file, as the manifest carries it) and
// the version the update endpoint announced.
struct AdministratorInputs {
    std::string signature;
    std::string version;
    // Whether the replaced bundle stays beside the new one under its
    // previous-version name, until the new version has started
    // (src/update/first_start.h); else it is removed at once. The update
    // helper always keeps it.
    bool keep_previous { false };
};

// ErrorKind::Install with `message`, and the same for a system call that
// failed on `path`: "{what} {path}: {the operating system's text}". For the
// installation's own steps and the administrator's helper.
Error install_error(std::string message);
Error os_install_error(std::string const& what, std::filesystem::path const& path, int error);
// Writes all of `bytes` to `fd` (the file at `target`), through short
// writes and interruptions.
Result<void> write_all(int fd, std::span<std::uint8_t const> bytes, std::filesystem::path const& target);

// Temporary directory names: a fixed prefix followed by six random
// characters.
inline constexpr std::string_view unpack_directory_prefix = "vostrel-update-unpack-";
inline constexpr std::string_view backup_directory_prefix = "vostrel-update-backup-";
// The directory of the copies handed to the update helper.
inline constexpr std::string_view request_directory_prefix = "vostrel-update-request-";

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

// Installs `package` over `install_location` (an absolute path that holds
// the bundle marker, src/update/bundle.h; else it fails with "the install
// location {} is not a Vostrel bundle (...)" before anything is written),
// asking `elevation` to run the bundle's update helper with `inputs` only
// when the user may not replace the bundle. The package is read as a stream
// (src/update/unpack.h), from the file or from memory.
Result<void> install_package(PackageFile const& package, std::filesystem::path const& install_location,
    ElevationRunner& elevation = pkexec_runner(), AdministratorInputs const& inputs = {});
Result<void> install_package(std::span<std::uint8_t const> package, std::filesystem::path const& install_location,
    ElevationRunner& elevation = pkexec_runner(), AdministratorInputs const& inputs = {});

// The same over the update record's install location, with its signature
// and version for the update helper.
Result<void> install(UpdateRecord const& record, PackageFile const& package, ElevationRunner& elevation = pkexec_runner());
Result<void> install(UpdateRecord const& record, std::span<std::uint8_t const> package,
    ElevationRunner& elevation = pkexec_runner());

}
