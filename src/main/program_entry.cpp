// The program module's one exported symbol (src/main/program_module.h): the
// process entry of the first instance calls it once the command line has
// been read and no running instance took the links.
#include "src/lib/launch_links.h"
#include "src/lib/run.h"
#include "src/main/program_module.h"

#include <cstdio>
#include <vector>

extern "C" __attribute__((visibility("default"))) void vostrel_program_run(int argc, char** argv)
{
    auto launch = vostrel::readable_launch_arguments(argc, argv);
    std::fputs(launch.errors.c_str(), stderr);
    // `run` does not return, and a restart starts the program again with
    // these arguments: they live as long as the process.
    static std::vector<char*> arguments;
    for (auto& argument : launch.arguments)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    vostrel::run(static_cast<int>(arguments.size() - 1), arguments.data());
}
