// The page bridge with the real window: the real program (in the probe of
// tests/e2e/bridge_probe.cpp, which only adds a way to run a test's script
// as a script of a page the program shows), its web extension, and its
// permission table. The launcher page may read the window's title; a page of
// the stand-in of the hosted application may not; neither may close the
// window or call a plug-in; a call sent just before the page leaves for the
// launcher page is judged as the page that sent it; the launcher page's own
// tray icon shows on a panel (vostrel-sni-host), its menu's items reach the
// page, and the icon goes with the page; and none of it writes to standard
// error.

#include "shell/assets.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/standin/standin.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

namespace vostrel::e2e {

namespace {

using Json = nlohmann::json;
using standin::Report;
using standin::Standin;
using standin::StandinOptions;

constexpr char const* probe = VOSTREL_E2E_BRIDGE_PROBE;
constexpr char const* sni_host = VOSTREL_E2E_SNI_HOST;

std::string launcher_url()
{
    return std::string(shell::asset_scheme) + "://" + std::string(shell::asset_host) + "/index.html";
}

std::string refusal(std::string const& command)
{
    return "Command " + command + " not allowed by ACL";
}

// The calls both kinds of page make; only the first is granted, and only
// to the launcher page.
std::vector<std::string> const refused_everywhere { "window.close", "dialog.message", "opener.open_url", "updater.check",
    "window_state.save", "deep_link.get_current" };

std::string commands_text()
{
    std::string text = "window.title";
    for (auto const& command : refused_everywhere)
        text += "," + command;
    return text;
}

// Waits until the window says (or stops saying) it is maximised.
bool wait_for_maximized(std::string const& display, std::string const& window, bool maximized, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        auto state = run_command({ "xprop", "-id", window, "_NET_WM_STATE" }, { { "DISPLAY", display } });
        if ((state.output.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos) == maximized)
            return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// What the program wrote on its standard output and error, without the
// warnings about the session's accessibility bus (from GTK's and WebKit's
// accessibility support, and from the web process sandbox's D-Bus proxy for
// that bus, which names itself "process"), which come and go with that bus
// and are none of the program's doing.
std::string program_output(std::string const& log)
{
    std::string kept;
    std::size_t start = 0;
    while (start < log.size()) {
        auto end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        auto line = log.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line.find("accessibility bus") != std::string::npos || line.find("a11y bus") != std::string::npos)
            continue;
        if (line.starts_with("** (process:") && line.find("Failed to connect to bus: ") != std::string::npos)
            continue;
        kept += line + "\n";
    }
    return kept;
}

class BridgeTest : public E2ETest {
protected:
    // A port with nothing on it yet: the launcher page stays up with its
    // offline notice until the test starts the stand-in there.
    void reserve_port()
    {
        auto standin = Standin::start({});
        ASSERT_TRUE(standin);
        m_port = standin->port();
        m_app_url = standin->base_url();
    }

    std::unique_ptr<Standin> serve()
    {
        StandinOptions options;
        options.port = m_port;
        auto standin = Standin::start(options);
        EXPECT_TRUE(standin) << "the stand-in could not listen on port " << m_port;
        return standin;
    }

    // The probe, running `script` in the launcher page once it loaded.
    std::shared_ptr<Process> start_probe(std::string const& script)
    {
        auto script_file = artifact("launcher-script.js");
        std::ofstream(script_file) << script;
        m_out = artifact("launcher-result.json");
        std::filesystem::remove(m_out);
        return start(probe, {},
            { { "VOSTREL_E2E_APP_URL", m_app_url }, { "VOSTREL_PROBE_WHEN", launcher_url() }, { "VOSTREL_PROBE_SCRIPT", script_file.string() },
                { "VOSTREL_PROBE_OUT", m_out.string() } });
    }

    std::optional<Json> launcher_result(std::chrono::milliseconds timeout = 60s)
    {
        if (auto line = wait_for_first_line(m_out, timeout))
            return Json::parse(*line, nullptr, false);
        return std::nullopt;
    }

    // The stand-in, once the launcher page is up with its offline notice
    // and the launcher script is waiting for it (so that the launcher page
    // itself does not move on to the dashboard first).
    std::unique_ptr<Standin> serve_after_launcher(Process& vostrel)
    {
        auto going = launcher_result();
        EXPECT_TRUE(going && *going == "going") << "the launcher script did not run; program log:\n" << vostrel.log_text();
        return serve();
    }

