#include "src/main/program_module.h"

#include "config/config.h"

#include <cstdio>
#include <dlfcn.h>
#include <string>

namespace vostrel {

bool hand_over_to_running_instance(int argc, char** argv)
{
    void* module = dlopen("libvostrel-hand-over.so", RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return false;
    auto* hand_over = reinterpret_cast<bool (*)(char const*, int, char**)>(dlsym(module, "vostrel_hand_over"));
    return hand_over && hand_over(std::string(config::app_id).c_str(), argc, argv);
}

int run_program_module(char const* name, int argc, char** argv)
{
    // RTLD_LOCAL: the module's own copies of the libraries it links stay its
    // own. The module stays loaded for the life of the process.
    void* module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    std::string problem;
    if (!module) {
        char const* reason = dlerror();
        problem = reason ? reason : name;
    } else if (auto* entry = reinterpret_cast<void (*)(int, char**)>(dlsym(module, program_module_entry))) {
        entry(argc, argv);
        // The entry ends the process itself.
        return 101;
    } else {
        problem = std::string(name) + " has no " + program_module_entry;
    }
    std::fprintf(stderr, "error while running Vostrel: cannot load the program module: %s\n", problem.c_str());
    return 101;
}

}
