// Message dialogs: a GtkMessageDialog transient for the window it belongs
// to (so that no window manager puts it behind that window, and panels show
// no entry of its own), not modal, the headline
// as its text and the body as its secondary text, the declining button
// first and the accepting one last, where GNOME puts the affirmative
// answer; the accepting one is the default and has the focus, so that Enter
// chooses it.

#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/webkit_compat.h"

namespace vostrel::shell::gtk {

namespace {

GtkMessageType message_type(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Info:
        return GTK_MESSAGE_INFO;
    case MessageKind::Warning:
        return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
        return GTK_MESSAGE_ERROR;
    }
    return GTK_MESSAGE_INFO;
}

// Owned by the "response" handler's closure: deleted when the dialog is
// destroyed, answered or not, which drops an answer never given.
struct DialogAnswerSlot {
    DialogAnswer answered;
};

void on_response(GtkDialog* dialog, gint response, gpointer data)
{
    auto answered = std::move(static_cast<DialogAnswerSlot*>(data)->answered);
    DialogChoice choice = response == GTK_RESPONSE_ACCEPT ? DialogChoice::Accept
        : response == GTK_RESPONSE_REJECT                 ? DialogChoice::Decline
                                                          : DialogChoice::Dismiss;
    // Destroying the dialog frees the slot; the answer was taken out first.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (answered)
        answered(choice);
}

}

Result<void> GtkBackend::show_message_dialog(MessageDialog const& dialog, DialogAnswer answered)
{
    GtkWidget* widget = gtk_message_dialog_new(nullptr, static_cast<GtkDialogFlags>(0), message_type(dialog.kind), GTK_BUTTONS_NONE,
        "%s", dialog.title.c_str());
    if (!widget)
        return Error { ErrorKind::Shell, "cannot create the message dialog" };
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.message.c_str());
    GtkBackendWindow* parent = find_window(dialog.parent_window);
    if (parent)
        gtk_window_set_transient_for(GTK_WINDOW(widget), parent->gtk_window());
    gtk_window_set_position(GTK_WINDOW(widget), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);

    // Labels are taken literally: no underscore turns into a mnemonic.
    if (!dialog.decline_label.empty()) {
        GtkWidget* decline = gtk_button_new_with_label(dialog.decline_label.c_str());
        gtk_dialog_add_action_widget(GTK_DIALOG(widget), decline, GTK_RESPONSE_REJECT);
        gtk_widget_show(decline);
    }
    GtkWidget* accept = gtk_button_new_with_label(dialog.accept_label.c_str());
    gtk_dialog_add_action_widget(GTK_DIALOG(widget), accept, GTK_RESPONSE_ACCEPT);
    gtk_widget_set_can_default(accept, TRUE);
    gtk_style_context_add_class(gtk_widget_get_style_context(accept), "suggested-action");
    gtk_widget_show(accept);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
    gtk_widget_grab_focus(accept);

    g_signal_connect_data(widget, "response", G_CALLBACK(on_response), new DialogAnswerSlot { std::move(answered) },
        [](gpointer data, GClosure*) { delete static_cast<DialogAnswerSlot*>(data); }, static_cast<GConnectFlags>(0));
    if (parent)
        gtk_window_present(GTK_WINDOW(widget));
    else
        compat::present_without_parent(GTK_WINDOW(widget));
    return {};
}

}
