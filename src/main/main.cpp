// The process entry: everything happens in `run`, except what needs neither
// a display nor a running instance (src/lib/command_line.h).
#include "src/lib/command_line.h"
#include "src/lib/run.h"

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
    vostrel::run(static_cast<int>(arguments.size() - 1), arguments.data());
}
