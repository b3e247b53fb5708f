#include "shell/core/restart.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace vostrel::shell {

Result<void> start_again(std::vector<std::string> const& arguments)
{
    std::vector<char*> argv;
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    std::string fallback_name = "vostrel-desktop";
    if (argv.empty())
        argv.push_back(fallback_name.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (int error = posix_spawn_file_actions_init(&actions); error != 0)
        return Error { ErrorKind::Shell, std::strerror(error) };
    // The new instance must not hold this one's sockets and files open
    // (the bus connection, the window system's connection).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = 0;
    int error = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return Error { ErrorKind::Shell, std::strerror(error) };
    return {};
}

}
