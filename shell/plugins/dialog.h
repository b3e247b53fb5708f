#pragma once

// The dialog facility, plug-in "dialog": native message dialogs.
//
// Its page script (replacing window.alert and window.confirm) is not
// injected: the page-script permissions grant its commands to no page, so
// alert and confirm would do nothing at all. Without it the GTK backend
// shows them as native dialogs of the program (shell/gtk/script_dialogs.cpp).
//
// `ask` shows a message dialog (shell/message_dialog.h) on the main thread
// and waits for the answer on the calling thread, which is meant to be a
// thread of the task runtime's pool for blocking work.

#include "base/result.h"
#include "shell/message_dialog.h"
#include "shell/plugin.h"

#include <memory>
#include <mutex>
#include <vector>

namespace vostrel::shell::plugins {

class Dialog final : public Plugin {
public:
    static constexpr std::string_view plugin_name = "dialog";
    std::string_view name() const override { return plugin_name; }

    Result<void> initialize(AppHandle const&, nlohmann::json const& settings) override;
    // Every dialog still waited for is answered with Dismiss: the program is
    // ending, and the waiting threads must not outlive it.
    void on_exit(AppHandle const&) override;

    // Shows `dialog` on the main thread and blocks the calling thread until
    // it is answered: true only when the user chose the accepting button,
    // false for the declining one or any other way of closing it, also when
    // the program ends first. An error, and nothing shown, when the dialog
    // cannot be shown (the backend's text), when the program has ended, or
    // when called on the main thread, which must never wait for itself.
    // Thread-safe.
    Result<bool> ask(AppHandle const&, MessageDialog const& dialog);

    struct Pending;

private:
    std::mutex m_mutex;
    std::vector<std::weak_ptr<Pending>> m_pending;
    bool m_exited { false };
};

}
