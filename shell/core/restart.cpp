#include "shell/core/restart.h"

#include "base/url/url.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace vostrel::shell {

namespace {

std::once_flag s_noted;
std::filesystem::path s_start_path;

std::filesystem::path find_start_path(char const* argument0)
{
    std::error_code error;
    auto running = std::filesystem::read_symlink("/proc/self/exe", error);
    // The kernel marks a file that was removed while it ran; that path
    // names nothing to start.
    if (!error && running.is_absolute() && !running.string().ends_with(" (deleted)"))
        return running;
    std::string_view given = argument0 ? argument0 : "";
    // A bare name was found on the search path: left empty, the restart
    // looks it up the same way.
    if (given.find('/') == std::string_view::npos)
        return {};
    auto absolute = std::filesystem::absolute(std::filesystem::path(given), error);
    return error ? std::filesystem::path {} : absolute.lexically_normal();
}

}

void note_start_path(char const* argument0)
{
    std::call_once(s_noted, [argument0] { s_start_path = find_start_path(argument0); });
}

std::filesystem::path start_path()
{
    // call_once orders the write before every read that comes after it.
    note_start_path(nullptr);
    return s_start_path;
}

std::vector<std::string> relaunch_arguments(std::vector<std::string> const& arguments, std::vector<std::string> const& schemes)
{
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            auto url = URL::parse(arguments[i]);
            if (url && std::find(schemes.begin(), schemes.end(), url->scheme()) != schemes.end())
                continue;
        }
        kept.push_back(arguments[i]);
    }
    return kept;
}

Result<void> start_again(std::filesystem::path const& executable, std::vector<std::string> const& arguments)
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
    int error = executable.empty() ? posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ)
                                   : posix_spawn(&child, executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return Error { ErrorKind::Shell, std::strerror(error) };
    return {};
}

}
