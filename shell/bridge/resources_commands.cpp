// Commands of the module "resources": what a page holds by id (images).

#include "shell/bridge/commands.h"

#include <array>

namespace vostrel::shell::bridge {

namespace {

Answer close(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(id, args.integer("rid", 0, UINT32_MAX));
    if (!call.bridge.close_resource(call.window, call.document, static_cast<std::uint32_t>(id)))
        return command_error("no resource with the id " + std::to_string(id));
    return nlohmann::json(nullptr);
}

constexpr std::array handlers {
    CommandHandler { "close", answer_now<close> },
};

}

std::span<CommandHandler const> resources_handlers()
{
    return handlers;
}

}
