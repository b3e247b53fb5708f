// Commands of the plug-in modules: the deep-link receiver ("deep_link"), the
// dialog facility ("dialog"), the opener ("opener"), the updater ("updater")
// and the window-state component ("window_state").
//
// The program uses its plug-ins from its own native code only, and its
// permission table admits none of these commands from any page, so the
// bridge refuses every call to them before it gets here. They are named so
// that the table and the dispatch know every command a page can name; run
// all the same (a table that admitted them), each answers that it is not
// available to pages.

#include "shell/bridge/commands.h"
#include "shell/bridge/modules.h"

#include <array>

namespace vostrel::shell::bridge {

namespace {

Answer not_for_pages(Invocation const& call)
{
    return command_error("`" + call.command + "` is not available to pages");
}

template<std::size_t N>
constexpr std::array<CommandHandler, N> handlers_for(std::array<std::string_view, N> const& commands)
{
    std::array<CommandHandler, N> handlers {};
    for (std::size_t i = 0; i < N; ++i)
        handlers[i] = CommandHandler { commands[i], answer_now<not_for_pages> };
    return handlers;
}

constexpr auto deep_link = handlers_for(modules::deep_link_all);
constexpr auto dialog = handlers_for(modules::dialog_all);
constexpr auto opener = handlers_for(modules::opener_all);
constexpr auto updater = handlers_for(modules::updater_all);
constexpr auto window_state = handlers_for(modules::window_state_all);

}

std::span<CommandHandler const> plugin_handlers(std::string_view module)
{
    if (module == "deep_link")
        return deep_link;
    if (module == "dialog")
        return dialog;
    if (module == "opener")
        return opener;
    if (module == "updater")
        return updater;
    if (module == "window_state")
        return window_state;
    return {};
}

}
