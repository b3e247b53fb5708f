#pragma once

// The running application behind every AppHandle and Window: it owns the
// backend, the plug-ins, the managed state, the event bus, the task runtime
// and the exit path, and it is the backend's host. Private to the shell.
//
// Threads: the main thread is the one that built the application and runs
// its event loop. Methods marked "main thread" must be called there; the
// others are thread-safe.

#include "shell/app.h"
#include "shell/backend.h"
#include "shell/core/task_runtime.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <typeindex>

namespace vostrel::shell {

namespace bridge {
class Bridge;
}

class AppCore final : public BackendHost, public std::enable_shared_from_this<AppCore> {
public:
    struct Parts {
        std::shared_ptr<Backend> backend;
        Context context;
        std::vector<std::unique_ptr<Plugin>> plugins;
        std::map<std::type_index, std::shared_ptr<void>> states;
        SetupStep setup;
        std::vector<std::string> arguments;
    };
    explicit AppCore(Parts);
    ~AppCore() override;

    // Building, on the main thread: the event loop, then the plug-ins in
    // registration order; the first failure is returned.
    Result<void> build(int argc, char** argv);

    // Runs the event loop until it ends; returns the requested exit status.
    // Main thread.
    int run_loop(RunEventHandler);
    // After the loop: the backend's process-wide claims are given up, then
    // the process ends with `status` or, after a restart request, relaunches
    // the program and ends with 0.
    [[noreturn]] void finish_process(int status);
    // After the loop, for tests that go on in the same process: stops the
    // runtime and drops everything that could hold the application alive.
    void tear_down();

    Context const& context() const { return m_context; }
    void* state(std::type_index) const;
    Plugin* plugin(std::string_view name) const;
    std::vector<std::string_view> plugin_names() const;

    bool is_main_thread() const { return std::this_thread::get_id() == m_main_thread; }
    void run_on_main_thread(std::function<void()>);
    // Queues `task` for the main thread. False when the loop has ended: the
    // task is dropped at once. Thread-safe.
    bool post_to_main(std::function<void()> task);

    std::optional<Window> find_window(std::string_view label);
    Result<Window> create_window(WindowAttributes);
    // Runs `request` with the live window on the main thread, hopping there
    // and waiting when called elsewhere.
    template<typename T>
    Result<T> with_window(std::string const& label, std::function<Result<T>(BackendWindow&)> request);
    // Main thread.
    std::vector<Monitor> monitors();
    // Main thread.
    Result<void> show_message_dialog(MessageDialog const&, DialogAnswer);

    // The backend's default handler for `url`, on the main thread.
    Result<void> open_url(std::string const& url);

    void listen(std::string event, EventHandler);
    void emit(std::string event, nlohmann::json payload);

    TaskRuntime& runtime() { return m_runtime; }

    void request_exit(int status);
    void request_restart();
    // What a restart starts: the start path, then the arguments.
    std::vector<std::string> relaunch_command();

    // Menus and tray icons (shell/core/menus.cpp). Main thread, except
    // `add_menu_event_handler`.
    std::shared_ptr<Menu> menu() const { return m_menu; }
    Result<std::shared_ptr<Menu>> set_menu(std::shared_ptr<Menu>);
    // A window's own menu in place of the application menu (null: the
    // application menu again); it goes with the window. Fails on a window
    // that does not exist or the backend's error.
    std::shared_ptr<Menu> window_menu(std::string_view label) const;
    Result<void> set_window_menu(std::string const& label, std::shared_ptr<Menu>);
    // `menu` as it is now, as a context menu of the window.
    Result<void> popup_menu(std::string const& label, Menu const& menu, std::optional<LogicalPosition> position);
    void add_menu_event_handler(MenuEventHandler);
    Result<TrayIcon> create_tray_icon(TrayIconAttributes);
    bool has_tray_icon(std::string_view id) const { return m_trays.contains(id); }
    bool remove_tray_icon(std::string_view id);
    // Applies `change` to the icon's attributes and shows the result.
    Result<void> change_tray_icon(std::string const& id, std::function<void(TrayIconAttributes&)> const& change);

