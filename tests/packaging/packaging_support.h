#pragma once

// What the packaging tests share: the bundle laid out by the build's install
// step, a picture of a directory tree to compare before and after, and PNG
// sizes. Called from the test's main thread.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace vostrel::packaging_test {

// The build tree under test ($VOSTREL_BUILD_DIR) and the sources.
std::filesystem::path build_dir();
std::filesystem::path source_dir();

// Lays out the bundle with `cmake --install BUILD --prefix DIR/NAME --strip`, NAME
// being the bundle's name ("vostrel-desktop"), and gives that directory;
// nothing when the install step failed (its output in `problem`).
std::optional<std::filesystem::path> install_bundle(std::filesystem::path const& dir, std::string& problem);

// Every entry under a root by its relative path: its kind, its permission
// bits and its contents (files) or target (links). Modification times are
// left out. Entries for which `skip` is true (and all below them) are not
// taken.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(std::filesystem::path const& root,
    std::function<bool(std::filesystem::path const& relative)> const& skip = {});
// The entries added, removed and changed from `before` to `after`, one a
// line; empty when they are the same.
std::string difference(Snapshot const& before, Snapshot const& after);

// A PNG file's width and height, from its header.
std::optional<std::pair<int, int>> png_size(std::filesystem::path const& file);

}
