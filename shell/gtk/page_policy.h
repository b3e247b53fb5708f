#pragma once

// The page policy of one window (private to shell/gtk): the one place that
// asks "did the user act?" for what a page makes happen on the desktop, on
// the rules of shell/page_policy.h.
//
// - The user's action: a button or key press on the web view (seen here,
//   in the program, where no page can make one), fresh for a second and
//   good for one thing; for a navigation also WebKit's user-gesture flag on
//   it. A new document in the main frame starts without presses.
// - Hand-offs to other programs (`hand_off`, reached from the backend's
//   `open_url` while a navigation of this window is being decided): http,
//   https, mailto and tel go to the default handler; any other scheme asks
//   first, in a dialog naming the link and the application ("Open this link
//   with {application}?", Cancel the default). Without a user action:
//   nothing is asked, and of the links the main frame asks for, one per
//   page load goes over; a frame's go nowhere (the page's web process is
//   asked whether a frame has the URL; see bridge/protocol.h). Each refusal
//   is one line on standard error.
// - Pages the program itself loads (`program_loads`) are the user's.
// - Downloads (downloads.cpp): only one the user started (by a navigation
//   the user started, however long its server takes, or just now); the file is
//   saved where the user chooses in the save dialog, written under a name
//   of its own beside it and renamed when complete.
//
// Main thread only.

#include "base/result.h"
#include "shell/gtk/handle.h"
#include "shell/page_policy.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace vostrel::shell::gtk {

class PagePolicy {
public:
    PagePolicy(GtkWindow* window, WebKitWebView* webview, WebKitWebContext* context);
    ~PagePolicy();
    PagePolicy(PagePolicy const&) = delete;
    PagePolicy& operator=(PagePolicy const&) = delete;

    // While a navigation or new-window action of this web view is being
    // decided (the object's lifetime), hand-offs are judged as that
    // action's.
    class Deciding {
    public:
        Deciding(PagePolicy&, WebKitNavigationAction*);
        ~Deciding();
        Deciding(Deciding const&) = delete;
        Deciding& operator=(Deciding const&) = delete;

    private:
        PagePolicy& m_policy;
    };

    // The program loads `uri` in the web view itself (its first page, a
    // navigation, a reload): that navigation, and the redirects that follow
    // it, are the user's.
    void program_loads(std::string uri);

    // The policy of the action being decided now, if any.
    static PagePolicy* deciding_now();
    // Hands `uri` over, asks first or refuses, as said above. Success once
    // the handler was started or the matter is settled here (asked,
    // refused with its line, or checked later); an error with GIO's reason
    // when the handler could not be started.
    Result<void> hand_off(std::string const& uri);

    // downloads.cpp
    // Whether the user started the download of `url`: a navigation the
    // user started led to it, or the user just acted.
    bool user_started_download(std::string const& url);
    GtkWindow* window() const { return m_window; }

private:
    struct Action {
        bool gesture { false };
        bool program { false };
        std::string referrer;
        // The address the navigation began with, before its redirects.
        std::string first_address;
    };

    static gboolean on_press(GtkWidget*, GdkEvent*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    bool from_another_origin_than_the_page(std::string const& referrer) const;
    void check_frame(std::string const& uri, std::string const& first_address);
    void after_check(std::string const& uri, bool from_frame, unsigned generation);
    void ask(std::string const& uri);
    void launch(std::string const& uri);

    GtkWindow* m_window;
    WebKitWebView* m_webview;
    WebKitWebContext* m_context;
    UserActions m_actions;
    UserNavigations m_user_navigations;
    bool m_user_redirects { false };
    HandOffs m_hand_offs;
    std::optional<Action> m_deciding;
    // The program's own loads still to be decided (a few, in their order),
    // and whether the redirects being decided follow one.
    std::deque<std::string> m_program_uris;
    bool m_program_redirects { false };
    // The last navigation decided that was not a redirect.
    std::string m_chain_start;
    // Counts page loads, so that answers for an earlier page are dropped.
    unsigned m_generation { 0 };
    bool m_asking { false };
    // Gone with this object: what comes back later finds it gone.
    std::shared_ptr<PagePolicy*> m_alive;
};

// The policy of a web view, if it has one.
PagePolicy* policy_of(WebKitWebView*);

// Hands `uri` to GIO's default handler for its scheme, without asking
// anyone (opener.cpp).
Result<void> launch_default_handler(std::string const& uri);
// The application GIO would start for `uri`'s scheme, by its name; none
// when nothing handles it (opener.cpp).
std::optional<std::string> default_handler_name(std::string const& uri);

// Downloads of the web views that have a policy (downloads.cpp): connected
// once per web context.
void attach_downloads(WebKitWebContext* context);

}
