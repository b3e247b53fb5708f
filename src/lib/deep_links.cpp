#include "src/lib/deep_links.h"

#include "shell/plugins/deep_link.h"
#include "src/lib/links.h"
#include "src/lib/pending_link.h"

namespace vostrel {

std::optional<std::vector<URL>> links_of_event(nlohmann::json const& payload)
{
    if (!payload.is_array())
        return std::nullopt;
    std::vector<URL> links;
    for (auto const& text : payload) {
        if (!text.is_string())
            return std::nullopt;
        auto link = URL::parse(text.get_ref<std::string const&>());
        if (!link)
            return std::nullopt;
        links.push_back(link.release_value());
    }
    return links;
}

void register_deep_link_handler(shell::AppHandle const& app)
{
    app.listen(std::string(shell::plugins::new_url_event), [app](nlohmann::json const& payload) {
        auto links = links_of_event(payload);
        if (!links)
            return;
        for (auto& link : *links)
            handle_link(app, std::move(link));
    });
}

void take_launch_links(shell::AppHandle const& app)
{
    // 1. The lock is held only for the take.
    auto parked = app.state<PendingLink>().take();
    // 2. The links the program was opened with.
    std::vector<URL> current;
    if (auto links = shell::plugins::current_links(app); links && links->has_value())
        current = std::move(**links);
    // 3.
    if (parked)
        handle_link(app, std::move(*parked));
    for (auto& link : current)
        handle_link(app, std::move(link));
}

}
