// Commands of the module "event": the event bus as pages reach it. A page's
// listener hears the events of its name emitted on the bus (by native code
// or by a page) and those emitted to its window; it gets
// {"event", "id", "payload"} through the function it gave with the call.

#include "shell/bridge/commands.h"
#include "shell/core/app_core.h"

#include <array>

namespace vostrel::shell::bridge {

namespace {

using Json = nlohmann::json;

Result<std::string> event_argument(Args const& args)
{
    VOSTREL_BRIDGE_TRY(event, args.string("event"));
    if (!is_valid_event_name(event))
        return args.invalid("`event` must be 1 to 256 letters, digits, \"-\", \"/\", \":\" or \"_\"");
    return event;
}

Answer listen(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(event, event_argument(args));
    VOSTREL_BRIDGE_TRY(id, call.bridge.add_listener(call, ListenerKind::Event, std::move(event)));
    return Json(id);
}

Answer unlisten(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(event, event_argument(args));
    VOSTREL_BRIDGE_TRY(id, args.integer("id", 0, INT64_MAX));
    if (!call.bridge.remove_listener(call, ListenerKind::Event, event, static_cast<std::uint64_t>(id)))
        return command_error("no listener " + std::to_string(id) + " for `" + event + "`");
    return Json(nullptr);
}

Answer emit(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(event, event_argument(args));
    // The bus reaches native listeners and, through the bridge's own
    // listener, every page listener of this name.
    call.core.emit(event, args.value("payload"));
    return Json(nullptr);
}

Answer emit_to(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(target, args.string("target"));
    VOSTREL_BRIDGE_TRY(event, event_argument(args));
    call.bridge.deliver_event(event, args.value("payload"), target);
    return Json(nullptr);
}

constexpr std::array handlers {
    CommandHandler { "emit", answer_now<emit> },
    CommandHandler { "emit_to", answer_now<emit_to> },
    CommandHandler { "listen", answer_now<listen> },
    CommandHandler { "unlisten", answer_now<unlisten> },
};

}

std::span<CommandHandler const> event_handlers()
{
    return handlers;
}

}
