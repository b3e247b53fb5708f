#pragma once

// Every WebKitGTK quirk the backend works around, in one place. Each entry
// in webkit_compat.cpp says when it applies and when it can go.

#include <webkit2/webkit2.h>

namespace vostrel::shell::gtk::compat {

// Before GTK and WebKit start (WebKit reads some switches from the
// environment of the process when its first web view is made).
void prepare_environment();
// On the one web context, right after it is made.
void configure_web_context(WebKitWebContext*);
// On each web view's settings, before the web view is made.
void configure_settings(WebKitSettings*);

}
