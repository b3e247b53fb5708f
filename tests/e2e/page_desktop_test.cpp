// Where a page meets the desktop, in the real window (the program in the
// probe of tests/e2e/bridge_probe.cpp, which runs a test's script as a
// script of the page): the context menu, read as a screen reader reads it
// (AT-SPI) after a right click; alert, confirm and prompt, found as native
// dialogs of the program and answered with the keyboard and the mouse; and
// permissions: the application's own pages show desktop notifications,
// which a notification service of the test's own (vostrel-notification-
// recorder, on the test's session bus) records, and whose click brings the
// window forward, while every other permission is refused without a prompt.

#include "tests/e2e/accessibility.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/notification_service.h"
#include "tests/standin/standin.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace vostrel::e2e {

namespace {

using Json = nlohmann::json;
using standin::Standin;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr char const* probe = VOSTREL_E2E_BRIDGE_PROBE;

class PageDesktopTest : public E2ETest {
protected:
    void SetUp() override
    {
        E2ETest::SetUp();
        std::string problem;
        ASSERT_TRUE(prepare_accessibility_bus_once(display(), m_home.parent_path() / "a11y", problem)) << problem;
        m_standin = Standin::start({});
        ASSERT_TRUE(m_standin) << "the stand-in could not listen";
    }

    // The probe, running `script` in the dashboard once it loaded.
    void start_probe(std::string const& script, std::map<std::string, std::string> environment = {})
    {
        auto script_file = artifact("page-script.js");
        std::ofstream(script_file) << script;
        m_out = artifact("page-result.json");
        std::filesystem::remove(m_out);
        environment["VOSTREL_E2E_APP_URL"] = m_standin->base_url();
        environment["VOSTREL_PROBE_WHEN"] = m_standin->base_url() + "/dashboard";
        environment["VOSTREL_PROBE_SCRIPT"] = script_file.string();
        environment["VOSTREL_PROBE_OUT"] = m_out.string();
        m_program = start(probe, {}, environment);
    }

    std::optional<Json> result(std::chrono::milliseconds timeout = 60s)
    {
        if (auto line = wait_for_first_line(m_out, timeout))
            return Json::parse(*line, nullptr, false);
        ADD_FAILURE() << "the page's script gave nothing; program log:\n" << m_program->log_text();
        return std::nullopt;
    }

    CommandResult x(std::vector<std::string> argv) const { return run_command(argv, { { "DISPLAY", display() } }); }

    std::string main_window()
    {
        auto window = find_window(display(), "Vostrel", 30s);
        EXPECT_TRUE(window) << "no window titled \"Vostrel\"; program log:\n" << m_program->log_text();
        return window.value_or("");
    }

    // The visible windows titled `title`, as decimal ids.
    std::vector<std::string> windows_titled(std::string const& title) const
    {
        auto found = x({ "xdotool", "search", "--onlyvisible", "--name", "^" + title + "$" });
        std::vector<std::string> ids;
        std::istringstream lines(found.output);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty())
                ids.push_back(line);
        }
        return ids;
    }

    // The window X's WM_TRANSIENT_FOR names, as a decimal id; empty for none.
    std::string transient_for(std::string const& window) const
    {
        auto property = x({ "xprop", "-id", window, "WM_TRANSIENT_FOR" });
        auto at = property.output.find("window id # ");
        if (at == std::string::npos)
            return {};
        return std::to_string(std::stoul(property.output.substr(at + 12), nullptr, 16));
    }

    bool below(std::string const& window, std::string const& other) const { return stacked_below(display(), window, other); }

    void click(int x_position, int y_position, std::string const& button = "1")
    {
        auto clicked = x({ "xdotool", "mousemove", "--sync", std::to_string(x_position), std::to_string(y_position), "click", button });
        ASSERT_EQ(clicked.status, 0) << clicked.output;
    }

    void press(std::string const& key)
    {
        auto pressed = x({ "xdotool", "key", key });
        ASSERT_EQ(pressed.status, 0) << pressed.output;
    }

    void type(std::string const& text)
    {
        auto typed = x({ "xdotool", "type", "--delay", "30", text });
        ASSERT_EQ(typed.status, 0) << typed.output;
    }

    std::unique_ptr<Standin> m_standin;
    std::shared_ptr<Process> m_program;
    std::filesystem::path m_out;
};

// A popup menu of the program, as a screen reader finds it.
std::optional<AccessibleWindow> open_menu(int process_id, std::chrono::milliseconds timeout)
{
    return find_accessible_window(
        [process_id](AccessibleWindow const& window) {
            return window.process_id == process_id && !window.texts("menu item").empty() && window.role != "frame";
        },
        timeout);
}

