// The benchmark's yardstick: a bare WebKitGTK window with nothing of the
// shell around it. It takes the same road as the program (the launcher page,
// its reachability request, the dashboard), with plain GTK and WebKit calls:
// the launcher page's HTML is loaded from the source tree as a string and the
// page global is set by a user script.
//
//   vostrel-bare-window [--no-compositing] LAUNCHER_HTML_FILE BASE_URL
//
// With --no-compositing its web view never uses accelerated compositing
// (WebKit's CPU path), as the program chooses where no GPU renders: the
// engine's own floor on such a machine.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    bool compositing = true;
    if (argc == 4 && std::string(argv[1]) == "--no-compositing") {
        compositing = false;
        ++argv;
        --argc;
    }
    if (argc != 3) {
        std::cerr << "usage: vostrel-bare-window [--no-compositing] LAUNCHER_HTML_FILE BASE_URL\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream html;
    html << in.rdbuf();
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    std::string global = std::string("window.__VOSTREL_APP_URL = \"") + argv[2] + "\";";
    WebKitUserScript* script = webkit_user_script_new(global.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, script);
    webkit_user_script_unref(script);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(scripts);
    if (!compositing) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    g_object_unref(scripts);
    gtk_container_add(GTK_CONTAINER(window), view);
    // The page's own directory as its base, so that its icon loads as it
    // does from the program's assets.
    gchar* directory = g_path_get_dirname(argv[1]);
    gchar* absolute = g_canonicalize_filename(directory, nullptr);
    std::string base = std::string("file://") + absolute + "/";
    g_free(absolute);
    g_free(directory);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.str().c_str(), base.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
