#include "tools/vostrel-tool/command.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace vostrel::tool {

static std::vector<Command>& commands()
{
    static std::vector<Command> table;
    return table;
}

Registration::Registration(Command command)
{
    commands().push_back(command);
}

}

static void print_usage(std::FILE* stream)
{
    auto table = vostrel::tool::commands();
    std::sort(table.begin(), table.end(), [](auto const& a, auto const& b) { return a.name < b.name; });
    std::fputs("usage: vostrel-tool COMMAND [ARGUMENTS]\n\ncommands:\n", stream);
    for (auto const& command : table)
        std::fprintf(stream, "  vostrel-tool %.*s\n", static_cast<int>(command.usage.size()), command.usage.data());
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    std::string_view name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_usage(stdout);
        return 0;
    }
    for (auto const& command : vostrel::tool::commands()) {
        if (command.name == name)
            return command.run(std::span<char const* const>(argv + 2, static_cast<std::size_t>(argc - 2)));
    }
    std::fprintf(stderr, "vostrel-tool: unknown command '%s'\n", argv[1]);
    print_usage(stderr);
    return 2;
}
