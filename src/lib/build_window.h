#pragma once

// The main window: the program's one top-level window, labelled "main", with
// the webview that fills it. Its webview opens the launcher page from the
// embedded assets, sends the desktop user agent and defines the page global
// `window.__VOSTREL_APP_URL` in every document of its main frame.

#include "base/result.h"
#include "shell/app.h"

#include <string>
#include <string_view>

namespace vostrel {

inline constexpr std::string_view main_window_label = "main";

// "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like
// Gecko) VostrelDesktop/0.1.0": the shape of Safari's user agent with the
// Linux platform, then the product token.
std::string desktop_user_agent();

// `text` as a JavaScript string literal in double quotes: backslash, double
// quote, the control characters U+0000 to U+001F and U+007F, and the line
// terminators U+2028 and U+2029 are escaped; every other byte stands as it
// is. ("</script>" needs no escape: the script is added to the webview as a
// user script, never inlined into HTML.)
std::string javascript_string_literal(std::string_view text);

// "window.__VOSTREL_APP_URL = " + the literal of `app_url`, exactly as
// configured + ";".
std::string app_url_script(std::string_view app_url);

// Creates and shows the main window, on the main thread. The base URL text
// is `config::app_url()` unless given. If it is not a valid absolute URL
// the program ends with the fatal error "VOSTREL_APP_URL is a URL" before
// any window is created. A window the shell cannot create gives its error.
Result<void> build_window(shell::AppHandle const& app);
Result<void> build_window(shell::AppHandle const& app, std::string_view app_url);

}
