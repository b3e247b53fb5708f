// The core's side of the page-to-native bridge: what the backend reports
// about pages goes to the one bridge (shell/bridge/bridge.h).

#include "shell/bridge/bridge.h"
#include "shell/core/app_core.h"

namespace vostrel::shell {

void AppCore::on_page_message(std::string const& label, PageMessage message, PageReply reply)
{
    {
        std::lock_guard lock(m_windows_mutex);
        if (!m_windows.contains(label)) {
            reply.answer(PageAnswer::error("no window with the label `" + label + "`"));
            return;
        }
    }
    if (!m_bridge) {
        reply.answer(PageAnswer::error("the application has ended"));
        return;
    }
    // The bridge may end with the application while a command runs.
    auto bridge = m_bridge;
    bridge->receive(label, std::move(message), std::move(reply));
}

void AppCore::on_page_replaced(std::string const& label)
{
    if (m_bridge)
        m_bridge->forget_window(label);
}

std::vector<std::string> AppCore::window_labels()
{
    std::lock_guard lock(m_windows_mutex);
    return { m_windows.begin(), m_windows.end() };
}

}
