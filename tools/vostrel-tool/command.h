#pragma once

// Subcommands of vostrel-tool. A subcommand file defines one static
// `Command` registration; main() finds it by name.

#include <span>
#include <string_view>

namespace vostrel::tool {

using CommandFunction = int (*)(std::span<char const* const> arguments);

struct Command {
    std::string_view name;
    std::string_view usage;
    CommandFunction run;
};

// Registers a command for the lifetime of the program. Use at namespace scope:
//     static vostrel::tool::Registration registration { { "url", "url INPUT [BASE] [--query]", run_url } };
class Registration {
public:
    explicit Registration(Command command);
};

}
