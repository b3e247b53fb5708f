#pragma once

// A native message dialog: a headline, a body text, a kind and two buttons,
// kept above the window it belongs to while it is open. The dialog facility (shell/plugins/dialog.h)
// asks a backend to show one and brings the answer back to the task that
// waits for it.

#include <functional>
#include <string>

namespace vostrel::shell {

enum class MessageKind {
    Info,
    Warning,
    Error,
};

struct MessageDialog {
    // The headline, also the dialog window's title.
    std::string title;
    // The body text under the headline.
    std::string message;
    MessageKind kind { MessageKind::Info };
    // The accepting button, which is also the default: Enter chooses it.
    std::string accept_label { "OK" };
    // The declining button; empty: none (a notice with one button).
    std::string decline_label { "Cancel" };
    // The label of the window the dialog belongs to: it stays above that
    // window (transient for it) while it is open, without blocking it. When
    // no window of that label exists, the dialog has no parent window.
    std::string parent_window { "main" };

    bool operator==(MessageDialog const&) const = default;
};

enum class DialogChoice {
    // The accepting button.
    Accept,
    // The declining button.
    Decline,
    // Closed another way: the window's close button, Escape, or the dialog
    // went away without an answer.
    Dismiss,
};

// Receives the answer on the main thread, at most once.
using DialogAnswer = std::function<void(DialogChoice)>;

}
