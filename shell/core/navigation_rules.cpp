#include "shell/backend.h"

namespace vostrel::shell {

bool decide_navigation(NavigationHook const& hook, std::string_view uri)
{
    auto url = URL::parse(uri);
    if (!url)
        return false;
    return hook ? hook(url.value()) : true;
}

void decide_new_window(NewWindowHook const& hook, std::string_view uri, WindowFeatures const& features)
{
    auto url = URL::parse(uri);
    if (!url || !hook)
        return;
    (void)hook(url.value(), features);
}

}
