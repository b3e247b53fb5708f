#include "tests/standin/pages.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vostrel::standin {

namespace {

// Replaces in one pass over the input, so the "&" of an entity it has just written is not escaped
// again: "a<b" becomes "a&lt;b". The bytes of a multi-byte UTF-8 character match no case and are
// copied unchanged.
std::string escape_html(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// The rules take their colours from variables, so the dark scheme only has to set the variables
// anew. The classes "in" and "out" on td are the ones transaction_table writes.
constexpr std::string_view style = R"css(
:root { color-scheme: light dark; --bg: #faf8f5; --card: #ffffff; --text: #1c1917; --muted: #57534e;
        --line: #e7e5e4; --accent: #7c3aed; --in: #15803d; --out: #b91c1c; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #171412; --card: #1f1b18; --text: #f5f5f4; --muted: #a8a29e; --line: #2e2a27;
          --accent: #a78bfa; --in: #4ade80; --out: #f87171; }
}
* { box-sizing: border-box; }
body { margin: 0; background: var(--bg); color: var(--text);
       font: 15px/1.5 system-ui, -apple-system, "Segoe UI", sans-serif; }
header { display: flex; align-items: center; gap: 2rem; padding: 0.9rem 2rem;
         border-bottom: 1px solid var(--line); background: var(--card); }
header .brand { font-weight: 700; font-size: 1.1rem; letter-spacing: 0.01em; }
header nav a { color: var(--muted); text-decoration: none; margin-right: 1.25rem; }
header nav a.here { color: var(--text); font-weight: 600; }
header .who { margin-left: auto; color: var(--muted); font-size: 0.9rem; }
main { max-width: 60rem; margin: 0 auto; padding: 2rem; }
h1 { font-size: 1.6rem; margin: 0 0 0.25rem; }
p.lead { color: var(--muted); margin: 0 0 1.75rem; }
.cards { display: grid; grid-template-columns: repeat(3, 1fr); gap: 1rem; margin-bottom: 2rem; }
.card { background: var(--card); border: 1px solid var(--line); border-radius: 12px; padding: 1rem 1.25rem; }
.card .label { color: var(--muted); font-size: 0.85rem; }
.card .value { font-size: 1.5rem; font-weight: 650; margin-top: 0.2rem; }
table { width: 100%; border-collapse: collapse; background: var(--card); border: 1px solid var(--line);
        border-radius: 12px; overflow: hidden; }
th, td { text-align: left; padding: 0.7rem 1rem; border-bottom: 1px solid var(--line); }
th { color: var(--muted); font-weight: 500; font-size: 0.85rem; }
tr:last-child td { border-bottom: none; }
td.amount { text-align: right; font-variant-numeric: tabular-nums; font-weight: 600; }
td.in { color: var(--in); } td.out { color: var(--out); }
form.panel { display: grid; gap: 0.75rem; max-width: 24rem; background: var(--card);
             border: 1px solid var(--line); border-radius: 12px; padding: 1.5rem; margin-bottom: 2rem; }
input { font: inherit; padding: 0.55rem 0.75rem; border: 1px solid var(--line); border-radius: 8px;
        background: var(--bg); color: var(--text); }
button, a.button { font: inherit; font-weight: 600; padding: 0.6rem 1.2rem; border: none; border-radius: 8px;
                   background: var(--accent); color: #fff; cursor: pointer; text-decoration: none;
                   display: inline-block; text-align: center; }
.center { min-height: 100vh; display: grid; place-items: center; }
.notice { color: var(--out); font-weight: 600; }
)css";

// Posts what the page sees to the stand-in once it has loaded, and again
// when it comes back from the back-forward cache ("restored": true).
constexpr std::string_view report_script = R"js(
<script>
addEventListener("pageshow", (event) => {
  const seen = {
    restored: event.persisted,
    device_pixel_ratio: devicePixelRatio,
    page: location.pathname,
    href: location.href,
    app_url: window.__VOSTREL_APP_URL === undefined ? null : window.__VOSTREL_APP_URL,
    app_url_type: typeof window.__VOSTREL_APP_URL,
    history_length: history.length,
    user_agent: navigator.userAgent,
    inner_width: innerWidth,
    inner_height: innerHeight,
  };
  // How long the document took from DOMContentLoaded to its load event,
  // for the start-up benchmark.
  const timing = performance.getEntriesByType("navigation")[0];
  if (timing)
    seen.content_loaded_to_load_ms = timing.loadEventStart - timing.domContentLoadedEventEnd;
  fetch("/__report", { method: "POST", headers: { "Content-Type": "application/json" },
                       body: JSON.stringify(seen) });
});
</script>
)js";

