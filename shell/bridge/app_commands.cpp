// Commands of the module "app": the application's information, and
// listeners for application events.

#include "shell/bridge/commands.h"
#include "shell/core/app_core.h"

#include <array>

#ifndef VOSTREL_SHELL_VERSION
#error "the shell's build sets VOSTREL_SHELL_VERSION"
#endif

namespace vostrel::shell::bridge {

namespace {

using Json = nlohmann::json;

Answer name(Invocation const& call) { return Json(call.core.context().package.name); }
Answer version(Invocation const& call) { return Json(call.core.context().package.version); }
Answer identifier(Invocation const& call) { return Json(call.core.context().config.identifier); }
// The program is a self-contained directory (its bundle) on every system it
// is built for.
Answer bundle_type(Invocation const&) { return Json("app"); }
// The shell keeps windows by label and can hold several.
Answer supports_multiple_windows(Invocation const&) { return Json(true); }
Answer shell_version(Invocation const&) { return Json(VOSTREL_SHELL_VERSION); }

// Application events: events of the application as a whole that the
// platform reports (none on Linux desktops today). A page may still listen,
// so that its code runs the same everywhere; the listener is kept with its
// document like an event listener.
Answer register_listener(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(event, args.string("event"));
    if (!is_valid_event_name(event))
        return args.invalid("`event` must be 1 to 256 letters, digits, \"-\", \"/\", \":\" or \"_\"");
    VOSTREL_BRIDGE_TRY(id, call.bridge.add_listener(call, ListenerKind::App, std::move(event)));
    return Json(id);
}

Answer remove_listener(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(event, args.string("event"));
    VOSTREL_BRIDGE_TRY(id, args.integer("id", 0, INT64_MAX));
    if (!call.bridge.remove_listener(call, ListenerKind::App, event, static_cast<std::uint64_t>(id)))
        return command_error("no listener " + std::to_string(id) + " for `" + event + "`");
    return Json(nullptr);
}

constexpr std::array handlers {
    CommandHandler { "bundle_type", answer_now<bundle_type> },
    CommandHandler { "identifier", answer_now<identifier> },
    CommandHandler { "name", answer_now<name> },
    CommandHandler { "register_listener", answer_now<register_listener> },
    CommandHandler { "remove_listener", answer_now<remove_listener> },
    CommandHandler { "shell_version", answer_now<shell_version> },
    CommandHandler { "supports_multiple_windows", answer_now<supports_multiple_windows> },
    CommandHandler { "version", answer_now<version> },
};

}

std::span<CommandHandler const> app_handlers()
{
    return handlers;
}

}
