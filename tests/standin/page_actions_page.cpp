// Pages that try to start things on the desktop: downloads and hand-offs
// to other programs, by the user's click and by script alone.

#include "tests/standin/pages.h"

#include <algorithm>

namespace vostrel::standin {

namespace {

// A host and a port, nothing that could leave an attribute or a string.
std::string plain_host(std::string_view foreign)
{
    // std::all_of is true for an empty range, so an empty name has to be refused on its own.
    bool plain = !foreign.empty() && std::all_of(foreign.begin(), foreign.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == ':' || c == '-';
    });
    // One character outside the set drops the whole value: "localhost:8123" is kept, "localhost/x"
    // becomes "localhost:9".
    return plain ? std::string(foreign) : std::string("localhost:9");
}

// Leaves the body element open; page_actions_page closes it after the content and the report
// script.
constexpr std::string_view head = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Page actions</title><style>
body { margin: 0; font: 20px system-ui, sans-serif; }
.fill { position: fixed; inset: 0; display: flex; align-items: center; justify-content: center; }
.third { position: fixed; left: 0; right: 0; height: 33.3%; display: flex; align-items: center; justify-content: center; }
iframe { position: fixed; left: 1rem; bottom: 1rem; width: 12rem; height: 5rem; }
</style></head><body>
)html";

// `kind` is pasted into a script string as it is, so the caller must pass a plain word;
// page_actions_page swaps an unlisted kind for "unknown" first.
std::string report_script(std::string_view kind)
{
    return "<script>addEventListener(\"load\", () => fetch(\"/__report\", { method: \"POST\", headers: { \"Content-Type\": "
           "\"application/json\" }, body: JSON.stringify({ page: location.pathname, kind: \""
        + std::string(kind) + "\", href: location.href }) }));</script>\n";
}

}

std::string page_actions_page(std::string_view kind, std::string_view foreign)
{
    auto host = plain_host(foreign);
    std::string body;
    std::string known;
    if (kind == "download") {
        body = "<a class=\"fill\" href=\"/download?name=notes.txt\">Download the notes</a>";
    } else if (kind == "slow-download") {
        // The parser turns "&amp;" into "&", so the request carries name=export.csv and slow=1,
        // and the server sleeps 2000 ms before it answers.
        body = "<a class=\"fill\" href=\"/download?name=export.csv&amp;slow=1\">Export (made on request)</a>";
    } else if (kind == "broken-download") {
        // The server announces 100000 bytes, sends the first 8 of download_body ("the page") and
        // ends the answer there.
        body = "<a class=\"fill\" href=\"/download?name=broken.txt&amp;broken=1\">Download a file that breaks off</a>";
    } else if (kind == "script-download") {
        // This load listener is added before the one of report_script, but it only starts a timer:
        // the report's fetch is under way 200 ms before the click.
        body = "<p class=\"fill\">Downloading by script…</p><script>addEventListener(\"load\", () => setTimeout(() => {"
               " const a = document.createElement(\"a\"); a.href = \"/download?name=script.txt\"; document.body.append(a); a.click(); }, 200));"
               "</script>";
    } else if (kind == "iframe-download") {
        body = "<p class=\"fill\">A page with a frame that downloads</p><iframe src=\"/download?name=notes.txt\"></iframe>";
    } else if (kind == "many-links") {
        // The clicks run in one loop without a pause, and n goes from 0 to 199, so no two
        // addresses are the same.
        body = "<p class=\"fill\">Clicking 200 links by script…</p><script>addEventListener(\"load\", () => setTimeout(() => {"
               " for (let i = 0; i < 200; ++i) { const a = document.createElement(\"a\"); a.href = \"https://"
            + host + "/many?n=\" + i; document.body.append(a); a.click(); } }, 200));</script>";
    } else if (kind == "third-party-frames") {
        body = "<p class=\"fill\">A page with frames of others</p><iframe src=\"http://" + host + "/framed\"></iframe>";
        // A frame of the application's own whose address sends it elsewhere.
        body += "<iframe src=\"/redirect-out?to=http%3A%2F%2F" + host + "%2Fredirected-frame\"></iframe>";
        for (int i = 0; i < 5; ++i)
            body += "<iframe src=\"mailto:frame" + std::to_string(i) + "@elsewhere.invalid\"></iframe>";
    } else if (kind == "three-links") {
        char const* names[] = { "one", "two", "three" };
        // std::to_string gives "0.000000", "33.300000" and "66.600000"; the first four characters
        // make the tops 0.00%, 33.3% and 66.6%, which fit the 33.3% height of .third.
        for (int i = 0; i < 3; ++i)
            body += "<a class=\"third\" style=\"top: " + std::to_string(i * 33.3).substr(0, 4) + "%\" href=\"https://" + host + "/" + names[i]
                + "\">Link " + names[i] + "</a>";
    } else if (kind == "frame-link") {
        // The inner quotes are written as &quot; because a plain one would end the srcdoc
        // attribute; the frame's own parser then sees ordinary quotes.
        body = "<iframe style=\"position: fixed; inset: 0; width: 100%; height: 100%; border: 0\" srcdoc=\"<a href=&quot;https://" + host
            + "/in-frame&quot; style=&quot;position: fixed; inset: 0; display: block&quot;>A link in a frame</a>\"></iframe>";
    } else if (kind == "script-smb") {
        body = "<p class=\"fill\">Opening a share by script…</p><script>addEventListener(\"load\", () => setTimeout(() => {"
               " location.href = \"smb://fileserver.invalid/share/report.ods\"; }, 200));</script>";
    } else if (kind == "smb") {
        body = "<a class=\"fill\" href=\"smb://fileserver.invalid/share/report.ods\">The shared report</a>";
    } else {
        body = "<p class=\"fill\">Unknown kind</p>";
        // The report script gets this fixed word instead of the text from the query.
        kind = "unknown";
    }
    return std::string(head) + body + "\n" + report_script(kind) + "</body></html>\n";
}

std::string download_body(std::string_view name)
{
    // The fixed words are longer than 8 bytes, so the part a broken download sends is the same for
    // any name.
    return "the page's file " + std::string(name) + "\n";
}

}
