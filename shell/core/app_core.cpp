#include "shell/core/app_core.h"

#include "shell/core/exit_signals.h"
#include "shell/bridge/bridge.h"
#include "shell/core/restart.h"
#include "shell/plugins/deep_link.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vostrel::shell {

AppCore::AppCore(Parts parts)
    : m_backend(std::move(parts.backend))
    , m_context(std::move(parts.context))
    , m_plugins(std::move(parts.plugins))
    , m_states(std::move(parts.states))
    , m_setup(std::move(parts.setup))
    , m_arguments(std::move(parts.arguments))
    , m_main_thread(std::this_thread::get_id())
    , m_runtime(TaskRuntime::default_worker_count())
{
}

AppCore::~AppCore()
{
    tear_down();
}

Result<void> AppCore::build(int argc, char** argv)
{
    if (auto created = m_backend->create_event_loop(m_context, *this, argc, argv); !created)
        return created.release_error();
    if (auto installed = install_standard_menu(); !installed)
        return installed.release_error();
    m_bridge = std::make_shared<bridge::Bridge>(*this, m_context.permissions);
    auto app = handle();
    for (auto& plugin : m_plugins) {
        nlohmann::json settings;
        if (auto found = m_context.config.plugins.find(std::string(plugin->name())); found != m_context.config.plugins.end())
            settings = *found;
        if (auto initialized = plugin->initialize(app, settings); !initialized)
            return initialized.release_error();
    }
    return {};
}

int AppCore::run_loop(RunEventHandler handler)
{
    m_run_handler = std::move(handler);
    {
        // A SIGTERM or SIGINT while the loop runs is an ordinary exit with
        // status 0: the plug-ins' exit work runs as on any other way out.
        ExitSignals signals([weak = weak_from_this()](int) {
            if (auto core = weak.lock())
                core->request_exit(0);
        });
        m_backend->run();
    }
    close_main_queue();
    if (m_run_handler)
        m_run_handler(handle(), RunEvent::Exit);
    return m_exit_status.load();
}

void AppCore::finish_process(int status)
{
    if (m_backend)
        m_backend->shutdown();
    if (m_restart.load())
        relaunch();
    std::fflush(nullptr);
    std::_Exit(status);
}

std::vector<std::string> AppCore::relaunch_command()
{
    std::vector<std::string> schemes;
    if (auto* receiver = dynamic_cast<plugins::DeepLink*>(plugin(plugins::DeepLink::plugin_name)))
        schemes = receiver->schemes();
    std::vector<std::string> command { start_path().string() };
    auto arguments = relaunch_arguments(m_arguments, schemes);
    command.insert(command.end(), arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    return command;
}

void AppCore::relaunch()
{
    // The new instance is started only now, after the backend gave up its
    // single-instance claim: started earlier, it would hand its arguments to
    // this dying instance and end.
    // At the path the program was started from, which now holds the new
    // version, without the links of the first launch (handled already).
    std::vector<std::string> schemes;
    if (auto* receiver = dynamic_cast<plugins::DeepLink*>(plugin(plugins::DeepLink::plugin_name)))
        schemes = receiver->schemes();
    auto started = start_again(start_path(), relaunch_arguments(m_arguments, schemes));
    std::fflush(nullptr);
    if (!started) {
        std::fprintf(stderr, "could not restart Vostrel: %s\n", started.error().message.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    std::_Exit(0);
}

void AppCore::tear_down()
{
    // Tasks, handlers and windows hold application handles, so they keep
    // this object alive; dropping them breaks those cycles.
    close_main_queue();
    m_runtime.stop();
    {
        std::lock_guard lock(m_listeners_mutex);
        m_listeners.clear();
    }
    {
        std::lock_guard lock(m_windows_mutex);
        m_windows.clear();
    }
    tear_down_menus();
    m_bridge.reset();
    m_run_handler = nullptr;
    m_setup = nullptr;
    m_backend.reset();
    m_plugins.clear();
}

void* AppCore::state(std::type_index type) const
{
    auto found = m_states.find(type);
    if (found == m_states.end()) {
        std::fprintf(stderr, "managed state %s was asked for but never registered\n", type.name());
        std::fflush(stderr);
        std::abort();
    }
    return found->second.get();
}

Plugin* AppCore::plugin(std::string_view name) const
{
    for (auto const& plugin : m_plugins) {
        if (plugin->name() == name)
            return plugin.get();
    }
    return nullptr;
}

std::vector<std::string_view> AppCore::plugin_names() const
{
    std::vector<std::string_view> names;
    for (auto const& plugin : m_plugins)
        names.push_back(plugin->name());
    return names;
}

void AppCore::run_on_main_thread(std::function<void()> task)
{
    if (is_main_thread()) {
        task();
        return;
    }
    post_to_main(std::move(task));
}

bool AppCore::post_to_main(std::function<void()> task)
{
    std::lock_guard lock(m_main_mutex);
    if (m_main_queue_closed || !m_backend)
        return false;
    m_main_queue.push_back(std::move(task));
    // The backend's dispatch only wakes the loop; the queue itself is ours,
    // so that the tasks left when the loop ends can be dropped (and their
    // waiters released) whatever the backend does with its own queue.
    m_backend->dispatch([weak = weak_from_this()] {
        if (auto core = weak.lock())
            core->drain_main_queue();
    });
    return true;
}

void AppCore::drain_main_queue()
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_main_mutex);
            if (m_main_queue.empty())
                return;
            task = std::move(m_main_queue.front());
            m_main_queue.pop_front();
        }
        task();
    }
}

