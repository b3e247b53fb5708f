#pragma once

// Download of the update package, and the whole road from the update record
// to the installed program: download, verify, install.
//
// Threads: both functions block the calling thread (a worker of the
// asynchronous runtime, never the main thread) until they are done; the
// package lives only in memory, from the download until the installation
// ends. No progress is reported.

#include "base/result.h"
#include "src/update/install.h"

#include <cstdint>
#include <vector>

namespace vostrel::update {

struct UpdateRecord;

// GETs the record's download URL with the updater's User-Agent, its extra
// headers and "Accept: application/octet-stream" unless those carry an
// `Accept` header, through a client with the check's settings (no timeout
// unless the record sets one; the URL's scheme is not checked). The whole
// body is read into memory, without a length limit.
//
// Errors (ErrorKind::Download):
//   the HTTP client's text, for a transport failure or a failure while the
//   body is read;
//   "`Download request failed with status: 404 Not Found`" for a status
//   outside 200 to 299: the code, its reason phrase, and backquotes around
//   the whole, which is how this error is shown.
Result<std::vector<std::uint8_t>> download(UpdateRecord const& record);

// Downloads, then verifies (src/update/verify.h), then installs
// (src/update/install.h) over the record's install location; the first
// failure ends it with that failure's error.
Result<void> download_and_install(UpdateRecord const& record, ElevationRunner& elevation = pkexec_runner());

}
