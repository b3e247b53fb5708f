#include "src/lib/command_line.h"

#include "config/config.h"

#include <string_view>

namespace vostrel {

bool asks_for_version(int argc, char const* const* argv)
{
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--")
            return false;
        if (argument == "--version")
            return true;
    }
    return false;
}

std::string version_line()
{
    return std::string(config::display_name) + " " + std::string(config::version);
}

}
