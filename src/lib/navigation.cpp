#include "src/lib/navigation.h"

#include "base/url/form_urlencoded.h"
#include "config/config.h"
#include "shell/assets.h"

#include <algorithm>
#include <array>

namespace vostrel {

std::string_view route_decision_name(RouteDecision decision)
{
    switch (decision) {
    case RouteDecision::Stay:
        return "Stay";
    case RouteDecision::External:
        return "External";
    case RouteDecision::SignIn:
        return "SignIn";
    }
    return "External";
}

namespace {

bool asks_for_the_browser(URL const& target)
{
    auto query = target.query();
    if (!query)
        return false;
    auto pairs = parse_form_urlencoded(*query);
    return std::any_of(pairs.begin(), pairs.end(), [](QueryPair const& pair) { return pair.name == open_in_browser_key; });
}

}

RouteDecision route(URL const& target, URL const& base)
{
    // 1. The scheme.
    auto scheme = target.scheme();
    if (scheme != "http" && scheme != "https") {
        constexpr std::array<std::string_view, 3> frame_local { "about", "data", "blob" };
        if (scheme == shell::asset_scheme || std::find(frame_local.begin(), frame_local.end(), scheme) != frame_local.end())
            return RouteDecision::Stay;
        return RouteDecision::External;
    }

    // 2. The host, exactly as the parser normalised it ("" without one).
    auto host = target.hostname();
    auto base_host = base.hostname();
    // 2.1
    if (host == shell::asset_host)
        return RouteDecision::Stay;
    // 2.2 Host and effective port, not the scheme: an http URL with the
    // port 443 is on the same footing as the https base.
    if (host == base_host && target.effective_port() == base.effective_port())
        return asks_for_the_browser(target) ? RouteDecision::External : RouteDecision::Stay;
    // 2.3 to 2.5 The sign-in provider, by host alone.
    if (host == std::string(sign_in_provider_prefix) + base_host || host == std::string(accounts_prefix) + base_host)
        return RouteDecision::Stay;
    if (host.size() >= development_suffix.size() && std::string_view(host).ends_with(development_suffix))
        return RouteDecision::Stay;
    // 2.6 The bare product origin, which a build for another origin still
    // meets in links and bookmarks: its sign-in is the base's.
    if (host == config::default_app_host && target.pathname() == "/")
        return RouteDecision::SignIn;
    // 2.7
    return RouteDecision::External;
}

}
