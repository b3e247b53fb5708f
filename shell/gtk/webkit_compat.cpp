#include "shell/gtk/webkit_compat.h"

// Checked with WebKitGTK 2.50.6 on Debian 12 and found not to need a
// workaround (the end-to-end tests show each):
// - Rendering under Xvfb without a GPU: pages paint as they are, with no
//   renderer switch (WEBKIT_DISABLE_DMABUF_RENDERER and the like unset).
// - The web process sandbox: the program runs as root in a container; WebKit
//   starts its web and network processes directly (no bubblewrap among the
//   process tree the start-up benchmark samples).
// - A secure custom scheme fetching a loopback http:// origin (the launcher
//   page against the stand-in): loopback counts as potentially trustworthy,
//   so no mixed-content block.
// - New windows: ignoring a NEW_WINDOW_ACTION decision keeps WebKit from
//   emitting "create"; window.open from a click handler arrives as such a
//   decision too.
//
// An entry goes here as: the symptom, the versions and conditions, the
// workaround, and "delete when ...".

namespace vostrel::shell::gtk::compat {

void prepare_environment()
{
}

void configure_web_context(WebKitWebContext*)
{
}

void configure_settings(WebKitSettings*)
{
}

void present_without_parent(GtkWindow* window)
{
    gtk_window_present(window);
}

}