// Only `title` is escaped here. `body` goes in as markup, so a caller that puts request text into
// it must escape that text first.
std::string document(std::string_view title, std::string_view body)
{
    std::string html = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    html += escape_html(title);
    html += " · Vostrel</title>\n<style>";
    html += style;
    html += "</style>\n</head>\n<body>\n";
    html += body;
    // Stands after the content but is still run while the document is parsed, so its listener is
    // in place before pageshow fires.
    html += report_script;
    html += "</body>\n</html>\n";
    return html;
}

// `here` must be the visible name of a link, exactly as written below; with another text no link
// is marked as the current one.
std::string header(std::string_view here)
{
    auto link = [&](std::string_view href, std::string_view name) {
        std::string a = "<a href=\"";
        a += href;
        a += "\"";
        if (name == here)
            a += " class=\"here\"";
        a += ">";
        a += name;
        a += "</a>";
        return a;
    };
    return "<header><span class=\"brand\">Vostrel</span><nav>" + link("/dashboard", "Dashboard")
        + link("/transactions", "Transactions") + "</nav><span class=\"who\">Sam Rivera · Stand-in</span></header>\n";
}

// One row of the table, as finished display text. The views own nothing, so they must point at
// text that lives as long as the program, as the literals below do.
struct Transaction {
    std::string_view date;
    std::string_view description;
    std::string_view category;
    std::string_view amount;
    // Chooses the colour class only. It is not derived from the sign in `amount`, so the two have
    // to be kept in agreement by hand.
    bool income;
};

// The array takes its size from the list, so a row can be added without changing a count. Rows are
// shown in this order, and the transactions page promises newest first.
constexpr std::array transactions {
    Transaction { "12 May", "Salary — Northwind Ltd", "Income", "+ €3,240.00", true },
    Transaction { "11 May", "Greengrocer on Mill Street", "Groceries", "− €36.80", false },
    Transaction { "10 May", "City transit pass", "Transport", "− €49.00", false },
    Transaction { "09 May", "Rent, May", "Housing", "− €1,150.00", false },
    Transaction { "08 May", "Café Lumen", "Eating out", "− €7.40", false },
    Transaction { "06 May", "Refund — headphones", "Shopping", "+ €89.99", true },
};

// The cells are pasted in without escaping, so an entry with "&" or "<" in it would have to be
// written as an entity in the array.
std::string transaction_table()
{
    std::string rows;
    for (auto const& t : transactions) {
        rows += "<tr><td>";
        rows += t.date;
        rows += "</td><td>";
        rows += t.description;
        rows += "</td><td>";
        rows += t.category;
        rows += "</td><td class=\"amount ";
        rows += t.income ? "in" : "out";
        rows += "\">";
        rows += t.amount;
        rows += "</td></tr>\n";
    }
    // The amount heading is aligned in place because the shared th rule aligns left, while
    // td.amount aligns right.
    return "<table><thead><tr><th>Date</th><th>Description</th><th>Category</th><th style=\"text-align:right\">Amount</th>"
           "</tr></thead><tbody>\n"
        + rows + "</tbody></table>\n";
}

}

// The form is sent with GET, so Continue asks for /dashboard with the fields in the query. That
// route does not look at them, and neither field is required, so empty ones lead there too.
std::string sign_in_page()
{
    return document("Sign in", R"html(<main class="center"><form class="panel" action="/dashboard" method="get">
<h1>Sign in to Vostrel</h1>
<p class="lead">This is the local stand-in of the hosted application.</p>
<input type="email" name="email" placeholder="you@example.com" autocomplete="off">
<input type="password" name="password" placeholder="Password">
<button type="submit">Continue</button>
</form></main>
)html");
}

// Only writes the number into the text, as in "answered 503 on purpose"; the route sets the
// response's real status itself.
std::string sign_in_error_page(int status)
{
    return document("Server error", "<main class=\"center\"><div><h1>Something went wrong</h1><p class=\"notice\">The stand-in answered "
            + std::to_string(status) + " on purpose.</p></div></main>\n");
}

