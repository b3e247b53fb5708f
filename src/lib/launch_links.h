#pragma once

// The first instance's second look at its launch links. The process entry
// checks only their shape (src/lib/command_line.h), since it loads no
// library; the instance that opens the window reads each link with the URL
// parser before the shell sees it, so that a link the parser cannot read is
// said and dropped there too:
//
//   vostrel-desktop 'http://exa mple/'   "ignoring http://exa mple/: not a URL"
//
// Pure: nothing here prints.

#include <string>
#include <vector>

namespace vostrel {

struct LaunchArguments {
    // The arguments as the entry passed them on, without the links the URL
    // parser does not read.
    std::vector<std::string> arguments;
    // "ignoring LINK: not a URL" for each of those, each ending in a line
    // break.
    std::string errors;
};

// `argv` is what parse_command_line passed on: the program's name, the
// options the shell reads ("--display" with its value, or
// "--display=DISPLAY"), then the links.
LaunchArguments readable_launch_arguments(int argc, char const* const* argv);

}
