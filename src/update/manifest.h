#pragma once

// The update manifest: the JSON object an update endpoint answers with, and
// the rules for reading it. Pure functions; safe from any thread.

#include "base/result.h"
#include "base/url/url.h"
#include "base/version/rfc3339.h"
#include "base/version/semver.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vostrel::update {

// The deepest nesting of arrays and objects a manifest may have: far above
// any real manifest (whose platform entries lie three levels deep), and low
// enough that nothing that walks the JSON value recursively (copying,
// writing it out) can exhaust a thread's stack.
inline constexpr std::size_t manifest_nesting_limit = 64;

// The manifest text decoded as JSON, with the members that were written
// more than once (the JSON value itself keeps only the last of them).
//
// The value is big enough to matter only in its nesting, which
// decode_manifest bounds; its destructor is iterative (nlohmann/json 3.10
// and later). Move it rather than copy it.
struct ManifestDocument {
    nlohmann::json value;
    // Paths of repeated members up to three levels deep, all the manifest's
    // rules look at: {"version"} at the top level, {"platforms",
    // "linux-x86_64"} for a platform key, {"platforms", "linux-x86_64",
    // "url"} inside a platform entry. Deeper repeats are not kept, so that
    // the list stays proportional to the text.
    std::vector<std::vector<std::string>> duplicates;
};

// Decodes a response body as JSON, with nlohmann's streaming (SAX) reader:
// the stack it needs does not grow with the nesting. Fails
// (ErrorKind::Network) with "error decoding response body: " and the JSON
// reader's description, or
//   "... more than 64 nested arrays and objects"
//   "... a NUL byte at offset {}: JSON text holds none" (the reader would
//       take it for the end of the text and ignore what follows)
// Bytes after the value (other than white space) are refused.
Result<ManifestDocument> decode_manifest(std::string_view body);

struct PlatformEntry {
    URL url;
    std::string signature;
};

struct Manifest {
    // From `version`, or from `name`; every leading lower-case "v" removed.
    SemVer version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    // Present when `platforms` is an object; the top-level `url` and
    // `signature` are then ignored.
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    // The flat form's entry: set exactly when `platforms` is absent.
    std::optional<PlatformEntry> flat;
};

// Reads a decoded manifest. Faults are found in this order, the first one
// found being the error (ErrorKind::Manifest):
//   1. member faults: "invalid type: ... expected ..." for a wrong JSON type,
//      "duplicate member `version`" (also for `version` and `name` together),
//      "missing member `version`", the version parser's description, an
//      invalid `url`, a platform entry's missing `url` or `signature`;
//   2. "invalid value for `pub_date`: {}" with the date parser's description;
//   3. "the `url` field was not set on the updater response";
//   4. "the `signature` field was not set on the updater response".
Result<Manifest> read_manifest(ManifestDocument const& document);

}
