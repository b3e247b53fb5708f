#pragma once

// The launcher page's offline notice in place of WebKit's error page: when
// a load of the top-level page of the application's own origin (scheme,
// host and port of the base URL) fails for want of a network (connection
// refused, timed out, host unreachable, name not resolved), the window
// shows the launcher page with the failed URL in its query,
//
//   index.html?retry=URL   (URL percent-encoded as encodeURIComponent does)
//
// which shows "You’re offline" at once; its "Try again" checks that the
// application answers and then loads that URL again, not the dashboard.
// The page stands for the failed URL in the window's history, so Reload
// (Control+R) tries it again too. Every other failure (other origins, TLS,
// a server that answered badly) keeps WebKit's own page.

#include "base/url/url.h"
#include "shell/window.h"

#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

// `text` percent-encoded for a query value: every byte but ASCII letters,
// digits and - _ . ! ~ * ' ( ) as %XX with upper-case hexadecimal digits.
std::string encode_query_value(std::string_view text);

// The page to show for a failed load, or nothing for WebKit's own.
std::optional<shell::AssetPath> offline_page(URL const& failed, shell::LoadFailure failure, URL const& base);

// The window's hook (shell/window.h), for the parsed base URL.
shell::LoadFailedHook load_failed_hook(URL base);

}
