// The process entry. It answers what needs neither a display nor a running
// instance (src/lib/command_line.h), hands the launch links to a running
// instance when there is one (GIO alone), and otherwise loads the program
// module, whose `run` does everything else. So `--version` loads the C++
// runtime alone, and a second launch GLib and GIO besides, and nothing of
// the window system, the updater or the URL parser.
#include "src/lib/command_line.h"
#include "src/main/program_module.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (vostrel::asks_for_version(argc, argv)) {
        std::puts(vostrel::version_line().c_str());
        return 0;
    }
    if (vostrel::hand_over_to_running_instance(argc, argv))
        return 0;
    return vostrel::run_program_module(VOSTREL_PROGRAM_MODULE, argc, argv);
}