// The page: three bands of 180 CSS pixels, a link, an image and a text
// field with a misspelt word, then empty page.
constexpr char const* context_page = R"js(
document.body.innerHTML = `
  <a id="link" href="/transactions" style="display:block;height:180px;background:#dde">Transactions</a>
  <img id="image" style="display:block;height:180px;width:480px">
  <textarea id="field" spellcheck="true" style="display:block;height:180px;width:600px;font-size:64px;box-sizing:border-box;margin:0;padding:0;border:0"></textarea>`;
document.body.style.margin = "0";
const canvas = document.createElement("canvas");
canvas.width = 48;
canvas.height = 24;
const paint = canvas.getContext("2d");
paint.fillStyle = "#6d28d9";
paint.fillRect(0, 0, 48, 24);
const image = document.getElementById("image");
await new Promise((loaded) => { image.onload = loaded; image.src = canvas.toDataURL("image/png"); });
// Typed, as a user would: the spelling checker marks the word it finished.
const field = document.getElementById("field");
field.focus();
document.execCommand("insertText", false, "teh ledger ");
await new Promise((done) => setTimeout(done, 500));
return "ready";
)js";

struct ContextMenuCase {
    std::string name;
    int band;                            // 0: link, 1: image, 2: text field, 3: empty page
    int x_in_band;                       // CSS pixels from the page's left edge
    std::vector<std::string> must_have;  // among the menu's items
    std::vector<std::string> exactly;    // when not empty: the whole menu
};

}

TEST_F(PageDesktopTest, TheContextMenuKeepsEditingAndCopyingAndLeavesOutTheBrowser)
{
    start_probe(context_page, { { "LANGUAGE", "en_US" }, { "LANG", "en_US.UTF-8" } });
    auto ready = result();
    ASSERT_TRUE(ready && *ready == "ready") << (ready ? ready->dump() : "");
    auto window = main_window();
    ASSERT_EQ(x({ "xdotool", "windowactivate", "--sync", window }).status, 0);
    // The program is in the accessibility tree before its menus are looked
    // for.
    auto frame = find_accessible_window(
        [&](AccessibleWindow const& found) { return found.process_id == m_program->pid() && found.role == "frame"; }, 20s);
    ASSERT_TRUE(frame) << describe_accessible_desktop();

    // Every browser item WebKit would show in these places.
    std::vector<std::string> const browser_items { "Back", "Forward", "Stop", "Reload", "Open Link", "Open Link in New Window",
        "Download Linked File", "Open Image in New Window", "Download Image", "Copy Image Address", "Input Methods",
        "Insert Unicode Control Character", "Inspect Element" };
    std::vector<ContextMenuCase> const cases {
        { "a link: copy its address, nothing else", 0, 100, {}, { "Copy Link Location" } },
        { "an image: copy it, nothing else", 1, 100, {}, { "Copy Image" } },
        { "a misspelt word: suggestions, then editing", 2, 50, { "the", "Ignore Spelling", "Learn Spelling", "Cut", "Copy", "Paste", "Delete", "Select All" }, {} },
        { "the empty page: no menu at all", 3, 100, {}, {} },
    };
    // The page's top left corner on the screen: the link's band, below the
    // menu bar.
    auto shown = screenshot(display(), artifact("context-page.png"));
    ASSERT_TRUE(shown);
    auto link = find_colour(*shown, 0xddddee);
    ASSERT_TRUE(link) << "the page's link is not on screen";
    int const page_left = link->x;
    int const page_top = link->y;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each band is 180 pixels; the text field's first line (64 pixels)
        // holds the misspelt word.
        int y_position = page_top + c.band * 180 + (c.band == 2 ? 32 : 90);
        ASSERT_NO_FATAL_FAILURE(click(page_left + c.x_in_band, y_position, "3"));
        auto menu = open_menu(m_program->pid(), c.band == 3 ? 2s : 10s);
        (void)screenshot(display(), artifact("context-menu-" + std::to_string(c.band) + ".png"));
        if (c.band == 3) {
            EXPECT_FALSE(menu) << "a menu opened over the empty page";
            ASSERT_NO_FATAL_FAILURE(press("Escape"));
            continue;
        }
        ASSERT_TRUE(menu) << "no menu opened:\n" << describe_accessible_desktop();
        auto items = menu->texts("menu item");
        if (!c.exactly.empty()) {
            EXPECT_EQ(items, c.exactly);
        }
        for (auto const& wanted : c.must_have)
            EXPECT_NE(std::find(items.begin(), items.end(), wanted), items.end()) << "no \"" << wanted << "\" in " << testing::PrintToString(items);
        for (auto const& unwanted : browser_items)
            EXPECT_EQ(std::find(items.begin(), items.end(), unwanted), items.end()) << "\"" << unwanted << "\" is in the menu";
        // Separators only between items: none first, last or twice.
        std::string shape;
        for (auto const& item : menu->items)
            shape += item.role == "separator" ? "|" : "i";
        EXPECT_EQ(shape.find("||"), std::string::npos) << shape;
        EXPECT_FALSE(shape.starts_with("|") || shape.ends_with("|")) << shape;
        ASSERT_NO_FATAL_FAILURE(press("Escape"));
        std::this_thread::sleep_for(300ms);
    }
}

