#pragma once

// The program module: libNAME.so beside the executable NAME (found through
// the executable's run path), which holds `run` and everything it reaches.
// Only the instance that shows the window loads it.

namespace vostrel {

// The name of the module's one exported function, which calls `run` and
// does not return.
inline constexpr char const* program_module_entry = "vostrel_program_run";

// When an instance of the program already runs in the session, hands it the
// links among the arguments (or asks it to come forward) with the hand-over
// module libvostrel-hand-over.so (GIO), and answers true: this process then
// ends. False when none runs, and when the hand-over module cannot be
// loaded (the first instance's GApplication then still hands over).
bool hand_over_to_running_instance(int argc, char** argv);

// Loads the module `name` and calls its entry with the arguments; it does
// not come back then. When the module cannot be loaded (a half-copied
// install), writes "error while running Vostrel: cannot load the program
// module: " and the loader's reason on standard error and answers 101, the
// status of a fatal start-up error.
int run_program_module(char const* name, int argc, char** argv);

}
