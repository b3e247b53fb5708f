#pragma once

// The application: a builder that collects plug-ins, managed state and the
// setup step; the built application with its event loop; and the cloneable
// handle through which the program reaches windows, state, events, the task
// runtime, exit and restart.

#include "base/result.h"
#include "shell/context.h"
#include "shell/menu.h"
#include "shell/message_dialog.h"
#include "shell/plugin.h"
#include "shell/tray.h"
#include "shell/window.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace vostrel::shell {

class AppCore;
class Backend;

using SetupStep = std::function<Result<void>(AppHandle const&)>;
using EventHandler = std::function<void(nlohmann::json const& payload)>;

enum class RunEvent {
    Ready,
    ExitRequested,
    Exit,
};
using RunEventHandler = std::function<void(AppHandle const&, RunEvent)>;

// Cloneable and thread-safe unless a method says otherwise.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppCore> core);

    Context const& context() const;
    PackageInfo const& package_info() const;
    Icon const& default_window_icon() const;

    // Windows.
    std::optional<Window> get_window(std::string_view label) const;
    // Main thread only (elsewhere it fails). Creates the window with its
    // webview, hidden; runs the plug-ins' window-created hooks; then shows
    // it, unless a plug-in shows windows itself (Plugin::shows_windows: the
    // window-state component, which leaves a window saved as hidden
    // hidden). All of it before it returns. Fails on an empty or taken
    // label, a size that is not positive, or the backend's error (also
    // when showing fails); a window smaller than its minimum
    // size opens at the minimum. Without hooks of its own a window lets
    // every load go on and opens no new window.
    Result<Window> create_window(WindowAttributes attributes) const;

    // Menus and tray icons (shell/menu.h, shell/tray.h). Main thread only:
    // elsewhere the requests fail and the lookups find nothing.
    // The standard menu, made afresh, its application menu titled with the
    // configured display name.
    std::shared_ptr<Menu> standard_menu() const;
    // The application menu: the standard menu from the building of the
    // application on, until `set_menu` replaces it.
    std::shared_ptr<Menu> menu() const;
    // Makes `menu` (or none) the application menu and gives the one it
    // replaced. Fails with the backend's error, keeping the menu it had.
    Result<std::shared_ptr<Menu>> set_menu(std::shared_ptr<Menu> menu) const;
    // Adds a handler to the application's one list of menu-command
    // handlers: every command item chosen, in any menu, goes to every
    // handler in the order of registration, on the main thread. Handlers
    // stay for the life of the application. Thread-safe.
    void on_menu_event(MenuEventHandler handler) const;
    // Fails on an empty or taken identifier, an image whose pixels do not
    // match its size, or the backend's error. The shell keeps the icon.
    Result<TrayIcon> create_tray_icon(TrayIconAttributes attributes) const;
    std::optional<TrayIcon> tray_by_id(std::string_view id) const;
    // Takes the icon off the panel; false when there is none of that id.
    bool remove_tray_by_id(std::string_view id) const;

    // Managed state, registered on the builder by type. The reference stays
    // valid for the life of the application. Asking for a type that was not
    // registered is a programming error and aborts.
    template<typename T>
    T& state() const
    {
        return *static_cast<T*>(state_by_type(typeid(T)));
    }

    // A registered plug-in by its name, or null. The plug-in lives as long as
    // the application; what may be called on it, and from which thread, its
    // own header says.
    Plugin* plugin(std::string_view name) const;
    // The names of the registered plug-ins, in registration order.
    std::vector<std::string_view> plugin_names() const;
    template<typename T>
    T* plugin() const
    {
        return dynamic_cast<T*>(plugin(T::plugin_name));
    }

    // Event bus. Handlers run on the main thread, in registration order, and
    // stay registered for the life of the application. `emit` on the main
    // thread calls them before it returns; elsewhere it queues the event for
    // the main thread.
    void listen(std::string event, EventHandler handler) const;
    void emit(std::string_view event, nlohmann::json const& payload) const;

    // Task runtime. `spawn` runs on a worker thread; `spawn_blocking` runs on
    // the pool for blocking work, which grows when every thread of it is busy
    // so that blocking never holds a worker; its future is ready when the
    // task has run, and reports a broken promise when the application ended
    // before the task could run.
    void spawn(std::function<void()> task) const;
    std::future<void> spawn_blocking(std::function<void()> task) const;

    // Runs `task` on the main thread: at once when called there, otherwise
    // queued for the event loop, in the order of the calls. Once the loop has
    // ended, queued and later tasks are dropped.
    void run_on_main_thread(std::function<void()> task) const;
    bool is_main_thread() const;

    // Platform services for the shell's plug-ins.
    // Hands `url` to the system's default handler for its scheme, naming no
    // application, and waits for the answer: success once the handler has
    // been started, or an error with the platform's reason. Any thread
    // (elsewhere than the main thread it hops there and waits).
    Result<void> open_with_default_handler(std::string const& url) const;

    // Main thread only (elsewhere it fails). Shows a message dialog without
    // a parent window and returns at once; `answered` runs later on the main
    // thread, or never when the dialog goes away unanswered. The dialog
    // facility's way to the backend: program code asks the facility
    // (shell/plugins/dialog.h), which also waits for the answer.
    Result<void> show_message_dialog(MessageDialog const&, DialogAnswer answered) const;

    // Ends the event loop through the shell's exit path (plug-ins' exit work
    // runs, windows still exist), then ends the process with `status`. From
    // any thread; returns at once, and the first request of a run wins.
    void exit(int status) const;
    // Like exit, but instead of ending with a status the process starts the
    // program again and exits with 0: the executable at the path it was
    // started from (which an update has filled with the new version), with
    // the same arguments less the deep links of the first launch
    // (shell/core/restart.h).
    // Called off the main thread, the caller waits until the process ends;
    // called on the main thread it runs the exit path there and does not
    // return.
    void restart() const;
    // What restart() would start: the path the program was started from,
    // then the arguments after argv[0] less the deep links of the first
    // launch. For a watcher that starts the new version itself. Any thread.
    std::vector<std::string> relaunch_command() const;