    // A launcher script that waits for the stand-in, then sends the window
    // to one of its pages.
    std::string go_to(std::string const& path_and_query)
    {
        return R"js(
const base = window.__VOSTREL_APP_URL;
(async () => {
  for (;;) {
    try { await fetch(base + "/sign-in", { mode: "no-cors", cache: "no-store" }); break; }
    catch (e) { await new Promise((done) => setTimeout(done, 100)); }
  }
  location.replace(base + ")js"
            + path_and_query + R"js(");
})();
return "going";
)js";
    }

    std::uint16_t m_port { 0 };
    std::string m_app_url;
    std::filesystem::path m_out;
};

TEST_F(BridgeTest, TheLauncherPageReadsTheTitleAndIsRefusedTheRest)
{
    reserve_port();
    auto vostrel = start_probe(R"js(
const invoke = window.__VOSTREL_INVOKE__;
const settle = async (command, args) => {
  try { return { ok: await invoke(command, args) }; } catch (e) { return { error: String(e) }; }
};
const results = {};
for (const command of ")js" + commands_text() + R"js(".split(","))
  results[command] = await settle(command, {});
let heard = null;
const listener = await invoke("event.listen", { event: "probe-ping", handler: (event) => { heard = event; } });
await invoke("event.emit", { event: "probe-ping", payload: { n: 7 } });
for (let i = 0; i < 100 && !heard; i++)
  await new Promise((done) => setTimeout(done, 20));
results["window.toggle_maximize"] = await settle("window.toggle_maximize", {});
return { href: location.href, invoke_type: typeof invoke, results, listener, heard };
)js");

    auto result = launcher_result();
    ASSERT_TRUE(result) << "the launcher script gave nothing; program log:\n" << vostrel->log_text();
    ASSERT_TRUE(result->is_object()) << *result;
    EXPECT_EQ((*result)["href"], launcher_url());
    EXPECT_EQ((*result)["invoke_type"], "function");
    auto const& results = (*result)["results"];
    EXPECT_EQ(results["window.title"], (Json { { "ok", "Vostrel" } })) << results.dump();
    for (auto const& command : refused_everywhere)
        EXPECT_EQ(results[command], (Json { { "error", refusal(command) } })) << command;
    // An event the page emitted came back to the function it gave.
    EXPECT_EQ((*result)["heard"], (Json { { "event", "probe-ping" }, { "id", (*result)["listener"] }, { "payload", { { "n", 7 } } } }));
    // The one command that changes the window did its work.
    EXPECT_EQ(results["window.toggle_maximize"], (Json { { "ok", nullptr } }));
    auto window = find_window(display(), "Vostrel", 10s);
    ASSERT_TRUE(window);
    EXPECT_TRUE(wait_for_maximized(display(), *window, true, 10s)) << "the launcher page's toggle did not maximise the window";

    // Refused calls leave nothing on standard error (or output).
    EXPECT_EQ(program_output(vostrel->log_text()), "");
}

TEST_F(BridgeTest, AHostedPageIsRefusedEverythingAndItsBadCallsAreAnswered)
{
    reserve_port();
    auto vostrel = start_probe(go_to("/bridge?mode=check&commands=" + commands_text()));
    auto standin = serve_after_launcher(*vostrel);
    ASSERT_TRUE(standin);
    auto report = standin->wait_for_report([](Report const& r) { return r.value("page", "") == "/bridge" && r.contains("results"); }, 60s);
    ASSERT_TRUE(report) << "the stand-in's bridge page never reported; program log:\n" << vostrel->log_text();

    // The call API is there in the main frame of every page, not in frames.
    EXPECT_EQ((*report)["invoke_type"], "function");
    EXPECT_EQ((*report)["frame_invoke_type"], "undefined");
    auto const& results = (*report)["results"];
    EXPECT_EQ(results["window.title"], (Json { { "error", refusal("window.title") } }));
    for (auto const& command : refused_everywhere)
        EXPECT_EQ(results[command], (Json { { "error", refusal(command) } })) << command;

    // Calls no program could read fail in the page, each with its reason.
    auto const& hostile = (*report)["hostile"];
    auto error_of = [&](char const* name) { return hostile[name].value("error", std::string("(answered: ") + hostile[name].dump() + ")"); };
    EXPECT_THAT(error_of("cyclic"), testing::StartsWith("the arguments cannot be sent: "));
    EXPECT_THAT(error_of("bigint"), testing::StartsWith("the arguments cannot be sent: "));
    EXPECT_EQ(error_of("number_command"), "invalid bridge message: `command` must be a string");
    EXPECT_EQ(error_of("no_command"), "invalid bridge message: no `command`");
    EXPECT_EQ(error_of("symbol_command"), "invalid bridge message: no `command`");
    EXPECT_THAT(error_of("deep"), testing::StartsWith("the arguments cannot be sent: "));
    EXPECT_EQ(error_of("huge"), "the call is larger than 4 MiB");
    EXPECT_EQ(error_of("throwing_getter"), "the arguments cannot be sent: boom");
    EXPECT_EQ(error_of("forged_origin"), refusal("window.title"));

    EXPECT_EQ(program_output(vostrel->log_text()), "");
}

TEST_F(BridgeTest, ACallSentJustBeforeLeavingForTheLauncherIsJudgedAsItsSender)
{
    reserve_port();
    auto vostrel = start_probe(go_to("/bridge?mode=race&to=" + launcher_url()));
    auto standin = serve_after_launcher(*vostrel);
    ASSERT_TRUE(standin);
    ASSERT_TRUE(standin->wait_for_report([](Report const& r) { return r.value("stage", "") == "racing"; }, 60s))
        << "the race page never ran; program log:\n" << vostrel->log_text();
    // The launcher page came back, checked the stand-in and moved on.
    ASSERT_TRUE(standin->wait_for_report([](Report const& r) { return r.value("page", "") == "/dashboard"; }, 60s))
        << "the launcher page did not come back; program log:\n" << vostrel->log_text();

    auto window = find_window(display(), "Vostrel", 10s);
    ASSERT_TRUE(window);
    // Judged as the launcher's, the toggle would have maximised the window.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(wait_for_maximized(display(), *window, false, 1s)) << "a hosted page's call was judged as the launcher page's";
    EXPECT_EQ(program_output(vostrel->log_text()), "");
}

TEST_F(BridgeTest, AFloodOfCallsIsAnsweredAndTheProgramGoesOn)
{
    reserve_port();
    auto vostrel = start_probe(go_to("/bridge?mode=flood&n=20000"));
    auto standin = serve_after_launcher(*vostrel);
    ASSERT_TRUE(standin);
    auto report = standin->wait_for_report([](Report const& r) { return r.value("mode", "") == "flood"; }, 90s);
    ASSERT_TRUE(report) << "the flood page never reported; program log:\n" << vostrel->log_text();
    auto const& counts = (*report)["counts"];
    int settled = 0;
    for (auto const& [outcome, count] : counts.items()) {
        EXPECT_TRUE(outcome == refusal("window.title") || outcome == "too many calls in flight") << outcome;
        settled += count.get<int>();
    }
    EXPECT_EQ(settled, 20000) << counts.dump();
    EXPECT_EQ((*report)["after"], (Json { { "error", refusal("window.title") } }));
    EXPECT_FALSE(vostrel->wait(0ms)) << "the program ended";
    EXPECT_EQ(program_output(vostrel->log_text()), "");
}

}