void AppCore::close_main_queue()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_main_mutex);
        m_main_queue_closed = true;
        dropped.swap(m_main_queue);
    }
}

std::optional<Window> AppCore::find_window(std::string_view label)
{
    std::lock_guard lock(m_windows_mutex);
    if (!m_windows.contains(label))
        return std::nullopt;
    return Window(shared_from_this(), std::string(label));
}

Result<Window> AppCore::create_window(WindowAttributes attributes)
{
    if (!is_main_thread())
        return Error { ErrorKind::Shell, "windows can only be created on the main thread" };
    if (!m_backend)
        return Error { ErrorKind::Shell, "the application has ended" };
    if (attributes.label.empty())
        return Error { ErrorKind::Shell, "a window needs a label" };
    {
        std::lock_guard lock(m_windows_mutex);
        if (m_windows.contains(attributes.label))
            return Error { ErrorKind::Shell, "a window with the label `" + attributes.label + "` already exists" };
    }
    if (!(attributes.inner_size.width > 0 && attributes.inner_size.height > 0))
        return Error { ErrorKind::Shell, "a window's inner size must be positive" };
    if (attributes.min_inner_size) {
        auto& minimum = *attributes.min_inner_size;
        if (!(minimum.width >= 0 && minimum.height >= 0))
            return Error { ErrorKind::Shell, "a window's minimum inner size must not be negative" };
        // A window that opens smaller than its minimum is grown to it.
        attributes.inner_size.width = std::max(attributes.inner_size.width, minimum.width);
        attributes.inner_size.height = std::max(attributes.inner_size.height, minimum.height);
    }
    if (auto* asset = std::get_if<AssetPath>(&attributes.content)) {
        while (asset->path.starts_with('/'))
            asset->path.erase(0, 1);
    }
    // Backends always get both hooks: without a navigation hook every load
    // goes on; without a new-window hook no window opens.
    if (!attributes.on_navigation)
        attributes.on_navigation = [](URL const&) { return true; };
    if (!attributes.on_new_window)
        attributes.on_new_window = [](URL const&, WindowFeatures const&) { return NewWindowResponse::Deny; };

    auto created = m_backend->create_window(attributes);
    if (!created)
        return created.release_error();
    {
        std::lock_guard lock(m_windows_mutex);
        m_windows.insert(attributes.label);
    }
    Window window(shared_from_this(), attributes.label);
    auto app = handle();
    for (auto& plugin : m_plugins)
        plugin->on_window_created(app, window);
    // The window is shown only now, so that it never appears in one place
    // and jumps to another when a plug-in restores its saved state.
    bool shown_by_plugin = std::any_of(m_plugins.begin(), m_plugins.end(), [](auto const& plugin) { return plugin->shows_windows(); });
    if (!shown_by_plugin) {
        if (auto shown = window.show(); !shown)
            return shown.release_error();
    }
    return window;
}

std::vector<Monitor> AppCore::monitors()
{
    return m_backend ? m_backend->monitors() : std::vector<Monitor> {};
}

Result<void> AppCore::open_url(std::string const& url)
{
    auto call = [this, url]() -> Result<void> {
        if (!m_backend)
            return Error { ErrorKind::Shell, "the application has ended" };
        return m_backend->open_url(url);
    };
    if (is_main_thread())
        return call();
    auto promise = std::make_shared<std::promise<Result<void>>>();
    auto answer = promise->get_future();
    if (!post_to_main([promise, call = std::move(call)] { promise->set_value(call()); }))
        return Error { ErrorKind::Shell, "the event loop has ended" };
    try {
        return answer.get();
    } catch (std::future_error const&) {
        return Error { ErrorKind::Shell, "the event loop has ended" };
    }
}

