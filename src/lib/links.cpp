#include "src/lib/links.h"

#include "config/config.h"
#include "src/lib/build_window.h"
#include "src/lib/pending_link.h"

namespace vostrel {

void show_window(shell::AppHandle const& app)
{
    auto window = app.get_window(main_window_label);
    if (!window)
        return;
    // Each request stands alone: a refused one does not stop the next.
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

void go_to(shell::AppHandle const& app, std::string_view address)
{
    show_window(app);
    auto window = app.get_window(main_window_label);
    if (!window)
        return;
    auto url = URL::parse(address);
    if (!url)
        return;
    (void)window->navigate(url.value());
}

void handle_link(shell::AppHandle const& app, URL link)
{
    handle_link(app, std::move(link), config::app_url());
}

void handle_link(shell::AppHandle const& app, URL link, std::string_view base)
{
    if (!app.get_window(main_window_label)) {
        app.state<PendingLink>().park(std::move(link));
        return;
    }
    auto action = link_action(link, base);
    if (action.kind == LinkAction::Kind::GoTo)
        go_to(app, action.address);
    else
        show_window(app);
}

}
