#pragma once

// The in-memory backend: the shell's backend for tests. It keeps windows as
// plain records, records every request made of it and lets a test inject
// what a platform would report (window moves and resizes, close requests,
// links from the operating system, navigation and new-window requests,
// requests for embedded assets) and make chosen requests fail, among them
// "open_url", the hand-over of a URL to the system's default handler.
//
// Its event loop is a real one: a queue of tasks run one at a time on the
// thread that calls `run` (the application's main thread).
//
// Windows are created hidden. The moves and resizes that the program's own
// requests cause (set_outer_position, set_inner_size, maximize, which
// makes the window cover its display) change the window at once and are
// reported later, from a task on the loop, as a window system reports them
// once its window manager has acted.
//
// Threads: set-up methods before the application is built; `post`,
// `requests` and `quit` from any thread; everything that injects an event
// on the main thread (from a posted task, the setup step or another shell
// callback), as the platform would deliver it.

#include "shell/backend.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vostrel::shell::memory {

// One request made of the backend. `name` is the Backend or BackendWindow
// method ("create_event_loop", "create_window", "show", "navigate", ...),
// `label` the window's label (empty for the loop's requests), `argument`
// what was asked ("https://example.com/" for navigate, "true" for
// set_fullscreen, "1200x800" for set_inner_size, ...; empty when nothing).
struct Request {
    std::string name;
    std::string label;
    std::string argument;
    bool operator==(Request const&) const = default;
};

class MemoryBackend final : public Backend {
public:
    MemoryBackend();
    ~MemoryBackend() override;

    // Set-up.
    // Makes create_event_loop fail with `description`.
    void fail_event_loop(std::string description);
    // Makes every later request `name` (for windows labelled `label`, or
    // any window when it is empty) fail with `message`. The request is
    // still recorded.
    void fail_request(std::string name, std::string message, std::string label = {});
    void set_monitors(std::vector<Monitor>);
    // The scale factor of every window, 1 unless set.
    void set_scale_factor(double);
    // Where the window manager puts a window's corner when it is first
    // shown, unless the program placed it; left where it was created (0, 0)
    // unless set. Reported later, like the program's own moves.
    void set_placement(std::optional<PhysicalPosition>);
    std::optional<PhysicalPosition> placement() const { return m_placement; }

    // Records. Thread-safe.
    std::vector<Request> requests() const;
    // Only the requests for one window, or of one name.
    std::vector<Request> requests_for(std::string_view label) const;
    std::vector<Request> requests_named(std::string_view name) const;
    // The attributes the core gave for a window that was created (also after
    // it was destroyed), hooks included; null if none was. Main thread, or
    // after the loop ended.
    WindowAttributes const* attributes(std::string_view label) const;
    // The arguments create_event_loop was given.
    std::vector<std::string> const& arguments() const { return m_arguments; }

    // Injecting events.
    // Queues `task` for the loop. Thread-safe.
    void post(std::function<void()> task);
    void open_urls(std::vector<std::string> urls);
    // The user moved or resized the window: its state changes, then the
    // event is reported.
    void move_window(std::string const& label, PhysicalPosition);
    void resize_window(std::string const& label, PhysicalSize);
    void minimize_window(std::string const& label);
    // The user closed the window: the close request is reported, the window
    // is destroyed and that is reported.
    void close_window(std::string const& label);
    // A page asked to load `url` (a link, a script, a redirect): the
    // window's navigation hook decides; an allowed load becomes the
    // window's current URL. False when there is no such window.
    bool request_navigation(std::string const& label, URL const& url);
    // The same with the URI as a webview reports it: one that the shell's
    // URL parser cannot read is refused without asking the hook.
    bool request_navigation(std::string const& label, std::string_view uri);
    // A page asked for a new window.
    std::optional<NewWindowResponse> request_new_window(std::string const& label, URL const& url, WindowFeatures const& = {});
    // The webview asked the local asset origin for `path`: the host answers
    // on a worker of the task runtime, and this waits for the answer. Any
    // thread but a runtime worker.
    AssetResponse request_asset(std::string path);

    // Menus and tray icons (memory_menus.cpp). Main thread, or after the
    // loop ended.
    // The application menu as last given; nothing before any, or once
    // removed.
    std::optional<MenuView> const& application_menu() const { return m_application_menu; }
    // The tray icon as last given; null when there is none of that id.
    TrayIconView const* tray_icon(std::string_view id) const;
    // A window's own menu as last given; null when it shows the
    // application menu.
    MenuView const* window_menu(std::string_view label) const;
    // The last context menu opened, with its window and position, until an
    // item of it is chosen.
    struct Popup {
        std::string label;
        MenuView menu;
        std::optional<LogicalPosition> position;
    };
    std::optional<Popup> const& popup() const { return m_popup; }
    // The user chose the item `id` of the menu the window `window_label`
    // shows: its own menu, or else the application menu. False when there
    // is no such item, or it or a submenu above it is disabled. A command item is reported to the host; a
    // native item does its work: Quit asks the host to quit, Close Window,
    // Minimize, Maximize and Full Screen act on the window, About and the
    // editing commands are recorded ("about"; "editing_command" with the
    // action's name, "copy").
    bool click_menu_item(std::string_view id, std::string const& window_label = "main");
    // The user pressed `accelerator` in the window: the first enabled item
    // of the application menu that carries it is chosen.
    bool press_accelerator(Accelerator const& accelerator, std::string const& window_label = "main");
    // The user chose the item `id` of the open context menu, which closes.
    bool click_popup_item(std::string_view id);
    // The user chose the item `item_id` of the tray icon's menu.
    bool click_tray_menu_item(std::string_view tray_id, std::string_view item_id);
    // A click on the tray icon itself. When that button opens the menu, the
    // menu opens (recorded as "open_tray_menu") and the host hears nothing;
    // otherwise the host hears the click. False without such an icon.
    bool click_tray_icon(std::string_view tray_id, TrayIconEvent::Button button = TrayIconEvent::Button::Left);
    // Message dialogs. A dialog shown is recorded (request
    // "show_message_dialog", its title as the argument) and kept in
    // `dialogs()`; it stays open until `answer_dialog`, unless
    // `answer_dialogs_with` scripted an answer, which the loop then gives as
    // soon as it comes round. `fail_request("show_message_dialog", ...)`
    // makes showing fail. Open dialogs are dropped unanswered when the loop
    // quits. Thread-safe.
    void answer_dialogs_with(std::optional<DialogChoice>);
    std::vector<MessageDialog> dialogs() const;
    // Answers the oldest open dialog, from the loop.
    void answer_dialog(DialogChoice);
    // Waits until `count` dialogs were shown; false when `timeout` passed
    // first. Not on the main thread.
    bool wait_for_dialogs(std::size_t count, std::chrono::milliseconds timeout) const;

