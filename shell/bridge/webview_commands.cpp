// Commands of the module "webview": the webviews (one in each window, with
// the window's label), where each sits in its window, and its developer
// tools. Every command but `get_all` takes an optional "label"; without it,
// the calling webview.

#include "shell/bridge/commands.h"
#include "shell/core/app_core.h"

#include <array>

namespace vostrel::shell::bridge {

namespace {

using Json = nlohmann::json;

Answer get_all(Invocation const& call)
{
    auto list = Json::array();
    for (auto const& label : call.core.window_labels())
        list.push_back(Json { { "label", label }, { "window_label", label } });
    return list;
}

Answer position(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(label, window_argument(call, args));
    VOSTREL_BRIDGE_TRY(snapshot, snapshot_of(call, label));
    return position_json(snapshot.webview_position);
}

Answer size(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(label, window_argument(call, args));
    VOSTREL_BRIDGE_TRY(snapshot, snapshot_of(call, label));
    return size_json(snapshot.webview_size);
}

Answer toggle_devtools(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(label, window_argument(call, args));
    VOSTREL_TRY_VOID(call.core.with_window<void>(label, [](BackendWindow& window) { return window.toggle_devtools(); }));
    return Json(nullptr);
}

constexpr std::array handlers {
    CommandHandler { "get_all", answer_now<get_all> },
    CommandHandler { "position", answer_now<position> },
    CommandHandler { "size", answer_now<size> },
    CommandHandler { "toggle_devtools", answer_now<toggle_devtools> },
};

}

std::span<CommandHandler const> webview_handlers()
{
    return handlers;
}

}
