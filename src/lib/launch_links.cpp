#include "src/lib/launch_links.h"

#include "base/url/url.h"

#include <string_view>

namespace vostrel {

LaunchArguments readable_launch_arguments(int argc, char const* const* argv)
{
    LaunchArguments result;
    for (int i = 0; i < argc && argv && argv[i]; ++i) {
        std::string_view argument = argv[i];
        if (i == 0 || argument.starts_with("--display=")) {
            result.arguments.emplace_back(argument);
            continue;
        }
        if (argument == "--display") {
            result.arguments.emplace_back(argument);
            if (i + 1 < argc && argv[i + 1])
                result.arguments.emplace_back(argv[++i]);
            continue;
        }
        if (!URL::parse(argument)) {
            result.errors += "ignoring " + std::string(argument) + ": not a URL\n";
            continue;
        }
        result.arguments.emplace_back(argument);
    }
    return result;
}

}