std::string dashboard_page()
{
    // The figures are fixed text that matches the table: income is 3,240.00 + 89.99 = 3,329.99 and
    // spending is 36.80 + 49.00 + 1,150.00 + 7.40 = 1,243.20. A changed row needs a changed card.
    return document("Dashboard", header("Dashboard") + R"html(<main>
<h1 id="title">Dashboard</h1>
<p class="lead">Good morning, Sam. Here is where your money went this month.</p>
<div class="cards">
  <div class="card"><div class="label">Balance</div><div class="value">€8,412.57</div></div>
  <div class="card"><div class="label">Income in May</div><div class="value">€3,329.99</div></div>
  <div class="card"><div class="label">Spending in May</div><div class="value">€1,243.20</div></div>
</div>
<h2>Recent transactions</h2>
)html" + transaction_table() + "</main>\n");
}

// The mode changes only what stands above the table; the rows are the same in each case. A mode
// other than the two named ones gives the plain list.
std::string transactions_page(std::string_view mode)
{
    std::string body = header("Transactions") + "<main>\n<h1 id=\"title\">Transactions</h1>\n";
    if (mode == "add") {
        // The button has type "button", so a click on it does not submit the form and the page
        // stays as it is.
        body += R"html(<form class="panel" id="add"><h2>New entry</h2>
<input name="description" placeholder="Description" autofocus>
<input name="amount" placeholder="Amount, e.g. -12.50">
<button type="button">Add entry</button></form>
)html";
    } else if (mode == "search") {
        // With one field and no action, Enter loads /transactions?q=..., which no longer has
        // "search" in its query, so the answer is the plain list.
        body += R"html(<form class="panel" id="search"><input type="search" name="q" placeholder="Search transactions" autofocus></form>
)html";
    } else {
        body += "<p class=\"lead\">Every entry you have kept, newest first.</p>\n";
    }
    body += transaction_table() + "</main>\n";
    return document("Transactions", body);
}

// Picks the target path, quotes it for a script string, and returns a page that moves on to it 300
// ms after load. location.replace puts the target in the place of this page in the history, so
// going back does not run the hand-off again.
std::string handoff_page(std::string_view ticket, std::string_view to)
{
    // Only a path of this origin: "//host" and "/\host" would leave it.
    std::string target = "/dashboard";
    // The size test comes first so that to[1] exists. "/transactions?add=1" is kept;
    // "transactions" has no leading slash and leaves the target at /dashboard.
    if (to.size() > 1 && to[0] == '/' && to[1] != '/' && to[1] != '\\')
        target = std::string(to);
    if (to == "/")
        target = "/dashboard";
    // The target lands inside a script, where entities are not decoded: escape_html would leave a
    // literal "&amp;" in the address. Script escapes are used instead.
    std::string quoted;
    for (char c : target) {
        // A quote or backslash would change where the string ends, "<" could begin a closing
        // script tag, and a raw line break is not allowed in the string. The cast matters where
        // char is signed: a UTF-8 byte such as 0xC3 would be negative and count as below 0x20.
        if (c == '"' || c == '\\' || c == '<' || static_cast<unsigned char>(c) < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(c));
            quoted += buffer;
        } else {
            quoted += c;
        }
    }
    return document("Signing in", "<main class=\"center\"><div><h1>Signing you in…</h1><p class=\"lead\">Ticket <code id=\"ticket\">"
            + escape_html(ticket) + "</code></p></div></main>\n<script>addEventListener(\"load\", () => setTimeout(() => location.replace(\""
            + quoted + "\"), 300));</script>\n");
}

// Sent by the server's error handler for status 404, which replaces the content and leaves the
// status alone.
std::string not_found_page()
{
    return document("Not found", "<main class=\"center\"><div><h1>Not found</h1><p class=\"lead\"><a href=\"/dashboard\">Back to the dashboard</a></p></div></main>\n");
}

}

namespace vostrel::standin {

namespace {

// What a test page may name as its foreign host: a host and a port, nothing
// that could break out of an attribute or a script string.
std::string foreign_host(std::string_view foreign)
{
    // The same rule as plain_host in page_actions_page.cpp; change both together, or the two sets
    // of test pages will accept different hosts.
    bool plain = !foreign.empty() && std::all_of(foreign.begin(), foreign.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == ':' || c == '-';
    });
    return plain ? std::string(foreign) : std::string("localhost:9");
}

// Stands in the body and relies on document()'s style for --card, --accent and --line. As a class
// rule, .fill outranks the shared button rule, so a button fills the window without its usual
// colours and corners.
constexpr std::string_view fill_style = R"css(<style>
.fill { position: fixed; inset: 0; display: flex; align-items: center; justify-content: center; font-size: 2rem;
        border-radius: 0; border: none; background: var(--card); color: var(--accent); text-decoration: underline; }
iframe { position: fixed; left: 2rem; bottom: 2rem; width: 20rem; height: 8rem; border: 1px solid var(--line); }
</style>
)css";

