#pragma once

// Download of the update package, and the whole road from the update record
// to the installed program: download, verify, install.
//
// Threads: these functions block the calling thread (a worker of the
// asynchronous runtime, never the main thread) until they are done. No
// progress is reported.
//
// The package never lives in memory: its body is written, as it arrives,
// to an unlinked temporary file in the base directory on the install
// location's file system (src/update/install.h, base_directory_for), and
// its BLAKE2b-512 digest is computed on the way. The file has no name, so
// it is gone when the download, verification and installation end, however
// they end. The body may hold at most the record's package size limit
// (TransferSettings::package_size_limit, 1 GiB): a server that never stops
// sending fills neither memory nor the disk.

#include "base/result.h"
#include "src/update/install.h"
#include "src/update/package_file.h"

#include <filesystem>

namespace vostrel::update {

struct UpdateRecord;

// GETs the record's download URL with the updater's User-Agent, its extra
// headers and "Accept: application/octet-stream" unless those carry an
// `Accept` header, through a client with the check's settings (no timeout
// unless the record sets one, the stall limit; the URL's scheme is not
// checked), into an unlinked temporary file in `directory`.
//
// Errors (ErrorKind::Download):
//   the HTTP client's text, for a transport failure, a stall or a failure
//   while the body is read;
//   "`Download request failed with status: 404 Not Found`" for a status
//   outside 200 to 299: the code, its reason phrase, and backquotes around
//   the whole, which is how this error is shown;
//   "the update package is larger than 1 GiB" (the limit, from its
//   Content-Length or as the body passes it);
//   "could not create a temporary file in {}: {}", "could not write the
//   update package: {}" (a full disk among others).
Result<PackageFile> download_to(UpdateRecord const& record, std::filesystem::path const& directory);

// The same into the base directory of the record's install location.
Result<PackageFile> download(UpdateRecord const& record);

// Downloads, then verifies (src/update/verify.h), then installs
// (src/update/install.h) over the record's install location; the first
// failure ends it with that failure's error. This is the operation the
// update task calls.
Result<void> download_and_install(UpdateRecord const& record, ElevationRunner& elevation = pkexec_runner());

// "1 GiB", "64 MiB", "1500 bytes": a size limit as the texts name it.
std::string describe_size(std::uint64_t bytes);

}
