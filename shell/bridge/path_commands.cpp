// Commands of the module "path": the path utilities (shell/bridge/paths.h)
// and the user's well-known directories.

#include "shell/bridge/commands.h"
#include "shell/bridge/paths.h"
#include "shell/core/app_core.h"

#include <array>
#include <unistd.h>

namespace vostrel::shell::bridge {

namespace {

using Json = nlohmann::json;

Answer basename(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(path, args.string("path"));
    VOSTREL_BRIDGE_TRY(extension, args.optional_string("ext"));
    return Json(paths::basename(path, extension.value_or("")));
}

Answer dirname(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(path, args.string("path"));
    return Json(paths::dirname(path));
}

Answer extname(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(path, args.string("path"));
    return Json(paths::extname(path));
}

Answer is_absolute(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(path, args.string("path"));
    return Json(paths::is_absolute(path));
}

Answer join(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(parts, args.strings("paths"));
    return Json(paths::join(parts));
}

Answer normalize(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(path, args.string("path"));
    return Json(paths::normalize(path));
}

Answer resolve(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(parts, args.strings("paths"));
    std::string base = "/";
    if (auto* directory = getcwd(nullptr, 0)) {
        base = directory;
        free(directory);
    }
    return Json(paths::resolve(parts, base));
}

// A well-known directory by name: the platform's own ("home", "config",
// "documents", ...; see Backend::user_directory) and the application's,
// which are the identifier's directory inside the platform's config, data
// and cache directories ("app_config", "app_data", "app_local_data",
// "app_cache", and "app_log" inside the application's data directory).
Answer resolve_directory(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(name, args.string("directory"));
    VOSTREL_BRIDGE_TRY(relative, args.optional_string("path"));
    auto* backend = call.core.backend();
    auto platform = [&](std::string_view which) { return backend ? backend->user_directory(which) : std::nullopt; };
    auto const& identifier = call.core.context().config.identifier;
    std::optional<std::string> directory;
    if (name == "app_config")
        directory = platform("config");
    else if (name == "app_data" || name == "app_local_data" || name == "app_log")
        directory = platform("data");
    else if (name == "app_cache")
        directory = platform("cache");
    else if (name == "local_data")
        directory = platform("data");
    else if (name == "audio")
        directory = platform("music");
    else if (name == "resource")
        directory = platform("executable");
    else
        directory = platform(name);
    if (directory && name.starts_with("app_"))
        *directory += "/" + identifier + (name == "app_log" ? "/logs" : "");
    if (!directory)
        return command_error("no " + name + " directory is known on this system");
    if (!relative || relative->empty())
        return Json(paths::normalize(*directory));
    if (paths::is_absolute(*relative))
        return args.invalid("`path` must be relative to the directory");
    std::array<std::string, 2> parts { *directory, *relative };
    return Json(paths::join(parts));
}

constexpr std::array handlers {
    CommandHandler { "basename", answer_now<basename> },
    CommandHandler { "dirname", answer_now<dirname> },
    CommandHandler { "extname", answer_now<extname> },
    CommandHandler { "is_absolute", answer_now<is_absolute> },
    CommandHandler { "join", answer_now<join> },
    CommandHandler { "normalize", answer_now<normalize> },
    CommandHandler { "resolve", answer_now<resolve> },
    CommandHandler { "resolve_directory", answer_now<resolve_directory> },
};

}

std::span<CommandHandler const> path_handlers()
{
    return handlers;
}

}