Result<void> AppCore::show_message_dialog(MessageDialog const& dialog, DialogAnswer answered)
{
    if (!is_main_thread())
        return Error { ErrorKind::Shell, "dialogs can only be shown on the main thread" };
    if (!m_backend)
        return Error { ErrorKind::Shell, "the application has ended" };
    return m_backend->show_message_dialog(dialog, std::move(answered));
}

void AppCore::listen(std::string event, EventHandler handler)
{
    std::lock_guard lock(m_listeners_mutex);
    m_listeners[std::move(event)].push_back(std::make_shared<EventHandler>(std::move(handler)));
}

void AppCore::emit(std::string event, nlohmann::json payload)
{
    if (!is_main_thread()) {
        post_to_main([this, event = std::move(event), payload = std::move(payload)]() mutable { emit(std::move(event), std::move(payload)); });
        return;
    }
    std::vector<std::shared_ptr<EventHandler>> handlers;
    {
        std::lock_guard lock(m_listeners_mutex);
        if (auto found = m_listeners.find(event); found != m_listeners.end())
            handlers = found->second;
    }
    // A copy of the list: a handler may register further handlers, which
    // hear the next event.
    for (auto const& handler : handlers)
        (*handler)(payload);
}

void AppCore::request_exit(int status)
{
    auto weak = weak_from_this();
    run_on_main_thread([weak, status] {
        auto core = weak.lock();
        if (!core || core->m_exiting)
            return;
        core->m_exit_status = status;
        core->begin_exit();
    });
}

void AppCore::request_restart()
{
    if (is_main_thread()) {
        if (m_exiting && !m_restart)
            return;
        m_restart = true;
        // At once, from inside the loop: the shell's clean-up, then the
        // relaunch; nothing returns to the loop.
        if (!m_exiting) {
            m_exiting = true;
            if (m_run_handler)
                m_run_handler(handle(), RunEvent::ExitRequested);
            auto app = handle();
            for (auto& plugin : m_plugins)
                plugin->on_exit(app);
        }
        close_main_queue();
        if (m_run_handler)
            m_run_handler(handle(), RunEvent::Exit);
        finish_process(0);
    }
    post_to_main([weak = weak_from_this()] {
        auto core = weak.lock();
        if (!core || core->m_exiting)
            return;
        core->m_restart = true;
        core->begin_exit();
    });
    // The caller never goes on: the process ends (or starts again) from the
    // main thread.
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

void AppCore::begin_exit()
{
    m_exiting = true;
    auto app = handle();
    // The program never prevents an exit; the event is only announced.
    if (m_run_handler)
        m_run_handler(app, RunEvent::ExitRequested);
    for (auto& plugin : m_plugins)
        plugin->on_exit(app);
    m_backend->quit();
}

void AppCore::on_ready()
{
    if (m_ready_seen)
        return;
    m_ready_seen = true;
    if (m_setup) {
        auto setup = std::move(m_setup);
        if (auto done = setup(handle()); !done)
            fatal("Failed to setup app: error encountered during setup hook: " + done.error().message);
    }
    if (m_run_handler)
        m_run_handler(handle(), RunEvent::Ready);
}

void AppCore::on_open_urls(std::vector<std::string> urls)
{
    auto app = handle();
    for (auto& plugin : m_plugins)
        plugin->on_open_urls(app, urls);
}

void AppCore::on_window_event(std::string const& label, WindowEvent const& event)
{
    {
        std::lock_guard lock(m_windows_mutex);
        if (!m_windows.contains(label))
            return;
    }
    Window window(shared_from_this(), label);
    auto app = handle();
    for (auto& plugin : m_plugins)
        plugin->on_window_event(app, window, event);
    if (std::holds_alternative<WindowDestroyed>(event)) {
        if (m_bridge)
            m_bridge->forget_window(label);
        forget_window_menu(label);
        bool none_left;
        {
            std::lock_guard lock(m_windows_mutex);
            m_windows.erase(label);
            none_left = m_windows.empty();
        }
        // With no window left the application ends with status 0, unless an
        // exit with another status is already under way.
        if (none_left)
            request_exit(0);
    }
}

void AppCore::spawn(std::function<void()> task)
{
    m_runtime.spawn(std::move(task));
}

AssetResponse AppCore::serve_asset(std::string const& path)
{
    if (!m_context.assets)
        return AssetResponse { 404, "text/plain", "no embedded assets", {} };
    return shell::serve_asset(*m_context.assets, path);
}

}
