#pragma once

// What the process entry answers itself, before the shell starts: no
// display, no session bus and no running instance are needed for it.
//
//   vostrel-desktop --version   prints "Vostrel 0.1.0" (the display name, a
//                               space, the version) and exits with 0
//   vostrel-desktop --help      prints the usage on standard output and
//                               exits with 0 (also -h)
//   vostrel-desktop --bogus     prints "Unknown option --bogus" and the
//                               usage on standard error and exits with 2,
//                               without a window
//
// Everything else goes on to the shell: `--display=DISPLAY` (or
// `--display DISPLAY`), which GTK reads, and the `vostrel-desktop:` links.
// A link argument that is not a URL is dropped with the line
// "ignoring ARGUMENT: not a URL" on standard error; the program starts as
// without it. After "--" every argument is a link argument.
//
// Pure functions: nothing here prints or ends the process.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel {

// True when one of the arguments after the first, before a "--", is
// "--version".
bool asks_for_version(int argc, char const* const* argv);

// "Vostrel 0.1.0".
std::string version_line();

// The usage text, ending in a line break.
std::string usage_text();

// Whether `argument` has the shape of a link the program takes: an
// absolute URL (a scheme, ":", then no space or control character), with
// every "%" starting an escape of two hexadecimal digits
// ("vostrel-desktop://%%%" is none, nor is a relative path). The entry
// checks no more, so that it needs no library; the first instance reads
// each link with the URL parser too (src/lib/launch_links.h).
bool is_link_argument(std::string_view argument);

struct CommandLine {
    // Set when the process ends at once with this status, after printing
    // `output` on standard output and `errors` on standard error.
    std::optional<int> exit_status;
    std::string output;
    // Lines for standard error, each ending in a line break; with no exit
    // status, the program starts all the same.
    std::string errors;
    // The arguments the shell gets: the program's name, the options it
    // reads and the links, in their order.
    std::vector<std::string> arguments;
};

CommandLine parse_command_line(int argc, char const* const* argv);

}