private:
    void* state_by_type(std::type_index) const;
    std::shared_ptr<AppCore> m_core;
};

// Main thread only, as is the Builder: the thread that calls
// `Builder::build` becomes the application's main thread, and runs the loop.
class App {
public:
    // An application that is dropped without running (or after
    // run_and_return) stops its task runtime and lets go of its windows,
    // handlers and plug-ins; handles kept elsewhere then fail their window
    // requests.
    ~App();
    App(App&&) = default;
    App& operator=(App&&) = default;

    AppHandle handle() const;

    // Runs the event loop until exit, then ends the process with the
    // requested status (or relaunches it after a restart). Does not return.
    [[noreturn]] void run(RunEventHandler handler);
    // The same, but returns the exit status instead of ending the process.
    // For tests on the in-memory backend.
    int run_and_return(RunEventHandler handler);

private:
    friend class Builder;
    explicit App(std::shared_ptr<AppCore> core);
    std::shared_ptr<AppCore> m_core;
};

class Builder {
public:
    // The shell's defaults. Argument vector for the backend (display
    // options, launch links) and for a restart.
    Builder(int argc, char** argv);
    ~Builder();

    // Replaces the backend that `make_backend()` would give. Tests pass an
    // in-memory backend and keep it to look at it after the loop ended; the
    // program never calls it.
    Builder& backend(std::shared_ptr<Backend>);

    Builder& plugin(std::unique_ptr<Plugin>);
    // Registers managed state of type T, constructed in place from `args`.
    template<typename T, typename... Args>
    Builder& manage(Args&&... args)
    {
        return manage_erased(typeid(T), std::shared_ptr<void>(new T(std::forward<Args>(args)...), [](void* p) { delete static_cast<T*>(p); }));
    }
    Builder& setup(SetupStep);

    // Creates the event loop, adds the shell's built-in parts and initialises
    // the plug-ins in registration order. An error carries the description
    // of what failed (no display, a plug-in's bad settings, ...).
    Result<App> build(Context context);

private:
    Builder& manage_erased(std::type_index, std::shared_ptr<void>);
    struct State;
    std::unique_ptr<State> m_state;
};

// Writes `message` and a line feed to standard error and ends the process at
// once with status 101; no clean-up of the program's own runs (no atexit
// handlers, no destructors of static objects). Any thread.
[[noreturn]] void fatal(std::string_view message);

}
