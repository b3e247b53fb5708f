// Downloads: a page never writes the user's files by itself. A download
// goes on only when the user started it in its window: a link the user
// followed answered with it, or the user just acted (page_policy.h); then
// the native save dialog asks where it goes (GtkFileChooserNative, so
// the desktop portal serves it where there is one), in the download
// directory with the suggested name, confirming before it replaces a file.
// The bytes go to a hidden file of their own beside the chosen one, which
// takes the chosen name only once the download is complete: a failed or
// cancelled download leaves nothing, and an existing file is replaced only
// when the user said so. A finished download is announced with a desktop
// notification ("{file} downloaded") whose action opens its folder; where
// no notification service runs, the file is there all the same.

#include "shell/gtk/page_policy.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <unistd.h>

namespace vostrel::shell::gtk {

namespace {

constexpr char const download_key[] = "vostrel-download";
constexpr char const open_folder_action[] = "open-download-folder";

struct Download {
    std::string url;
    bool refused { false };
    bool failed { false };
    // The chosen file, the hidden file the bytes go to, and whether the
    // user agreed to replace a file of the chosen name.
    std::string destination;
    std::string partial;
    bool replace { false };
    GObjectPtr<GtkFileChooserNative> chooser;
};

Download* state_of(WebKitDownload* download)
{
    return static_cast<Download*>(g_object_get_data(G_OBJECT(download), download_key));
}

void write_line(std::string const& line)
{
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string base_name(std::string const& path)
{
    GCharHandle name(g_path_get_basename(path.c_str()));
    return name.get();
}

std::string folder_of(std::string const& path)
{
    GCharHandle folder(g_path_get_dirname(path.c_str()));
    return folder.get();
}

std::string downloads_folder()
{
    char const* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder && g_file_test(folder, G_FILE_TEST_IS_DIR))
        return folder;
    return g_get_home_dir();
}

// "notes (2).txt" for the second try of "notes.txt".
std::string numbered(std::string const& path, int number)
{
    std::string folder = folder_of(path);
    std::string name = base_name(path);
    auto dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos)
        dot = name.size();
    return folder + "/" + name.substr(0, dot) + " (" + std::to_string(number) + ")" + name.substr(dot);
}

// Gives `from` the name `to` only if no file has it.
int rename_without_replacing(std::string const& from, std::string const& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link also fails on a taken
    // name.
    if (link(from.c_str(), to.c_str()) != 0)
        return errno;
    unlink(from.c_str());
    return 0;
}

// The chosen name, or the first numbered one still free when a file took
// the name while the bytes came (the user agreed to replace nothing then).
std::optional<std::string> move_into_place(Download const& state, std::string& reason)
{
    if (state.replace) {
        if (g_rename(state.partial.c_str(), state.destination.c_str()) == 0)
            return state.destination;
        reason = std::strerror(errno);
        return std::nullopt;
    }
    for (int number = 1; number < 100; ++number) {
        std::string target = number == 1 ? state.destination : numbered(state.destination, number);
        int error = rename_without_replacing(state.partial, target);
        if (error == 0)
            return target;
        if (error != EEXIST) {
            reason = std::strerror(error);
            return std::nullopt;
        }
    }
    reason = "every name like it is taken";
    return std::nullopt;
}

// Whether a notification service runs, or would be started, on the session
// bus (the desktop portal, GTK's or the freedesktop one): without one, GIO
// would only write a warning of its own.
bool notifications_can_be_shown()
{
    GDBusConnection* bus = g_application_get_dbus_connection(g_application_get_default());
    if (!bus)
        return false;
    for (char const* method : { "ListNames", "ListActivatableNames" }) {
        GErrorHandle error;
        Handle<GVariant*, g_variant_unref> names(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", method, nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, error.out()));
        if (!names)
            continue;
        GVariantIter* iter = nullptr;
        g_variant_get(names.get(), "(as)", &iter);
        bool found = false;
        char const* name = nullptr;
        while (!found && g_variant_iter_next(iter, "&s", &name)) {
            found = g_str_equal(name, "org.freedesktop.Notifications") || g_str_equal(name, "org.gtk.Notifications")
                || g_str_equal(name, "org.freedesktop.portal.Desktop");
        }
        g_variant_iter_free(iter);
        if (found)
            return true;
    }
    return false;
}

void announce(std::string const& path)
{
    GApplication* application = g_application_get_default();
    if (!application || !g_application_get_is_registered(application) || !notifications_can_be_shown())
        return;
    std::string title = base_name(path) + " downloaded";
    auto notification = GObjectPtr<GNotification>::adopt(g_notification_new(title.c_str()));
    std::string folder = folder_of(path);
    g_notification_set_body(notification.get(), folder.c_str());
    std::string action = std::string("app.") + open_folder_action;
    g_notification_set_default_action_and_target(notification.get(), action.c_str(), "s", folder.c_str());
    g_notification_add_button_with_target(notification.get(), "Open Folder", action.c_str(), "s", folder.c_str());
    static unsigned count = 0;
    std::string id = "download-" + std::to_string(++count);
    g_application_send_notification(application, id.c_str(), notification.get());
}

void on_open_folder(GSimpleAction*, GVariant* parameter, gpointer)
{
    char const* folder = g_variant_get_string(parameter, nullptr);
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(folder));
    GCharHandle uri(g_file_get_uri(file.get()));
    GErrorHandle error;
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, error.out()))
        write_line(std::string("could not open ") + folder + ": " + (error ? error->message : "no application handles it") + "\n");
}

