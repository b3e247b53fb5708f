#pragma once

// One instance per session: a launch while the program runs hands its links
// to the running instance over the D-Bus session bus, with GIO alone (no
// display, no GTK). Main thread, before anything else of the window system
// is started.

#include <string>

namespace vostrel::shell::single_instance {

// When an instance of the application `identifier` already runs in the
// session, hands it the links among the arguments (or asks it to come
// forward without any) and answers true: this process then ends. False when
// none runs, without a session bus, or when the arguments hold an option,
// which the ordinary start-up reads.
bool hand_over(std::string const& identifier, int argc, char** argv);

}
