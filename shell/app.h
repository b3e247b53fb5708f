#pragma once

// The application: a builder that collects plug-ins, managed state and the
// setup step; the built application with its event loop; and the cloneable
// handle through which the program reaches windows, state, events, the task
// runtime, exit and restart.

#include "base/result.h"
#include "shell/context.h"
#include "shell/plugin.h"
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
    // Main thread only. Creates the window with its webview and shows it;
    // the plug-ins' window-created hooks run before it returns.
    Result<Window> create_window(WindowAttributes attributes) const;

    // Managed state, registered on the builder by type. The reference stays
    // valid for the life of the application. Asking for a type that was not
    // registered is a programming error and aborts.
    template<typename T>
    T& state() const
    {
        return *static_cast<T*>(state_by_type(typeid(T)));
    }

    // Event bus. Handlers run on the main thread, in registration order.
    void listen(std::string event, EventHandler handler) const;
    void emit(std::string_view event, nlohmann::json const& payload) const;

    // Task runtime. `spawn` runs on a worker thread; `spawn_blocking` runs on
    // the pool for blocking work and gives its result through a future.
    void spawn(std::function<void()> task) const;
    std::future<void> spawn_blocking(std::function<void()> task) const;

    // Runs `task` on the main thread: at once when called there, otherwise
    // queued for the event loop.
    void run_on_main_thread(std::function<void()> task) const;
    bool is_main_thread() const;

    // Ends the event loop through the shell's exit path (plug-ins' exit work
    // runs), then ends the process with `status`.
    void exit(int status) const;
    // Like exit, but instead of ending with a status the process starts the
    // running executable again with the same arguments and exits with 0.
    // Called off the main thread, the caller waits until the process ends.
    void restart() const;

private:
    void* state_by_type(std::type_index) const;
    std::shared_ptr<AppCore> m_core;
};

class App {
public:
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
// once with status 101; no clean-up of the program's own runs.
[[noreturn]] void fatal(std::string_view message);

}
