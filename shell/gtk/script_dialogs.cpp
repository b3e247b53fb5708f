// A page's alert, confirm and prompt (and the question before a page with
// unsaved work is left) as native dialogs of the program: titled with the
// program's name, not with the page's address, modal to the window and kept
// above it. The page waits for the answer, as it would in a browser:
// WebKit's script dialog is held until the user answered, or until the
// dialog went away with its window, which answers as Cancel would.

#include "shell/gtk/gtk_backend.h"

#include <string>
#include <utility>

namespace vostrel::shell::gtk {

namespace {

// Owned by the dialog's "destroy" handler: freed with the dialog.
struct PendingScriptDialog {
    WebKitScriptDialog* script { nullptr }; // our reference, until answered
    GtkEntry* entry { nullptr };            // prompt only; owned by the dialog

    void answer(bool accepted)
    {
        if (!script)
            return;
        auto type = webkit_script_dialog_get_dialog_type(script);
        if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(script, accepted);
        else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && accepted && entry)
            webkit_script_dialog_prompt_set_text(script, gtk_entry_get_text(entry));
        // A prompt left without a text answers null.
        webkit_script_dialog_close(script);
        webkit_script_dialog_unref(std::exchange(script, nullptr));
    }
};

void on_response(GtkDialog* dialog, gint response, gpointer data)
{
    static_cast<PendingScriptDialog*>(data)->answer(response == GTK_RESPONSE_ACCEPT);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget*, gpointer data)
{
    // Closed with its window, or by the window manager without a response.
    static_cast<PendingScriptDialog*>(data)->answer(false);
}

GtkWidget* add_button(GtkDialog* dialog, char const* label, GtkResponseType response)
{
    // Labels are taken literally: no underscore turns into a mnemonic.
    GtkWidget* button = gtk_button_new_with_label(label);
    gtk_dialog_add_action_widget(dialog, button, response);
    gtk_widget_show(button);
    return button;
}

gboolean on_script_dialog(WebKitWebView* webview, WebKitScriptDialog* script, gpointer)
{
    auto type = webkit_script_dialog_get_dialog_type(script);
    bool before_unload = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    // Browsers no longer show a page's own text before it is left: a page
    // could word it to keep the user in.
    char const* page_message = webkit_script_dialog_get_message(script);
    std::string message = before_unload ? "Leave this page?" : page_message ? page_message : "";

    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(webview));
    GtkWindow* parent = gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
    GtkWidget* widget = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", message.c_str());
    if (!widget)
        return FALSE; // WebKit's own dialog, then
    GtkDialog* dialog = GTK_DIALOG(widget);
    char const* name = g_get_application_name();
    gtk_window_set_title(GTK_WINDOW(widget), name ? name : "");
    if (before_unload)
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", "Changes you made may not be saved.");

    auto* pending = new PendingScriptDialog { webkit_script_dialog_ref(script), nullptr };
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        GtkWidget* entry = gtk_entry_new();
        char const* default_text = webkit_script_dialog_prompt_get_default_text(script);
        gtk_entry_set_text(GTK_ENTRY(entry), default_text ? default_text : "");
        // Enter in the field chooses OK.
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget))), entry, FALSE, FALSE, 0);
        gtk_widget_show(entry);
        pending->entry = GTK_ENTRY(entry);
    }

    GtkWidget* accept = nullptr;
    switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        accept = add_button(dialog, "OK", GTK_RESPONSE_ACCEPT);
        break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        add_button(dialog, "Stay", GTK_RESPONSE_REJECT);
        accept = add_button(dialog, "Leave", GTK_RESPONSE_ACCEPT);
        break;
    default:
        add_button(dialog, "Cancel", GTK_RESPONSE_REJECT);
        accept = add_button(dialog, "OK", GTK_RESPONSE_ACCEPT);
        break;
    }
    gtk_widget_set_can_default(accept, TRUE);
    gtk_dialog_set_default_response(dialog, GTK_RESPONSE_ACCEPT);
    if (pending->entry)
        gtk_widget_grab_focus(GTK_WIDGET(pending->entry));
    else
        gtk_widget_grab_focus(accept);

    g_signal_connect(widget, "response", G_CALLBACK(on_response), pending);
    g_signal_connect_data(widget, "destroy", G_CALLBACK(on_destroy), pending,
        [](gpointer data, GClosure*) { delete static_cast<PendingScriptDialog*>(data); }, static_cast<GConnectFlags>(0));
    gtk_window_present(GTK_WINDOW(widget));
    return TRUE;
}

}

void show_script_dialogs(WebKitWebView* webview)
{
    g_signal_connect(webview, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}
