#pragma once

// The bundle: the self-contained directory this program is installed as,
// with the executable at its top and the bundle marker beside it, a file
// named config::bundle_marker_file holding the app id and a line feed. The
// updater replaces only a directory that holds the marker (run from
// /usr/bin or a build directory, a swap would replace that whole
// directory), and installs only a package whose top directory holds it.
//
// Pure functions and reads of one small file; safe from any thread.

#include "base/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vostrel::update {

// The most a marker file may hold; a larger file is no marker.
inline constexpr std::size_t bundle_marker_size_limit = 256;

// What a marker holds: the app id and a line feed ("com.vostrel.desktop\n").
std::string bundle_marker_content();

// Whether `text` is a marker's content: the app id, alone or followed by a
// line feed (or a carriage return and a line feed).
bool is_bundle_marker_content(std::string_view text);

// "(no vostrel-desktop.bundle naming com.vostrel.desktop)": why a directory
// is not a bundle, for the texts below and the unpacker's.
std::string missing_marker_reason();

// Succeeds when the directory `location` holds the marker as a regular file
// (not a symbolic link) naming the app id. Fails (ErrorKind::Config) with
//   "the install location {} is not a Vostrel bundle (no vostrel-desktop.bundle naming com.vostrel.desktop)"
// or, when the marker is there but cannot be read,
//   "the install location {} is not a Vostrel bundle (its vostrel-desktop.bundle cannot be read: {})".
Result<void> check_bundle(std::filesystem::path const& location);

}
