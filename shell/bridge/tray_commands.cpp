// Commands of the module "tray": tray icons, from creating and removing them
// to setting their icon, menu, title, tooltip and visibility.
//
// They act on the shell's tray model, which is not in the shell yet: until it
// is, each command answers "`tray.<command>` is not available yet". Each has
// its own function here; carrying one out on the model means writing that
// function's body, and nothing else changes (the permission table and the
// dispatch already know every command).

#include "shell/bridge/commands.h"

#include <array>

namespace vostrel::shell::bridge {

namespace {

Answer not_available_yet(Invocation const& call)
{
    return command_error("`" + call.command + "` is not available yet");
}

Answer get_by_id(Invocation const& call) { return not_available_yet(call); }
Answer new_tray(Invocation const& call) { return not_available_yet(call); }
Answer rect(Invocation const& call) { return not_available_yet(call); }
Answer remove_by_id(Invocation const& call) { return not_available_yet(call); }
Answer set_icon(Invocation const& call) { return not_available_yet(call); }
Answer set_icon_as_template(Invocation const& call) { return not_available_yet(call); }
Answer set_menu(Invocation const& call) { return not_available_yet(call); }
Answer set_show_menu_on_left_click(Invocation const& call) { return not_available_yet(call); }
Answer set_temp_dir_path(Invocation const& call) { return not_available_yet(call); }
Answer set_title(Invocation const& call) { return not_available_yet(call); }
Answer set_tooltip(Invocation const& call) { return not_available_yet(call); }
Answer set_visible(Invocation const& call) { return not_available_yet(call); }

constexpr std::array handlers {
    CommandHandler { "get_by_id", answer_now<get_by_id> },
    CommandHandler { "new", answer_now<new_tray> },
    CommandHandler { "rect", answer_now<rect> },
    CommandHandler { "remove_by_id", answer_now<remove_by_id> },
    CommandHandler { "set_icon", answer_now<set_icon> },
    CommandHandler { "set_icon_as_template", answer_now<set_icon_as_template> },
    CommandHandler { "set_menu", answer_now<set_menu> },
    CommandHandler { "set_show_menu_on_left_click", answer_now<set_show_menu_on_left_click> },
    CommandHandler { "set_temp_dir_path", answer_now<set_temp_dir_path> },
    CommandHandler { "set_title", answer_now<set_title> },
    CommandHandler { "set_tooltip", answer_now<set_tooltip> },
    CommandHandler { "set_visible", answer_now<set_visible> },
};

}

std::span<CommandHandler const> tray_handlers()
{
    return handlers;
}

}
