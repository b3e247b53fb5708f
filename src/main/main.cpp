// The process entry. It answers what needs neither a display nor a running
// instance (src/lib/command_line.h), hands the launch links to a running
// instance when there is one (GIO alone), and otherwise loads the program
// module, whose `run` does everything else. So a second launch and
// `--version` load GLib, GIO and the C++ runtime, and nothing of the
// window system, the updater or the URL parser.
#include "config/config.h"
#include "shell/gtk_loader/single_instance.h"
#include "src/lib/command_line.h"
#include "src/main/program_module.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (vostrel::asks_for_version(argc, argv)) {
        std::puts(vostrel::version_line().c_str());
        return 0;
    }
    if (vostrel::shell::single_instance::hand_over(std::string(vostrel::config::app_id), argc, argv))
        return 0;
    return vostrel::run_program_module(VOSTREL_PROGRAM_MODULE, argc, argv);
}
