#pragma once

// Starting the program again, for a restart: the executable at the path the
// program was started from, with the arguments it was started with, less
// the links of the first launch.
//
// Not /proc/self/exe at restart time: after an update has replaced the
// bundle, that names the old, removed file, and would start the old version
// again.

#include "base/result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vostrel::shell {

// Notes where the program was started from: the path of the running
// executable (/proc/self/exe, read while it still names the file this
// process runs), or, when that cannot be read, `argument0` made absolute
// against the current directory. Once per process: later calls do nothing.
// The shell's Builder calls it first, before anything can change the
// current directory or replace the file. Thread-safe.
void note_start_path(char const* argument0);
// The path noted; empty when none was.
std::filesystem::path start_path();

// The arguments for the new instance: `arguments` without every argument
// after the first that is a URL of one of `schemes` (lower-case names, as
// the deep-link receiver holds them). Those links were handled by this
// instance; handed over again, a used sign-in ticket would reach the
// hand-off page a second time.
std::vector<std::string> relaunch_arguments(std::vector<std::string> const& arguments, std::vector<std::string> const& schemes);

// Starts `executable` with `arguments` (the first one becomes the new
// process's argv[0]) and returns without waiting for it. It inherits the
// standard streams and the environment, and no other file descriptor. An
// empty `executable` is looked up as the first argument on the executable
// search path. Fails with the operating system's text when the process
// cannot start.
Result<void> start_again(std::filesystem::path const& executable, std::vector<std::string> const& arguments);

}
