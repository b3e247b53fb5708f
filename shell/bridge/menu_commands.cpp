// Commands of the module "menu": menus and their items, from creating them
// to changing their text, state, accelerators and icons, and installing a
// menu as the application's or a window's.
//
// They act on the shell's menu model, which is not in the shell yet: until it
// is, each command answers "`menu.<command>` is not available yet". Each has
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

Answer append(Invocation const& call) { return not_available_yet(call); }
Answer create_default(Invocation const& call) { return not_available_yet(call); }
Answer get(Invocation const& call) { return not_available_yet(call); }
Answer insert(Invocation const& call) { return not_available_yet(call); }
Answer is_checked(Invocation const& call) { return not_available_yet(call); }
Answer is_enabled(Invocation const& call) { return not_available_yet(call); }
Answer items(Invocation const& call) { return not_available_yet(call); }
Answer new_menu(Invocation const& call) { return not_available_yet(call); }
Answer popup(Invocation const& call) { return not_available_yet(call); }
Answer prepend(Invocation const& call) { return not_available_yet(call); }
Answer remove(Invocation const& call) { return not_available_yet(call); }
Answer remove_at(Invocation const& call) { return not_available_yet(call); }
Answer set_accelerator(Invocation const& call) { return not_available_yet(call); }
Answer set_as_app_menu(Invocation const& call) { return not_available_yet(call); }
Answer set_as_help_menu(Invocation const& call) { return not_available_yet(call); }
Answer set_as_window_menu(Invocation const& call) { return not_available_yet(call); }
Answer set_as_windows_menu(Invocation const& call) { return not_available_yet(call); }
Answer set_checked(Invocation const& call) { return not_available_yet(call); }
Answer set_enabled(Invocation const& call) { return not_available_yet(call); }
Answer set_icon(Invocation const& call) { return not_available_yet(call); }
Answer set_text(Invocation const& call) { return not_available_yet(call); }
Answer text(Invocation const& call) { return not_available_yet(call); }

constexpr std::array handlers {
    CommandHandler { "append", answer_now<append> },
    CommandHandler { "create_default", answer_now<create_default> },
    CommandHandler { "get", answer_now<get> },
    CommandHandler { "insert", answer_now<insert> },
    CommandHandler { "is_checked", answer_now<is_checked> },
    CommandHandler { "is_enabled", answer_now<is_enabled> },
    CommandHandler { "items", answer_now<items> },
    CommandHandler { "new", answer_now<new_menu> },
    CommandHandler { "popup", answer_now<popup> },
    CommandHandler { "prepend", answer_now<prepend> },
    CommandHandler { "remove", answer_now<remove> },
    CommandHandler { "remove_at", answer_now<remove_at> },
    CommandHandler { "set_accelerator", answer_now<set_accelerator> },
    CommandHandler { "set_as_app_menu", answer_now<set_as_app_menu> },
    CommandHandler { "set_as_help_menu", answer_now<set_as_help_menu> },
    CommandHandler { "set_as_window_menu", answer_now<set_as_window_menu> },
    CommandHandler { "set_as_windows_menu", answer_now<set_as_windows_menu> },
    CommandHandler { "set_checked", answer_now<set_checked> },
    CommandHandler { "set_enabled", answer_now<set_enabled> },
    CommandHandler { "set_icon", answer_now<set_icon> },
    CommandHandler { "set_text", answer_now<set_text> },
    CommandHandler { "text", answer_now<text> },
};

}

std::span<CommandHandler const> menu_handlers()
{
    return handlers;
}

}