    // The page-to-native bridge.
    // A page of window `label` called `window.__VOSTREL_INVOKE__`: the host
    // hears the message, and its answer, whenever it comes, is kept in
    // page_answers(). Main thread.
    void send_page_message(std::string const& label, PageMessage);
    // A new document replaced the page of window `label`. Main thread.
    void replace_page(std::string const& label);
    struct PageAnswerRecord {
        std::string label;
        PageMessage message;
        PageAnswer answer;
    };
    // Thread-safe.
    std::vector<PageAnswerRecord> page_answers() const;
    // Those from the `first` on, and how many there are.
    std::vector<PageAnswerRecord> page_answers_from(std::size_t first) const;
    std::size_t page_answer_count() const;
    // The events sent to pages, with their window's label. Thread-safe.
    std::vector<std::pair<std::string, PageEvent>> page_events() const;
    // Set-up: the pointer's position (none unless set), which of the
    // monitors is the primary one (none unless set), and whether webviews
    // have developer tools (not unless set).
    void set_cursor_position(std::optional<PhysicalPosition>);
    void set_primary_monitor(std::optional<std::size_t> index);
    void set_developer_tools(bool);
    bool developer_tools() const { return m_developer_tools; }
    void record_page_event(std::string const& label, PageEvent);

    // Backend.
    Result<void> create_event_loop(Context const&, BackendHost&, int argc, char** argv) override;
    void run() override;
    void quit() override;
    void dispatch(std::function<void()> task) override;
    bool is_main_thread() const override;
    Result<BackendWindow*> create_window(WindowAttributes const& attributes) override;
    BackendWindow* window(std::string const& label) override;
    std::vector<Monitor> monitors() override;
    // Records "open_url" with the URL as its argument (label empty); fails
    // as `fail_request("open_url", ...)` says.
    Result<void> open_url(std::string const& uri) override;
    void shutdown() override;
    Result<void> set_application_menu(std::optional<MenuView> const& menu) override;
    Result<void> set_window_menu(std::string const& label, std::optional<MenuView> const& menu) override;
    Result<void> popup_menu(std::string const& label, MenuView const& menu, std::optional<LogicalPosition> position) override;
    Result<void> create_tray_icon(TrayIconView const&) override;
    Result<void> update_tray_icon(TrayIconView const&) override;
    void remove_tray_icon(std::string const& id) override;
    std::optional<PhysicalPosition> cursor_position() override;
    std::optional<Monitor> primary_monitor() override;
    std::optional<std::string> user_directory(std::string_view name) override;
    Result<void> show_message_dialog(MessageDialog const&, DialogAnswer answered) override;

    // Used by the windows.
    std::optional<Error> record(std::string name, std::string label, std::string argument = {});
    double scale_factor() const { return m_scale_factor; }
    std::vector<Monitor> const& configured_monitors() const { return m_monitors; }
    // Reports `event` for the window from a task on the loop, if the
    // window still exists then.
    void report_later(std::string label, WindowEvent event);

private:
    class Window;

    BackendHost* m_host { nullptr };
    std::vector<std::string> m_arguments;
    std::thread::id m_main_thread;
    std::optional<std::string> m_event_loop_failure;
    double m_scale_factor { 1.0 };
    std::optional<PhysicalPosition> m_placement;
    std::vector<Monitor> m_monitors;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_quit { false };
    std::vector<Request> m_requests;
    std::vector<std::pair<Request, std::string>> m_failures;

    // Message dialogs, under m_mutex.
    std::vector<MessageDialog> m_dialogs;
    std::deque<DialogAnswer> m_open_dialogs;
    std::optional<DialogChoice> m_scripted_answer;
    mutable std::condition_variable m_dialog_shown;

    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
    std::map<std::string, WindowAttributes, std::less<>> m_attributes;

    void choose(MenuEntryView const& item, std::string const& window_label);
    std::optional<MenuView> m_application_menu;
    std::map<std::string, MenuView, std::less<>> m_window_menus;
    std::optional<Popup> m_popup;
    std::map<std::string, TrayIconView, std::less<>> m_tray_icons;
    std::vector<PageAnswerRecord> m_page_answers;
    std::vector<std::pair<std::string, PageEvent>> m_page_events;
    std::optional<PhysicalPosition> m_cursor;
    std::optional<std::size_t> m_primary_monitor;
    bool m_developer_tools { false };
};

}