// `kind` goes into a script string, so links_page passes it through escape_html. Scripts do not
// decode entities: an unlisted kind a"b is reported as a&quot;b.
std::string heartbeat_script(std::string_view kind)
{
    // The first beat comes after 150 ms with the number 1, the third after about 450 ms. Reading
    // the address of a frame from another origin throws, and the catch turns that into
    // "cross-origin"; a page without a frame reports null.
    return R"js(<script>
(() => {
  let beat = 0;
  const frameState = () => {
    const frame = document.querySelector("iframe");
    if (!frame) return null;
    try { return frame.contentWindow.location.href; } catch (e) { return "cross-origin"; }
  };
  setInterval(() => {
    beat += 1;
    fetch("/__report", { method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ page: location.pathname, kind: ")js"
        + std::string(kind) + R"js(", beat, href: location.href, frame: frameState() }) });
  }, 150);
})();
</script>
)js";
}

}

// Chooses one element by `kind` and wraps it with the fill style and the heartbeat, so a test can
// see from the beats whether the page is still shown after a click.
std::string links_page(std::string_view kind, std::string_view foreign)
{
    // Checked once here, because the branches below paste it into attributes and script strings
    // without escaping.
    auto host = foreign_host(foreign);
    auto http = "http://" + host;
    auto https = "https://" + host;
    std::string body;
    if (kind == "external") {
        body = "<a class=\"fill\" href=\"" + http + "/linked?a=1&amp;b=%20\">An article elsewhere</a>";
    } else if (kind == "blank") {
        body = "<a class=\"fill\" target=\"_blank\" href=\"" + https + "/blank?via=target\">Open in a new tab</a>";
    } else if (kind == "popup") {
        // The address is in single quotes because the onclick attribute already uses double ones.
        body = "<button class=\"fill\" type=\"button\" onclick=\"window.open('" + https + "/popup?via=script')\">Open a popup</button>";
    } else if (kind == "form") {
        // With POST the query in the action stays in the address, and the amount travels in the
        // body.
        body = "<form method=\"post\" action=\"" + http + "/form-target?step=1\"><input type=\"hidden\" name=\"amount\" value=\"12.50\">"
               "<button class=\"fill\" type=\"submit\">Pay elsewhere</button></form>";
    } else if (kind == "script") {
        // The delay leaves time for the load report and usually a first beat before the page is
        // left.
        body = "<p class=\"fill\">Leaving by script…</p><script>addEventListener(\"load\", () => setTimeout(() => { location.href = \"" + https
            + "/from-script#part\"; }, 200));</script>";
    } else if (kind == "iframe") {
        body = "<p class=\"fill\">A page with a foreign frame</p><iframe src=\"" + http + "/framed\"></iframe>";
    } else if (kind == "redirect") {
        body = "<a class=\"fill\" href=\"/redirect-out?to=http%3A%2F%2F" + host + "%2Fafter-redirect%3Fx%3D1\">Connect your bank</a>";
    } else if (kind == "mailto") {
        body = "<a class=\"fill\" href=\"mailto:someone@elsewhere.invalid?subject=Hello%20there\">Write to us</a>";
    } else if (kind == "tel") {
        body = "<a class=\"fill\" href=\"tel:+15550100\">Call us</a>";
    } else if (kind == "open-in-browser") {
        // Here open_in_browser is the name of a parameter. The "stays" kind below has the same
        // word as a value, so a plain search for the word in the address would confuse the two.
        body = "<a class=\"fill\" href=\"/dashboard?open_in_browser=1\">Sign in with your browser</a>";
    } else if (kind == "stays") {
        body = "<a class=\"fill\" href=\"/dashboard?x=open_in_browser\">The dashboard</a>";
    } else if (kind == "sign-in") {
        body = "<a class=\"fill\" href=\"https://app.vostrel.com/\">Vostrel</a>";
    } else {
        // The heartbeat still reports the kind that was asked for, unlike page_actions_page, which
        // reports "unknown".
        body = "<p class=\"fill\">Unknown kind</p>";
    }
    return document("Links", std::string(fill_style) + "<main>" + body + "</main>\n" + heartbeat_script(escape_html(kind)));
}

}