// The item a panel shows for the tray icon `id`, as vostrel-sni-host reads
// it; nothing when there is none within `seconds`.
std::optional<Json> panel_item(std::string const& id, int seconds)
{
    auto shown = run_command({ sni_host, "show", std::to_string(seconds), "com.vostrel.desktop-" + id }, {}, std::chrono::seconds(seconds + 10));
    if (shown.status != 0)
        return std::nullopt;
    auto json = Json::parse(shown.output, nullptr, false);
    return json.is_discarded() ? std::nullopt : std::optional<Json>(json);
}

// Waits until the item `id` shows what `shows` looks for.
std::optional<Json> wait_for_panel(std::string const& id, std::function<bool(Json const&)> const& shows, std::chrono::milliseconds timeout = 15s)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<Json> item;
    do {
        item = panel_item(id, 5);
        if (item && shows(*item))
            return item;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return item;
}

std::vector<std::string> menu_labels(Json const& item)
{
    std::vector<std::string> labels;
    for (auto const& entry : item.at("layout").at("root").at("children")) {
        auto const& properties = entry.at("properties");
        labels.push_back(properties.value("type", "") == "separator" ? "---" : properties.value("label", ""));
    }
    return labels;
}

TEST_F(BridgeTest, TheLauncherPagesTrayIconShowsOnThePanelReachesThePageAndGoesWithIt)
{
    auto watcher = start(sni_host, { "watch" }, {});
    reserve_port();
    // A 16 x 16 red icon, a menu of three items, and a tray icon; each item
    // answers by changing the icon, as a page would.
    auto vostrel = start_probe(R"js(
const invoke = window.__VOSTREL_INVOKE__;
const red = [];
for (let i = 0; i < 16 * 16; i++) red.push(255, 0, 0, 255);
const image = await invoke("image.new", { width: 16, height: 16, rgba: red });
let tray = null;
const say = await invoke("menu.new", { kind: "item", id: "say", text: "Say hello",
  handler: (event) => invoke("tray.set_tooltip", { rid: tray.rid, tooltip: "chose " + event.id }) });
const muted = await invoke("menu.new", { kind: "check", id: "muted", text: "Muted", checked: true,
  handler: (event) => invoke("tray.set_title", { rid: tray.rid, title: "muted " + event.checked }) });
const leave = await invoke("menu.new", { kind: "item", id: "leave", text: "Leave",
  handler: () => location.replace(location.href.split("?")[0] + "?again") });
const menu = await invoke("menu.new", { kind: "menu", items: [say.rid, muted.rid, "separator", leave.rid] });
tray = await invoke("tray.new", { id: "page-tray", tooltip: "From the page", title: "Page", icon: image, menu: menu.rid });
return tray;
)js");
    auto result = launcher_result();
    ASSERT_TRUE(result) << "the launcher script gave nothing; program log:\n" << vostrel->log_text();
    ASSERT_TRUE(result->is_object() && result->contains("rid")) << *result;
    EXPECT_EQ((*result)["id"], "page-tray");

    auto item = panel_item("page-tray", 20);
    ASSERT_TRUE(item) << "the page's tray icon did not reach the panel; program log:\n" << vostrel->log_text();
    EXPECT_EQ(item->value("Status", ""), "Active");
    EXPECT_EQ(item->at("ToolTip")[2], "From the page");
    EXPECT_EQ(item->value("XAyatanaLabel", ""), "Page");
    auto const& pixmaps = item->at("IconPixmap");
    ASSERT_EQ(pixmaps.size(), 1u);
    EXPECT_EQ(pixmaps[0][0], 16);
    EXPECT_EQ(pixmaps[0][1], 16);
    // ARGB in network byte order: opaque red.
    EXPECT_EQ((std::vector<int> { pixmaps[0][2][0], pixmaps[0][2][1], pixmaps[0][2][2], pixmaps[0][2][3] }), (std::vector<int> { 255, 255, 0, 0 }));
    EXPECT_EQ(menu_labels(*item), (std::vector<std::string> { "Say hello", "Muted", "---", "Leave" }));
    auto const& muted = item->at("layout").at("root").at("children")[1].at("properties");
    EXPECT_EQ(muted.value("toggle-type", ""), "checkmark");
    EXPECT_EQ(muted.value("toggle-state", -1), 1);
    // The program's own icon is there beside it, as it was.
    auto own = panel_item("tray", 5);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->at("ToolTip")[2], "Vostrel");

    // Chosen on the panel, an item reaches the page's function, which
    // changes the icon; a check item turns first.
    ASSERT_EQ(run_command({ sni_host, "click", "Say hello", "com.vostrel.desktop-page-tray" }).status, 0);
    item = wait_for_panel("page-tray", [](Json const& shown) { return shown.at("ToolTip")[2] == "chose say"; });
    ASSERT_TRUE(item);
    EXPECT_EQ(item->at("ToolTip")[2], "chose say") << "program log:\n" << vostrel->log_text();
    ASSERT_EQ(run_command({ sni_host, "click", "Muted", "com.vostrel.desktop-page-tray" }).status, 0);
    item = wait_for_panel("page-tray", [](Json const& shown) { return shown.value("XAyatanaLabel", "") == "muted false"; });
    ASSERT_TRUE(item);
    EXPECT_EQ(item->value("XAyatanaLabel", ""), "muted false");
    EXPECT_EQ(item->at("layout").at("root").at("children")[1].at("properties").value("toggle-state", -1), 0);

    // The page leaves, and its icon with it; the program's stays.
    ASSERT_TRUE(panel_item("page-tray", 0)) << "a look that waits for nothing sees the icon while it is there";
    ASSERT_EQ(run_command({ sni_host, "click", "Leave", "com.vostrel.desktop-page-tray" }).status, 0);
    bool gone = false;
    for (int i = 0; i < 50 && !gone; ++i) {
        gone = !panel_item("page-tray", 0);
        if (!gone)
            std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(gone) << "the page's tray icon stayed after the page left";
    own = panel_item("tray", 5);
    ASSERT_TRUE(own) << "the program's tray icon went with the page's";
    EXPECT_EQ(own->at("ToolTip")[2], "Vostrel");
    EXPECT_FALSE(vostrel->wait(0ms)) << "the program ended";
    EXPECT_EQ(program_output(vostrel->log_text()), "");
}

}