    // BackendHost.
    void on_ready() override;
    void on_open_urls(std::vector<std::string> urls) override;
    void on_window_event(std::string const& label, WindowEvent const&) override;
    void spawn(std::function<void()> task) override;
    AssetResponse serve_asset(std::string const& path) override;
    void on_menu_event(std::string const& id) override;
    void on_tray_icon_event(TrayIconEvent const&) override;
    void on_quit_requested() override;

    // The page-to-native bridge (shell/bridge): what the backend reports
    // goes to the one bridge. Main thread.
    void on_page_message(std::string const& label, PageMessage, PageReply) override;
    void on_page_replaced(std::string const& label) override;
    Backend* backend() const { return m_backend.get(); }
    std::vector<std::string> window_labels();

private:
    AppHandle handle() { return AppHandle(shared_from_this()); }
    void drain_main_queue();
    // Main thread: the exit path up to the end of the loop.
    void begin_exit();
    void close_main_queue();
    [[noreturn]] void relaunch();
    // Menus and tray icons (shell/core/menus.cpp).
    Result<void> install_standard_menu();
    void render_menu();
    void render_tray_icon(std::string const& id);
    void tear_down_menus();

    std::shared_ptr<Backend> m_backend;
    Context m_context;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::map<std::type_index, std::shared_ptr<void>> m_states;
    SetupStep m_setup;
    std::vector<std::string> m_arguments;
    std::thread::id m_main_thread;
    TaskRuntime m_runtime;
    RunEventHandler m_run_handler;

    std::mutex m_main_mutex;
    std::deque<std::function<void()>> m_main_queue;
    bool m_main_queue_closed { false };

    std::mutex m_windows_mutex;
    std::set<std::string, std::less<>> m_windows;

    std::mutex m_listeners_mutex;
    std::map<std::string, std::vector<std::shared_ptr<EventHandler>>, std::less<>> m_listeners;

    // Menus and tray icons. Each shown menu carries a listener of ours that
    // renders it again when it changes.
    struct TrayRecord {
        TrayIconAttributes attributes;
        MenuNode::ListenerId menu_listener { 0 };
    };
    std::shared_ptr<Menu> m_menu;
    MenuNode::ListenerId m_menu_listener { 0 };
    std::mutex m_menu_handlers_mutex;
    std::vector<std::shared_ptr<MenuEventHandler>> m_menu_handlers;
    std::map<std::string, TrayRecord, std::less<>> m_trays;
    struct WindowMenuRecord {
        std::shared_ptr<Menu> menu;
        MenuNode::ListenerId listener { 0 };
    };
    std::map<std::string, WindowMenuRecord, std::less<>> m_window_menus;
    void render_window_menu(std::string const& label);
    void forget_window_menu(std::string const& label);
    // A window's menu can be set or shown now: on the main thread, while
    // the application runs, for a window of that label.
    Result<void> check_window_menu_call(std::string const& label) const;

    std::shared_ptr<bridge::Bridge> m_bridge;

    bool m_ready_seen { false };
    bool m_exiting { false };
    std::atomic<int> m_exit_status { 0 };
    std::atomic<bool> m_restart { false };
};

template<typename T>
Result<T> AppCore::with_window(std::string const& label, std::function<Result<T>(BackendWindow&)> request)
{
    auto call = [this, label, request = std::move(request)]() -> Result<T> {
        auto* window = m_backend ? m_backend->window(label) : nullptr;
        if (!window)
            return Error { ErrorKind::Shell, "no window with the label `" + label + "`" };
        return request(*window);
    };
    if (is_main_thread())
        return call();
    // The promise belongs to the queued task alone: if the loop ends before
    // the task runs, dropping it breaks the promise and the wait ends.
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto answer = promise->get_future();
    if (!post_to_main([promise = std::move(promise), call = std::move(call)] { promise->set_value(call()); }))
        return Error { ErrorKind::Shell, "the event loop has ended" };
    try {
        return answer.get();
    } catch (std::future_error const&) {
        return Error { ErrorKind::Shell, "the event loop has ended" };
    }
}

}
