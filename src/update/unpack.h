#pragma once

// Unpacking an update package into a fresh directory, failing closed.
//
// An update package is a gzip-compressed tar archive holding exactly one
// top-level directory, the program's bundle, which holds the bundle marker
// (src/update/bundle.h). Its contents land directly in the unpack
// directory: the first path component of every entry is dropped.
//
// Every path beneath the unpack directory is opened and created with
// openat2 and RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS (src/update/
// file_descriptor.h), so the kernel itself refuses any step out of it or
// through a symbolic link, whatever the path. Any error while checking a
// path or a link refuses the entry; so does a path longer than the system
// allows.
//
// Synchronous; blocks the calling thread. Memory stays flat whatever the
// package's size: it is inflated and unpacked as a stream.
//
// Refusals (ErrorKind::Unpack) name the entry and the rule:
//   "refused archive entry \"{path}\": {rule}"
// and damage to the package names where it was found:
//   "the update package is not gzip-compressed (it begins with the bzip2 signature)"
//   "the update package is damaged: the CRC-32 of its contents does not match the gzip trailer"
//   "the update package is damaged after the archive entry \"{path}\": {the tar reader's text}"
//   "the update package is empty: it holds no top-level directory"
//   "the update package's top directory \"{name}\" is not a Vostrel bundle (no vostrel-desktop.bundle naming com.vostrel.desktop)"

#include "base/result.h"
#include "src/update/package_file.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace vostrel::update {

// Unpacks `package` into the existing, empty directory `directory`:
// directories, regular files (sparse ones keep their size; the low nine
// permission bits and modification times are kept, setuid, setgid and
// sticky bits dropped) and links. Directory modes and times are applied at
// the end, deepest directory first. Refused, with nothing written outside
// `directory`: a second top-level directory or anything beside the one,
// an absolute path or a ".." component (checked before the first component
// is dropped), a write through a symbolic link, a symbolic link that leaves
// `directory` when resolved inside it, a hard link whose target leaves it
// or is not a regular file, device nodes, FIFOs and sockets, a package
// whose top directory holds no bundle marker. On failure `directory` is
// left as it is; the caller removes it.
Result<void> unpack_package(PackageFile const& package, std::filesystem::path const& directory);
Result<void> unpack_package(std::span<std::uint8_t const> package, std::filesystem::path const& directory);

}
