#pragma once

// Removal of a directory tree that may have been shaped by a stranger (an
// unpacked archive) or be deep: the installation's temporary directories.

#include "base/result.h"

#include <filesystem>

namespace vostrel::update {

// Removes `path` and, when it is a directory (not a symbolic link to one),
// everything beneath it. A symbolic link, at `path` or inside, is removed
// as a name: nothing it points to is touched. Directories the owner may not
// read, write or search are given those permissions first.
//
// Iterative: whatever the depth it holds at most four descriptors, and
// memory for the names of the directories from `path` down to where it is
// and the entries they still have to remove. It goes back up through ".."
// and checks that it arrives where it came from; if anything moved the
// tree meanwhile, it stops.
//
// A missing `path` is no failure. Otherwise every entry that can be removed
// is, and the first failure is reported (ErrorKind::Install):
//   "could not remove {path}: {os error}"
// where {path} is shortened for deep entries ("{top}/…/{parent}/{name}").
Result<void> remove_tree(std::filesystem::path const& path);

}
