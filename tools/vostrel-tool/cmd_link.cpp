// vostrel-tool link URL [--base TEXT]
//
// Prints what the link routing does with the deep link URL once the main
// window exists, for the base URL text TEXT (default: the default
// application origin), taken as the program takes its configured text:
// "go_to ADDRESS" or "show_window". A URL or base text that is not a URL
// prints the parser's failure text on standard error and exits 1.

#include "tools/vostrel-tool/command.h"

#include "base/url/url.h"
#include "config/config.h"
#include "src/lib/link_rules.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

int usage_error()
{
    std::fputs("usage: vostrel-tool link URL [--base TEXT]\n", stderr);
    return 2;
}

int run_link(std::span<char const* const> arguments)
{
    std::optional<std::string_view> link_text;
    std::string_view base_text = vostrel::config::default_app_origin;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == "--base") {
            if (i + 1 == arguments.size())
                return usage_error();
            base_text = arguments[++i];
        } else if (!link_text) {
            link_text = argument;
        } else {
            return usage_error();
        }
    }
    if (!link_text)
        return usage_error();

    // The program refuses to start with a base URL text that is not a URL.
    if (auto base = vostrel::URL::parse(base_text); !base) {
        std::fprintf(stderr, "%s\n", base.error().message.c_str());
        return 1;
    }
    auto link = vostrel::URL::parse(*link_text);
    if (!link) {
        std::fprintf(stderr, "%s\n", link.error().message.c_str());
        return 1;
    }
    auto action = vostrel::link_action(*link, base_text);
    if (action.kind == vostrel::LinkAction::Kind::GoTo)
        std::printf("go_to %s\n", action.address.c_str());
    else
        std::puts("show_window");
    return 0;
}

vostrel::tool::Registration registration { { "link", "link URL [--base TEXT]", run_link } };

}
