#pragma once

// The navigation policy's classifier: for every URL the main window's
// webview is about to load, whether it stays in the window, goes to the
// user's default browser, or is replaced by the application's sign-in page.
// What stays is exactly what the application needs to run and to sign a
// user in and out: its own origin, the local asset origin, the sign-in
// provider's pages and the frame-local schemes.
//
// Pure: reads nothing but its arguments; safe from any thread.

#include "base/url/url.h"

#include <string_view>

namespace vostrel {

enum class RouteDecision {
    // Let the webview load the URL in the window.
    Stay,
    // Refuse the load and hand the URL to the system's default handler.
    External,
    // Refuse the load and send the main window to the sign-in page.
    SignIn,
};

// "Stay", "External" or "SignIn".
std::string_view route_decision_name(RouteDecision);

// The query key that sends a URL of the application's own origin out of the
// window (a sign-in begun in the user's browser).
inline constexpr std::string_view open_in_browser_key = "open_in_browser";
// The label prefixes that, put in front of the base URL's host, name the
// sign-in provider's pages for the application.
inline constexpr std::string_view sign_in_provider_prefix = "clerk.";
inline constexpr std::string_view accounts_prefix = "accounts.";
// The sign-in provider's shared domain for development instances: any host
// that ends with it stays.
inline constexpr std::string_view development_suffix = ".clerk.accounts.dev";
static_assert(development_suffix.size() == 19);

// Decides for `target`, the absolute URL about to load, against `base`, the
// parsed application base URL:
//  1. By scheme (lower case, as the parser gives it): http and https go on
//     to step 2; the local asset scheme, "about", "data" and "blob" stay;
//     every other scheme is External.
//  2. By host, with H the target's host and B the base's, both as the
//     parser normalises them, compared byte for byte; the first test that
//     holds decides:
//     1. H is the local asset origin's host: Stay.
//     2. H is B and the effective ports are equal (the explicit port, else
//        80 for http and 443 for https; the schemes are not compared):
//        External when a pair of the query, read as form-encoded pairs, is
//        named exactly "open_in_browser", else Stay.
//     3. H is "clerk." + B, or 4. "accounts." + B: Stay (any port).
//     5. H ends with ".clerk.accounts.dev": Stay.
//     6. H is the default application origin's host, "app.vostrel.com"
//        (whatever the base), and the path is exactly "/": SignIn.
//     7. Otherwise External.
RouteDecision route(URL const& target, URL const& base);

}
