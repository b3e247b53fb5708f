#include "shell/plugins/dialog.h"

#include "shell/app.h"
#include "shell/plugins/no_settings.h"

#include <atomic>
#include <future>

namespace vostrel::shell::plugins {

// One dialog waited for. The waiting thread holds only the future: when
// everything that could answer lets go of this (the show task dropped
// because the loop ended, the backend dropping an unanswered dialog), the
// promise breaks and the wait ends.
struct Dialog::Pending {
    std::promise<Result<DialogChoice>> promise;
    std::atomic<bool> settled { false };

    void settle(Result<DialogChoice> outcome)
    {
        if (!settled.exchange(true))
            promise.set_value(std::move(outcome));
    }
};

Result<void> Dialog::initialize(AppHandle const&, nlohmann::json const& settings)
{
    return expect_no_settings(plugin_name, settings);
}

void Dialog::on_exit(AppHandle const&)
{
    std::vector<std::weak_ptr<Pending>> pending;
    {
        std::lock_guard lock(m_mutex);
        m_exited = true;
        pending.swap(m_pending);
    }
    for (auto const& weak : pending) {
        if (auto waited = weak.lock())
            waited->settle(DialogChoice::Dismiss);
    }
}

Result<bool> Dialog::ask(AppHandle const& app, MessageDialog const& dialog)
{
    if (app.is_main_thread())
        return Error { ErrorKind::Shell, "a dialog's answer cannot be waited for on the main thread" };

    auto pending = std::make_shared<Pending>();
    auto answer = pending->promise.get_future();
    {
        std::lock_guard lock(m_mutex);
        if (m_exited)
            return Error { ErrorKind::Shell, "the program is ending" };
        std::erase_if(m_pending, [](auto const& weak) { return weak.expired(); });
        m_pending.push_back(pending);
    }
    auto shown = std::make_shared<std::atomic<bool>>(false);
    app.run_on_main_thread([app, dialog, pending = std::move(pending), shown] {
        auto result = app.show_message_dialog(dialog, [pending](DialogChoice choice) { pending->settle(choice); });
        if (!result)
            pending->settle(result.error());
        else
            *shown = true;
    });

    Result<DialogChoice> outcome = DialogChoice::Dismiss;
    try {
        outcome = answer.get();
    } catch (std::future_error const&) {
        // Shown and then dropped unanswered: dismissed. Never shown: the
        // loop ended before it came to the dialog.
        if (*shown)
            return false;
        return Error { ErrorKind::Shell, "the program ended before the dialog could be shown" };
    }
    if (!outcome)
        return outcome.release_error();
    return *outcome == DialogChoice::Accept;
}

}
