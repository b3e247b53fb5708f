#pragma once

// Starting the program again, for a restart: the running executable
// (/proc/self/exe, so a replaced file on disk is the one that starts) with
// the arguments this process was started with.

#include "base/result.h"

#include <string>
#include <vector>

namespace vostrel::shell {

// Starts the new process and returns without waiting for it. It inherits the
// standard streams and the environment, and no other file descriptor.
// Fails with the operating system's text when the process cannot start.
Result<void> start_again(std::vector<std::string> const& arguments);

}
