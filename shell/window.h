#pragma once

// Windows and their webviews. A `Window` is a light handle (the window's
// label and the application); the shell owns the real window. Every method
// is thread-safe: called off the main thread it hands the request to the
// main thread and waits for the answer. A request for a window that no
// longer exists fails with an Error of kind Shell.

#include "base/result.h"
#include "base/url/url.h"
#include "shell/geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vostrel::shell {

class AppCore;

// What a new-window request asked for. The program ignores it; it is passed
// on for completeness.
struct WindowFeatures {
    std::optional<LogicalSize> size;
    std::optional<PhysicalPosition> position;
};

enum class NewWindowResponse {
    Deny,
};

// Called with the parsed, absolute URL the webview is about to load, in the
// top-level page and in frames (links, scripts, form submissions, history
// navigations and each step of a server redirect); true lets the load go on.
// Downloads are not navigations. A URL the shell's parser cannot read is
// refused without asking. Main thread.
using NavigationHook = std::function<bool(URL const&)>;
// Called when a page asks for a new window (only with a URL the shell's
// parser reads). Main thread.
using NewWindowHook = std::function<NewWindowResponse(URL const&, WindowFeatures const&)>;

// What the webview shows first: an embedded asset by its path ("index.html")
// served from the local asset origin, or an external URL.
struct AssetPath {
    std::string path;
};
using WebviewContent = std::variant<AssetPath, URL>;

// Why a load of the top-level page failed.
enum class LoadFailure {
    // No way to the server: the connection was refused or timed out, the
    // host or its network is unreachable, or its name did not resolve.
    Network,
    // Anything else (a cancelled load, a bad answer, ...). TLS failures
    // never come here: they keep the webview's own page.
    Other,
};

// Called when a load of the top-level page fails, with the URL that
// failed: answers an embedded page (an asset path, with a query if it
// likes) that the webview shows in the failed page's place, or nothing for
// the webview's own error page. The embedded page stands for the failed URL
// in the window's history, and a reload loads that URL again. Only with a
// URL the shell's parser reads. Main thread.
using LoadFailedHook = std::function<std::optional<AssetPath>(URL const&, LoadFailure)>;

struct WindowAttributes {
    std::string label;
    WebviewContent content { AssetPath { "index.html" } };
    std::string title;
    LogicalSize inner_size { 800, 600 };
    std::optional<LogicalSize> min_inner_size;
    std::optional<std::string> user_agent;
    // Scripts run in every document of the main frame (not in sub-frames),
    // before the page's own scripts, whatever the document's origin.
    std::vector<std::string> main_frame_init_scripts;
    // Origins whose pages may show desktop notifications, without asking the
    // user. Every other permission a page asks for (location, camera,
    // microphone, notifications of any other origin) is refused, also
    // without asking.
    std::vector<URL> notification_origins;
    NavigationHook on_navigation;
    NewWindowHook on_new_window;
    // Optional.
    LoadFailedHook on_load_failed;
};

class Window {
public:
    Window(std::shared_ptr<AppCore> core, std::string label);

    std::string const& label() const { return m_label; }

    Result<void> show() const;
    Result<void> hide() const;
    Result<void> set_focus() const;
    Result<void> unminimize() const;
    Result<void> maximize() const;
    Result<void> set_decorations(bool decorated) const;
    Result<void> set_fullscreen(bool fullscreen) const;
    Result<void> set_outer_position(PhysicalPosition) const;
    Result<void> set_inner_size(PhysicalSize) const;

    Result<PhysicalSize> inner_size() const;
    Result<PhysicalPosition> outer_position() const;
    Result<double> scale_factor() const;
    Result<bool> is_maximized() const;
    Result<bool> is_minimized() const;
    Result<bool> is_visible() const;
    Result<bool> is_decorated() const;
    Result<bool> is_resizable() const;
    Result<bool> is_fullscreen() const;
    Result<std::string> title() const;
    Result<std::vector<Monitor>> available_monitors() const;

    // Runs `done` on the main thread, from the event loop, once the moves
    // and resizes that the requests made of this window so far cause have
    // been reported to the plug-ins (the platform reports them later, as
    // the window manager answers), or are known not to come. It also runs
    // when the window is destroyed meanwhile; only the loop's end drops
    // it. Fails, without ever calling `done`, for a window that no longer
    // exists.
    Result<void> after_geometry_events(std::function<void()> done) const;

    // The webview.
    Result<void> navigate(URL const&) const;
    Result<void> reload() const;
    Result<std::string> current_url() const;
    // One step back or forward in the webview's history; nothing where
    // there is none.
    Result<void> go_back() const;
    Result<void> go_forward() const;
    // The webview's zoom level, 1 for 100 % (shell/zoom.h). A level outside
    // 50 % to 300 % is set as the nearer end (1 for one that is not a
    // number).
    Result<double> zoom_level() const;
    Result<void> set_zoom_level(double level) const;

private:
    std::shared_ptr<AppCore> m_core;
    std::string m_label;
};

}