TEST_F(PageDesktopTest, AlertConfirmAndPromptAreTheProgramsOwnDialogsModalToTheWindow)
{
    start_probe(R"js(
const answers = {};
answers.alert = alert("Your entry is saved.");
answers.confirm_ok = confirm("Delete this entry?");
answers.confirm_cancel = confirm("Delete this entry?");
answers.prompt_typed = prompt("Name of the account", "Savings");
answers.prompt_escaped = prompt("Name of the account", "Savings");
answers.prompt_default = prompt("Name of the account", "Savings");
return answers;
)js");
    auto window = main_window();

    // Each dialog in turn: what a screen reader finds, what X says of its
    // window, and how the user answers it.
    struct Step {
        std::string name;
        std::string message;
        std::vector<std::string> buttons;
        bool has_field;
        std::function<void(AccessibleWindow const&)> answer;
    };
    auto click_button = [this](std::string label) {
        return [this, label](AccessibleWindow const& dialog) {
            auto button = dialog.item("push button", label);
            ASSERT_TRUE(button) << "no button \"" << label << "\"";
            click(button->extents.centre_x(), button->extents.centre_y());
        };
    };
    std::vector<Step> const steps {
        { "alert, answered with Enter", "Your entry is saved.", { "OK" }, false, [this](auto const&) { press("Return"); } },
        { "confirm, OK clicked", "Delete this entry?", { "Cancel", "OK" }, false, click_button("OK") },
        { "confirm, Cancel clicked", "Delete this entry?", { "Cancel", "OK" }, false, click_button("Cancel") },
        { "prompt, a name typed over the default", "Name of the account", { "Cancel", "OK" }, true,
            [this](auto const&) {
                type("Holiday fund");
                press("Return");
            } },
        { "prompt, left with Escape", "Name of the account", { "Cancel", "OK" }, true, [this](auto const&) { press("Escape"); } },
        { "prompt, its default taken with OK", "Name of the account", { "Cancel", "OK" }, true, click_button("OK") },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        auto dialog = find_accessible_window(
            [&](AccessibleWindow const& found) {
                auto labels = found.texts("label");
                return found.process_id == m_program->pid() && !labels.empty() && labels.front() == step.message;
            },
            30s);
        ASSERT_TRUE(dialog) << "no dialog \"" << step.message << "\":\n" << describe_accessible_desktop() << "program log:\n" << m_program->log_text();
        EXPECT_TRUE(dialog->modal) << "the dialog is not modal";
        // A message dialog's second label, for a text under the headline,
        // is empty.
        auto labels = dialog->texts("label");
        std::erase(labels, "");
        EXPECT_THAT(labels, ElementsAre(step.message));
        EXPECT_EQ(dialog->texts("push button"), step.buttons);
        EXPECT_EQ(dialog->texts("text").size(), step.has_field ? 1u : 0u);

        // Its window is titled with the program's name and belongs to the
        // main window; the page's address shows nowhere.
        std::string dialog_window;
        for (int i = 0; i < 50 && dialog_window.empty(); ++i) {
            for (auto const& id : windows_titled("Vostrel")) {
                if (id != window)
                    dialog_window = id;
            }
            if (dialog_window.empty())
                std::this_thread::sleep_for(100ms);
        }
        ASSERT_FALSE(dialog_window.empty()) << "no second window titled \"Vostrel\"";
        EXPECT_EQ(transient_for(dialog_window), window);
        EXPECT_NE(x({ "xprop", "-id", dialog_window, "_NET_WM_STATE" }).output.find("_NET_WM_STATE_MODAL"), std::string::npos);
        EXPECT_THAT(windows_titled("JavaScript.*"), IsEmpty());
        if (step.name == steps.front().name)
            (void)screenshot(display(), artifact("alert.png"));
        std::this_thread::sleep_for(300ms);
        ASSERT_NO_FATAL_FAILURE(step.answer(*dialog));
        // Gone (the next one, if any, is a window of its own).
        auto open = [&] {
            auto ids = windows_titled("Vostrel");
            return std::find(ids.begin(), ids.end(), dialog_window) != ids.end();
        };
        for (int i = 0; i < 50 && open(); ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(open()) << "the dialog stayed open";
    }

    auto answers = result(30s);
    ASSERT_TRUE(answers);
    EXPECT_EQ(*answers, (Json { { "confirm_ok", true }, { "confirm_cancel", false }, { "prompt_typed", "Holiday fund" },
                            { "prompt_escaped", nullptr }, { "prompt_default", "Savings" } }));
}

TEST_F(PageDesktopTest, APageWithUnsavedWorkAsksBeforeItIsLeft)
{
    start_probe(R"js(
window.addEventListener("beforeunload", (event) => { event.preventDefault(); event.returnValue = ""; });
return "guarded";
)js");
    auto guarded = result();
    ASSERT_TRUE(guarded && *guarded == "guarded");
    auto window = main_window();
    ASSERT_EQ(x({ "xdotool", "windowactivate", "--sync", window }).status, 0);
    auto geometry = window_geometry(display(), window);
    ASSERT_TRUE(geometry);
    // A page asks only once the user has touched it.
    ASSERT_NO_FATAL_FAILURE(click(geometry->x + 600, geometry->y + 400));

    auto dashboards = [this] {
        auto requests = m_standin->requests();
        return std::count_if(requests.begin(), requests.end(), [](auto const& request) { return request.path == "/dashboard"; });
    };
    auto before = dashboards();
    struct Answer {
        std::string name;
        std::string button;
        bool leaves;
    };
    for (auto const& answer : { Answer { "Stay keeps the page", "Stay", false }, Answer { "Leave reloads it", "Leave", true } }) {
        SCOPED_TRACE(answer.name);
        ASSERT_NO_FATAL_FAILURE(press("ctrl+r"));
        auto dialog = find_accessible_window(
            [&](AccessibleWindow const& found) {
                auto labels = found.texts("label");
                return found.process_id == m_program->pid() && !labels.empty() && labels.front() == "Leave this page?";
            },
            20s);
        ASSERT_TRUE(dialog) << describe_accessible_desktop();
        EXPECT_TRUE(dialog->modal);
        EXPECT_THAT(dialog->texts("label"), ElementsAre("Leave this page?", "Changes you made may not be saved."));
        EXPECT_THAT(dialog->texts("push button"), ElementsAre("Stay", "Leave"));
        auto button = dialog->item("push button", answer.button);
        ASSERT_TRUE(button);
        std::this_thread::sleep_for(300ms);
        ASSERT_NO_FATAL_FAILURE(click(button->extents.centre_x(), button->extents.centre_y()));
        bool reloaded = false;
        for (int i = 0; i < 30 && !reloaded; ++i) {
            reloaded = dashboards() > before;
            if (!reloaded)
                std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(reloaded, answer.leaves);
    }
}

TEST_F(PageDesktopTest, TheApplicationNotifiesWithoutAskingAndEverythingElseIsRefused)
{
    NotificationService service(artifact("notifications.jsonl"), artifact("notification-service.log"));
    std::string problem;
    ASSERT_TRUE(service.wait_until_ready(problem)) << problem;

    start_probe(R"js(
const outcome = {};
outcome.permission_at_first = Notification.permission;
outcome.asked = await Notification.requestPermission();
outcome.queried = (await navigator.permissions.query({ name: "notifications" })).state;
const shown = new Notification("Payment received", { body: "Sam paid 12.50" });
outcome.shown = await new Promise((done) => { shown.onshow = () => done(true); shown.onerror = () => done(false); setTimeout(() => done("no answer"), 10000); });
shown.onclick = () => { document.title = "clicked"; };
outcome.location = await new Promise((done) => navigator.geolocation.getCurrentPosition(() => done("granted"), (e) => done(e.code === e.PERMISSION_DENIED ? "denied" : "error " + e.code)));
outcome.location_query = (await navigator.permissions.query({ name: "geolocation" })).state;
outcome.media = navigator.mediaDevices && navigator.mediaDevices.getUserMedia
  ? await navigator.mediaDevices.getUserMedia({ audio: true, video: true }).then(() => "granted", (e) => e.name)
  : "not offered";
return outcome;
)js");
    auto outcome = result();
    ASSERT_TRUE(outcome && outcome->is_object()) << (outcome ? outcome->dump() : "");
    EXPECT_EQ((*outcome)["permission_at_first"], "granted");
    EXPECT_EQ((*outcome)["asked"], "granted");
    EXPECT_EQ((*outcome)["queried"], "granted");
    EXPECT_EQ((*outcome)["shown"], true);
    EXPECT_EQ((*outcome)["location"], "denied");
    EXPECT_EQ((*outcome)["location_query"], "denied");
    // Without capture devices (as here) WebKit fails the call before it
    // would ask; with them, the request is refused like location.
    EXPECT_NE((*outcome)["media"], "granted");
    // No prompt of any kind came up.
    EXPECT_THAT(windows_titled("Vostrel"), ElementsAre(main_window()));

    // The desktop's service got it.
    auto notifications = service.wait_for_notifications(1, 5s);
    ASSERT_EQ(notifications.size(), 1u) << "notifications recorded in " << artifact("notifications.jsonl");
    EXPECT_EQ(notifications[0]["summary"], "Payment received");
    EXPECT_EQ(notifications[0]["body"], "Sam paid 12.50");
    EXPECT_EQ(notifications[0]["app_name"], "Vostrel");
    // The action a click on the notification invokes.
    EXPECT_THAT(notifications[0]["actions"], testing::Contains("default"));

    // Another program's window over ours; a click on the notification
    // brings ours forward.
    auto window = main_window();
    auto other_program = start("xmessage", { "-geometry", "500x300+100+100", "another program" }, {});
    auto other = find_window(display(), "xmessage", 20s);
    ASSERT_TRUE(other) << "xmessage did not open its window";
    ASSERT_EQ(x({ "xdotool", "windowactivate", "--sync", *other }).status, 0);
    ASSERT_TRUE(below(window, *other)) << "our window should be below the other one before the click";
    ASSERT_TRUE(service.click("default", problem)) << problem;
    bool raised = false;
    for (int i = 0; i < 50 && !raised; ++i) {
        raised = below(*other, window);
        if (!raised)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(raised) << "the notification's click did not bring the window forward";
}

TEST_F(PageDesktopTest, APageOfAnotherOriginIsRefusedNotificationsWithoutAPrompt)
{
    NotificationService service(artifact("notifications.jsonl"), artifact("notification-service.log"));
    std::string problem;
    ASSERT_TRUE(service.wait_until_ready(problem)) << problem;

    // The launcher page, of the program's own asset origin, with the
    // service not yet reachable, so that it stays.
    auto base = m_standin->base_url();
    m_standin.reset();
    auto script_file = artifact("page-script.js");
    std::ofstream(script_file) << R"js(
const outcome = { origin: location.origin, permission_at_first: Notification.permission };
outcome.asked = await Notification.requestPermission();
outcome.queried = (await navigator.permissions.query({ name: "notifications" })).state;
const shown = new Notification("Not from here");
outcome.shown = await new Promise((done) => { shown.onshow = () => done(true); shown.onerror = () => done(false); setTimeout(() => done("no answer"), 3000); });
return outcome;
)js";
    m_out = artifact("page-result.json");
    std::filesystem::remove(m_out);
    m_program = start(probe, {},
        { { "VOSTREL_E2E_APP_URL", base }, { "VOSTREL_PROBE_WHEN", "vostrel-asset://" }, { "VOSTREL_PROBE_SCRIPT", script_file.string() },
            { "VOSTREL_PROBE_OUT", m_out.string() } });
    auto outcome = result();
    ASSERT_TRUE(outcome && outcome->is_object()) << (outcome ? outcome->dump() : "");
    EXPECT_EQ((*outcome)["origin"], "vostrel-asset://vostrel-desktop.invalid");
    // Not granted beforehand: asking is answered at once.
    EXPECT_EQ((*outcome)["permission_at_first"], "default");
    EXPECT_EQ((*outcome)["asked"], "denied");
    EXPECT_EQ((*outcome)["queried"], "denied");
    EXPECT_EQ((*outcome)["shown"], false);
    EXPECT_THAT(windows_titled("Vostrel"), ElementsAre(main_window()));
    auto reached = service.records();
    EXPECT_THAT(reached, IsEmpty()) << "a notification reached the desktop: " << reached.front().dump();
}

}
