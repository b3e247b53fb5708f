// The in-memory backend's message dialogs: recorded, kept open until a test
// answers them (or answered by a scripted choice).

#include "shell/memory/memory_backend.h"

namespace vostrel::shell::memory {

Result<void> MemoryBackend::show_message_dialog(MessageDialog const& dialog, DialogAnswer answered)
{
    if (auto failure = record("show_message_dialog", {}, dialog.title))
        return *failure;
    std::optional<DialogChoice> scripted;
    {
        std::lock_guard lock(m_mutex);
        m_dialogs.push_back(dialog);
        scripted = m_scripted_answer;
        if (!scripted)
            m_open_dialogs.push_back(std::move(answered));
    }
    m_dialog_shown.notify_all();
    if (scripted)
        post([answered = std::move(answered), choice = *scripted] { answered(choice); });
    return {};
}

void MemoryBackend::answer_dialogs_with(std::optional<DialogChoice> choice)
{
    std::lock_guard lock(m_mutex);
    m_scripted_answer = choice;
}

std::vector<MessageDialog> MemoryBackend::dialogs() const
{
    std::lock_guard lock(m_mutex);
    return m_dialogs;
}

void MemoryBackend::answer_dialog(DialogChoice choice)
{
    post([this, choice] {
        DialogAnswer answered;
        {
            std::lock_guard lock(m_mutex);
            if (m_open_dialogs.empty())
                return;
            answered = std::move(m_open_dialogs.front());
            m_open_dialogs.pop_front();
        }
        answered(choice);
    });
}

bool MemoryBackend::wait_for_dialogs(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_dialog_shown.wait_for(lock, timeout, [&] { return m_dialogs.size() >= count; });
}

}
