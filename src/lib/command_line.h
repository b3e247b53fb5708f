#pragma once

// What the process entry answers itself, before the shell starts: no
// display, no session bus and no running instance are needed for it.
//
//   vostrel-desktop --version   prints "Vostrel 0.1.0" (the display name, a
//                               space, the version) and exits with 0

#include <string>

namespace vostrel {

// True when one of the arguments after the first, before a "--", is
// "--version".
bool asks_for_version(int argc, char const* const* argv);

// "Vostrel 0.1.0".
std::string version_line();

}
