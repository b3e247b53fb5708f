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
//   decision too. window.open without a user gesture is blocked by WebKit
//   itself (javascript-can-open-windows-automatically is off) and reaches
//   neither decide-policy nor "create".
// - Which navigations "decide-policy" reports (NAVIGATION_ACTION), so that
//   the navigation policy sees every one: the top-level page and every
//   frame (an iframe's first load, and a frame sent elsewhere by script),
//   link clicks (LINK_CLICKED), script location changes (assign, replace,
//   href), meta refresh, form submissions (FORM_SUBMITTED, GET and POST),
//   history navigations (BACK_FORWARD, also those served from the page
//   cache), and every step of a server redirect, main frame and frames:
//   the redirect's target comes as a decision of its own with
//   webkit_navigation_action_is_redirect() true, before its request is
//   sent, and ignoring it stops the load with nothing fetched from the
//   target. So neither WebKitWebResource's "sent-request" (which can only
//   watch) nor a web-process extension's "send-request" (which would see
//   every subresource too) is needed. Downloads are RESPONSE decisions,
//   left to WebKit. Two load_uri calls in a row both pass decide-policy in
//   their order, but only the second is fetched: WebKit drops a navigation
//   that is still being decided when the next one starts. The end-to-end
//   tests (tests/e2e/links_test.cpp) fail if a WebKit update stops
//   reporting one of these.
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

}