void add_open_folder_action()
{
    GApplication* application = g_application_get_default();
    if (!application || g_action_map_lookup_action(G_ACTION_MAP(application), open_folder_action))
        return;
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(open_folder_action, G_VARIANT_TYPE_STRING));
    g_signal_connect(action.get(), "activate", G_CALLBACK(on_open_folder), nullptr);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
}

void on_chosen(GtkNativeDialog* dialog, gint response, gpointer data)
{
    // Our reference on the download, taken when the dialog was shown.
    auto download = GObjectPtr<WebKitDownload>::adopt(WEBKIT_DOWNLOAD(data));
    Download* state = state_of(download.get());
    if (!state)
        return;
    if (response != GTK_RESPONSE_ACCEPT) {
        webkit_download_cancel(download.get());
        state->chooser.reset();
        return;
    }
    GCharHandle chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    state->chooser.reset();
    if (!chosen) {
        webkit_download_cancel(download.get());
        return;
    }
    state->destination = chosen.get();
    // The dialog asked before it let a taken name through.
    state->replace = g_file_test(chosen.get(), G_FILE_TEST_EXISTS);
    std::string partial = folder_of(state->destination) + "/." + base_name(state->destination) + ".XXXXXX.part";
    int fd = g_mkstemp_full(partial.data(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        write_line("download failed: " + state->destination + ": " + std::strerror(errno) + "\n");
        state->refused = true;
        webkit_download_cancel(download.get());
        return;
    }
    close(fd);
    state->partial = partial;
    // The hidden file is ours: WebKit writes over it.
    webkit_download_set_allow_overwrite(download.get(), TRUE);
    webkit_download_set_destination(download.get(), partial.c_str());
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer)
{
    Download* state = state_of(download);
    // Handled, so that WebKit never picks a place by itself; a refused
    // download is being cancelled.
    if (!state || state->refused)
        return TRUE;
    WebKitWebView* webview = webkit_download_get_web_view(download);
    PagePolicy* policy = webview ? policy_of(webview) : nullptr;
    if (!policy) {
        webkit_download_cancel(download);
        return TRUE;
    }
    auto chooser = GObjectPtr<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new("Save File", policy->window(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
    GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser.get());
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    gtk_file_chooser_set_current_folder(file_chooser, downloads_folder().c_str());
    gtk_file_chooser_set_current_name(file_chooser, download_file_name(suggested ? suggested : "").c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
    g_signal_connect(chooser.get(), "response", G_CALLBACK(on_chosen), g_object_ref(download));
    state->chooser = chooser;
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser.get()));
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer)
{
    Download* state = state_of(download);
    if (!state)
        return;
    state->failed = true;
    if (!state->partial.empty())
        g_unlink(state->partial.c_str());
    bool cancelled = error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    if (!cancelled && !state->refused)
        write_line("download failed: " + state->url + ": " + (error ? error->message : "unknown error") + "\n");
}

void on_finished(WebKitDownload* download, gpointer)
{
    Download* state = state_of(download);
    if (!state || state->failed || state->refused || state->partial.empty())
        return;
    std::string reason;
    auto saved = move_into_place(*state, reason);
    if (!saved) {
        write_line("download failed: " + state->destination + ": " + reason + "; it is kept as " + state->partial + "\n");
        return;
    }
    state->partial.clear();
    announce(*saved);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer)
{
    auto* state = new Download;
    char const* url = webkit_uri_request_get_uri(webkit_download_get_request(download));
    state->url = url ? url : "";
    g_object_set_data_full(G_OBJECT(download), download_key, state, [](gpointer data) { delete static_cast<Download*>(data); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);

    WebKitWebView* webview = webkit_download_get_web_view(download);
    PagePolicy* policy = webview ? policy_of(webview) : nullptr;
    if (!policy || !policy->user_started_download(state->url)) {
        state->refused = true;
        write_line(download_refused_line(state->url));
        webkit_download_cancel(download);
    }
}

}

void attach_downloads(WebKitWebContext* context)
{
    if (g_object_get_data(G_OBJECT(context), download_key))
        return;
    g_object_set_data(G_OBJECT(context), download_key, GINT_TO_POINTER(1));
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
    add_open_folder_action();
}

}
