#include "src/lib/navigation_hooks.h"

#include "shell/plugins/opener.h"
#include "src/lib/links.h"
#include "src/lib/navigation.h"

#include <cstdio>

namespace vostrel {

void open_in_browser(shell::AppHandle const& app, std::string_view url)
{
    auto opened = shell::plugins::open_url(app, std::string(url));
    if (opened)
        return;
    // One write for the whole line, so that it is not interleaved with
    // another thread's output.
    std::string line = "could not open " + std::string(url) + ": " + opened.error().message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool on_navigation(shell::AppHandle const& app, URL const& base, std::string_view base_text, URL const& target)
{
    switch (route(target, base)) {
    case RouteDecision::Stay:
        return true;
    case RouteDecision::External:
        open_in_browser(app, target.href());
        return false;
    case RouteDecision::SignIn:
        // Not from inside the hook: the refused load and the sign-in page
        // are two navigations, the second one asked for by a task.
        app.spawn([app, page = pages::sign_in(base_text)] { go_to(app, page); });
        return false;
    }
    return false;
}

shell::NavigationHook navigation_hook(shell::AppHandle app, URL base, std::string base_text)
{
    return [app = std::move(app), base = std::move(base), base_text = std::move(base_text)](URL const& target) {
        return on_navigation(app, base, base_text, target);
    };
}

shell::NewWindowResponse on_new_window(shell::AppHandle const& app, URL const& target)
{
    open_in_browser(app, target.href());
    return shell::NewWindowResponse::Deny;
}

shell::NewWindowHook new_window_hook(shell::AppHandle app)
{
    return [app = std::move(app)](URL const& target, shell::WindowFeatures const&) { return on_new_window(app, target); };
}

}
