// The process entry. It answers what needs neither a display nor a running
// instance (src/lib/command_line.h), hands the launch links to a running
// instance when there is one (GIO alone), and otherwise loads the program
// module, whose `run` does everything else. So `--version` loads the C++
// runtime alone, and a second launch GLib and GIO besides, and nothing of
// the window system, the updater or the URL parser.
#include "src/lib/command_line.h"
#include "src/main/program_module.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (vostrel::asks_for_version(argc, argv)) {
        std::puts(vostrel::version_line().c_str());
        return 0;
    }
    auto command_line = vostrel::parse_command_line(argc, argv);
    std::fputs(command_line.output.c_str(), stdout);
    std::fputs(command_line.errors.c_str(), stderr);
    if (command_line.exit_status)
        return *command_line.exit_status;
    std::vector<char*> arguments;
    for (auto& argument : command_line.arguments)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    int count = static_cast<int>(arguments.size() - 1);
    if (vostrel::hand_over_to_running_instance(count, arguments.data()))
        return 0;
    return vostrel::run_program_module(VOSTREL_PROGRAM_MODULE, count, arguments.data());
}
