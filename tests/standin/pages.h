#pragma once

// The stand-in's pages: plain HTML with a little script that reports what the
// page saw to "/__report" once it has loaded.

#include <string>
#include <string_view>

namespace vostrel::standin {

std::string sign_in_page();
std::string sign_in_error_page(int status);
std::string dashboard_page();
// `mode` is "add", "search" or empty (from "?add=1" and "?search=1").
std::string transactions_page(std::string_view mode);
// `to` is where the hand-off goes once the ticket is taken: a path on this
// origin; anything else goes to the dashboard.
std::string handoff_page(std::string_view ticket, std::string_view to);
std::string not_found_page();
// A page that calls the page bridge and reports the answers (bridge_page.cpp).
std::string bridge_page();
// A page with a drop zone for files ("/drop", drop_page.cpp).
std::string drop_page();

// A page for the navigation tests: one element of the kind `kind` that
// fills the window (so that a click anywhere in it lands on the element),
// aimed at the foreign host `foreign` ("localhost:PORT") where it leaves
// the application. Kinds: "external", "blank" (target=_blank), "popup"
// (window.open on click), "form" (a POST), "script" (a location change
// from script, at load), "iframe" (an external frame), "redirect" (a link
// to /redirect-out, which answers 302), "mailto", "tel", "open-in-browser",
// "stays" (?x=open_in_browser) and "sign-in" (https://app.vostrel.com/).
// Besides its load report the page reports every 150 ms while it is shown
// ("beat": a counter, "kind", "href", and "frame": the frame's address, or
// "cross-origin" when a foreign document is in it).
std::string links_page(std::string_view kind, std::string_view foreign);

// A page that tries to start something on the desktop (page_actions_page.cpp),
// reporting once it has loaded ("kind", "href"). Kinds: "download" (a link
// that fills the window to /download?name=notes.txt), "slow-download" (a
// link to an export the server answers after two seconds),
// "broken-download" (a link to a download that breaks off), "script-download"
// (a script clicks such a link at load), "iframe-download" (a frame whose
// address is a download), "many-links" (a script clicks 200 links to the
// foreign host at load), "third-party-frames" (a frame of the foreign host,
// one whose address redirects there and five mailto: frames), "three-links" (three links to the foreign host,
// /one, /two and /three, each a third of the window, top to bottom) and
// "frame-link" (a frame that fills the window, all of it a link to the
// foreign host's /in-frame), "smb" (an smb:// link that fills the
// window) and "script-smb" (a script sends the page to that link at load).
std::string page_actions_page(std::string_view kind, std::string_view foreign);
// What /download?name=NAME serves, as an attachment named NAME (with
// "&slow=1" after two seconds, with "&broken=1" its first bytes only, then
// the connection ends).
std::string download_body(std::string_view name);

}
