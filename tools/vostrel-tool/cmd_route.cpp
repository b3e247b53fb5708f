// vostrel-tool route TARGET [--base URL]
// vostrel-tool route --asset-origin
//
// Prints the navigation policy's decision for TARGET, an absolute URL, as
// the main window's navigation hook would make it against the base URL
// (default: the default application origin): "Stay", "External" or
// "SignIn". With --asset-origin it prints the local asset origin (scheme,
// "://", host). A target or base that is not a URL prints the parser's
// failure text on standard error and exits 1.

#include "tools/vostrel-tool/command.h"

#include "base/url/url.h"
#include "config/config.h"
#include "shell/assets.h"
#include "src/lib/navigation.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

constexpr char const* usage = "usage: vostrel-tool route TARGET [--base URL]\n       vostrel-tool route --asset-origin\n";

int usage_error()
{
    std::fputs(usage, stderr);
    return 2;
}

int run_route(std::span<char const* const> arguments)
{
    std::optional<std::string_view> target;
    std::string_view base_text = vostrel::config::default_app_origin;
    bool asset_origin = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == "--asset-origin") {
            asset_origin = true;
        } else if (argument == "--base") {
            if (i + 1 == arguments.size())
                return usage_error();
            base_text = arguments[++i];
        } else if (!target) {
            target = argument;
        } else {
            return usage_error();
        }
    }
    if (asset_origin) {
        if (target || arguments.size() != 1)
            return usage_error();
        std::printf("%.*s://%.*s\n", static_cast<int>(vostrel::shell::asset_scheme.size()), vostrel::shell::asset_scheme.data(),
            static_cast<int>(vostrel::shell::asset_host.size()), vostrel::shell::asset_host.data());
        return 0;
    }
    if (!target)
        return usage_error();

    auto base = vostrel::URL::parse(base_text);
    if (!base) {
        std::fprintf(stderr, "%s\n", base.error().message.c_str());
        return 1;
    }
    auto url = vostrel::URL::parse(*target);
    if (!url) {
        std::fprintf(stderr, "%s\n", url.error().message.c_str());
        return 1;
    }
    auto decision = vostrel::route_decision_name(vostrel::route(*url, *base));
    std::printf("%.*s\n", static_cast<int>(decision.size()), decision.data());
    return 0;
}

vostrel::tool::Registration registration { { "route", "route TARGET [--base URL] | route --asset-origin", run_route } };

}
