#pragma once

// Every WebKitGTK quirk the backend works around lives here, and nowhere
// else: the backend calls these hooks at fixed moments, so an entry can be
// added or deleted without touching the rest of shell/gtk.
//
// Each entry in webkit_compat.cpp names the WebKitGTK versions and the
// conditions under which it applies, and when it can be deleted. With
// WebKitGTK 2.50 (webkit2gtk-4.1) on Debian 12, under Xvfb and on a desktop,
// no workaround is needed today; see webkit_compat.cpp for what was checked.

#include <webkit2/webkit2.h>

namespace vostrel::shell::gtk::compat {

// Before GTK and WebKit start: WebKit reads some switches from the
// process's environment when its first web process is spawned.
void prepare_environment();
// On the one web context, right after it is made.
void configure_web_context(WebKitWebContext*);
// On each web view's settings, before the web view is made.
void configure_settings(WebKitSettings*);
// Shows a dialog window that has no parent window (the window it belongs
// to does not exist, or no longer does).
void present_without_parent(GtkWindow*);

}
