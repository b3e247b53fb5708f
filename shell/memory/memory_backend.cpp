#include "shell/memory/memory_backend.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <utility>

namespace vostrel::shell {

std::unique_ptr<Backend> make_backend()
{
    return std::make_unique<memory::MemoryBackend>();
}

bool hand_over_to_running_instance(Context const&, int, char**)
{
    return false;
}

}

namespace vostrel::shell::memory {

static std::string size_text(PhysicalSize size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

static PhysicalSize to_physical(LogicalSize size, double scale)
{
    return { static_cast<std::uint32_t>(std::lround(size.width * scale)), static_cast<std::uint32_t>(std::lround(size.height * scale)) };
}

class MemoryBackend::Window final : public BackendWindow {
public:
    Window(MemoryBackend& backend, WindowAttributes const& attributes)
        : m_backend(backend)
        , m_label(attributes.label)
        , m_title(attributes.title)
        , m_size(to_physical(attributes.inner_size, backend.scale_factor()))
        , m_navigation_hook(attributes.on_navigation)
        , m_new_window_hook(attributes.on_new_window)
    {
        if (attributes.min_inner_size)
            m_min_size = to_physical(*attributes.min_inner_size, backend.scale_factor());
        if (auto* asset = std::get_if<AssetPath>(&attributes.content))
            m_url = asset_origin() + "/" + asset->path;
        else
            m_url = std::get<URL>(attributes.content).href();
    }

    Result<void> show() override
    {
        return change("show", {}, [&] {
            m_visible = true;
            if (std::exchange(m_shown_before, true) || m_placed)
                return;
            if (auto place_at = m_backend.placement())
                place(*place_at, m_size);
        });
    }
    Result<void> hide() override { return change("hide", {}, [&] { m_visible = false; }); }
    Result<void> set_focus() override { return change("set_focus", {}, [] { }); }
    Result<void> unminimize() override { return change("unminimize", {}, [&] { m_minimized = false; }); }
    Result<void> maximize() override
    {
        return change("maximize", {}, [&] {
            if (m_maximized)
                return;
            m_maximized = true;
            // The window then covers the display it is on (the first one
            // when it is on none).
            auto monitors = m_backend.configured_monitors();
            if (monitors.empty())
                return;
            auto display = monitors.front();
            for (auto const& monitor : monitors) {
                if (m_position.x >= monitor.position.x && m_position.y >= monitor.position.y
                    && std::int64_t(m_position.x) < std::int64_t(monitor.position.x) + monitor.size.width
                    && std::int64_t(m_position.y) < std::int64_t(monitor.position.y) + monitor.size.height) {
                    display = monitor;
                    break;
                }
            }
            place(display.position, display.size);
        });
    }
    Result<void> set_decorations(bool on) override { return change("set_decorations", flag(on), [&] { m_decorated = on; }); }
    Result<void> set_fullscreen(bool on) override { return change("set_fullscreen", flag(on), [&] { m_fullscreen = on; }); }
    Result<void> set_outer_position(PhysicalPosition p) override
    {
        return change("set_outer_position", std::to_string(p.x) + "," + std::to_string(p.y), [&] {
            m_placed = true;
            place(p, m_size);
        });
    }
    Result<void> set_inner_size(PhysicalSize size) override
    {
        return change("set_inner_size", size_text(size), [&] {
            // The window manager keeps a window at its minimum size or above.
            place(m_position, { std::max(size.width, m_min_size.width), std::max(size.height, m_min_size.height) });
        });
    }

    Result<PhysicalSize> inner_size() override { return query("inner_size", m_size); }
    Result<PhysicalPosition> outer_position() override { return query("outer_position", m_position); }
    Result<double> scale_factor() override { return query("scale_factor", m_backend.scale_factor()); }
    Result<bool> is_maximized() override { return query("is_maximized", m_maximized); }
    Result<bool> is_minimized() override { return query("is_minimized", m_minimized); }
    Result<bool> is_visible() override { return query("is_visible", m_visible); }
    Result<bool> is_decorated() override { return query("is_decorated", m_decorated); }
    Result<bool> is_resizable() override { return query("is_resizable", true); }
    Result<bool> is_fullscreen() override { return query("is_fullscreen", m_fullscreen); }
    Result<std::string> title() override { return query("title", m_title); }

    // The events that requests cause were posted before `done`, and the
    // loop runs its tasks in order.
    void after_geometry_events(std::function<void()> done) override { m_backend.post(std::move(done)); }

    Result<void> navigate(URL const& url) override
    {
        if (auto failure = m_backend.record("navigate", m_label, url.href()))
            return *failure;
        // A navigation the program asks for passes the hook like any other.
        load(url);
        return {};
    }
    Result<void> reload() override { return change("reload", {}, [] { }); }
    Result<std::string> current_url() override { return query("current_url", m_url); }
    Result<void> go_back() override { return change("go_back", {}, [] { }); }
    Result<void> go_forward() override { return change("go_forward", {}, [] { }); }
    Result<double> zoom_level() override { return query("zoom_level", m_zoom_level); }
    Result<void> set_zoom_level(double level) override
    {
        return change("set_zoom_level", std::to_string(level), [&] { m_zoom_level = level; });
    }

    // The page-to-native bridge.
    Result<WindowSnapshot> snapshot() override
    {
        WindowSnapshot snapshot;
        snapshot.title = m_title;
        snapshot.outer_position = m_position;
        snapshot.inner_position = m_position;
        snapshot.inner_size = m_size;
        snapshot.outer_size = m_size;
        snapshot.scale_factor = m_backend.scale_factor();
        snapshot.maximized = m_maximized;
        snapshot.minimized = m_minimized;
        snapshot.fullscreen = m_fullscreen;
        snapshot.visible = m_visible;
        snapshot.decorated = m_decorated;
        snapshot.webview_size = m_size;
        return query("snapshot", snapshot);
    }
    Result<void> toggle_maximize() override { return change("toggle_maximize", {}, [&] { m_maximized = !m_maximized; }); }
    Result<void> toggle_devtools() override
    {
        if (auto failure = m_backend.record("toggle_devtools", m_label))
            return *failure;
        if (!m_backend.developer_tools())
            return Error { ErrorKind::Shell, "the developer tools are not enabled" };
        return {};
    }
    void send_to_page(PageEvent event) override { m_backend.record_page_event(m_label, std::move(event)); }

    bool load(URL const& url)
    {
        if (!m_navigation_hook(url))
            return false;
        m_url = url.href();
        return true;
    }
    bool load(std::string_view uri)
    {
        if (!decide_navigation(m_navigation_hook, uri))
            return false;
        m_url = URL::parse(uri).value().href();
        return true;
    }
    NewWindowResponse new_window(URL const& url, WindowFeatures const& features) { return m_new_window_hook(url, features); }

    void moved(PhysicalPosition position) { m_position = position; }
    void resized(PhysicalSize size) { m_size = size; }
    void minimized() { m_minimized = true; }

private:
    static std::string flag(bool on) { return on ? "true" : "false"; }

    double m_zoom_level { 1.0 };

    // A change the program asked for: the window's state changes at once,
    // and the move or resize is reported later, from the loop, as a window
    // system reports it once the window manager has acted.
    void place(PhysicalPosition position, PhysicalSize size)
    {
        if (position != m_position) {
            m_position = position;
            m_backend.report_later(m_label, WindowMoved { position });
        }
        if (size != m_size) {
            m_size = size;
            m_backend.report_later(m_label, WindowResized { size });
        }
    }

    template<typename F>
    Result<void> change(char const* name, std::string argument, F apply)
    {
        if (auto failure = m_backend.record(name, m_label, std::move(argument)))
            return *failure;
        apply();
        return {};
    }
    template<typename T>
    Result<T> query(char const* name, T value)
    {
        if (auto failure = m_backend.record(name, m_label))
            return *failure;
        return value;
    }

    MemoryBackend& m_backend;
    std::string m_label;
    std::string m_title;
    PhysicalSize m_size;
    PhysicalSize m_min_size;
    PhysicalPosition m_position;
    std::string m_url;
    // Created hidden; the core or a plug-in shows it.
    bool m_visible { false };
    bool m_shown_before { false };
    // The program set the position: the window manager keeps it.
    bool m_placed { false };
    bool m_minimized { false };
    bool m_maximized { false };
    bool m_fullscreen { false };
    bool m_decorated { true };
    NavigationHook m_navigation_hook;
    NewWindowHook m_new_window_hook;
};

MemoryBackend::MemoryBackend()
    : m_monitors { Monitor { { 0, 0 }, { 1920, 1080 }, 1.0, {} } }
{
}

MemoryBackend::~MemoryBackend() = default;

void MemoryBackend::fail_event_loop(std::string description) { m_event_loop_failure = std::move(description); }

void MemoryBackend::fail_request(std::string name, std::string message, std::string label)
{
    std::lock_guard lock(m_mutex);
    m_failures.push_back({ Request { std::move(name), std::move(label), {} }, std::move(message) });
}

void MemoryBackend::set_monitors(std::vector<Monitor> monitors) { m_monitors = std::move(monitors); }

void MemoryBackend::set_placement(std::optional<PhysicalPosition> placement) { m_placement = placement; }
void MemoryBackend::set_scale_factor(double scale) { m_scale_factor = scale; }

std::optional<Error> MemoryBackend::record(std::string name, std::string label, std::string argument)
{
    std::lock_guard lock(m_mutex);
    for (auto const& [match, message] : m_failures) {
        if (match.name == name && (match.label.empty() || match.label == label)) {
            m_requests.push_back({ std::move(name), std::move(label), std::move(argument) });
            return Error { ErrorKind::Shell, message };
        }
    }
    m_requests.push_back({ std::move(name), std::move(label), std::move(argument) });
    return std::nullopt;
}

std::vector<Request> MemoryBackend::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<Request> MemoryBackend::requests_for(std::string_view label) const
{
    auto all = requests();
    std::erase_if(all, [&](Request const& r) { return r.label != label; });
    return all;
}

std::vector<Request> MemoryBackend::requests_named(std::string_view name) const
{
    auto all = requests();
    std::erase_if(all, [&](Request const& r) { return r.name != name; });
    return all;
}

WindowAttributes const* MemoryBackend::attributes(std::string_view label) const
{
    auto found = m_attributes.find(label);
    return found == m_attributes.end() ? nullptr : &found->second;
}

void MemoryBackend::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void MemoryBackend::report_later(std::string label, WindowEvent event)
{
    post([this, label = std::move(label), event = std::move(event)] {
        if (m_windows.contains(label))
            m_host->on_window_event(label, event);
    });
}

void MemoryBackend::open_urls(std::vector<std::string> urls)
{
    m_host->on_open_urls(std::move(urls));
}

void MemoryBackend::move_window(std::string const& label, PhysicalPosition position)
{
    if (auto found = m_windows.find(label); found != m_windows.end()) {
        found->second->moved(position);
        m_host->on_window_event(label, WindowMoved { position });
    }
}

void MemoryBackend::resize_window(std::string const& label, PhysicalSize size)
{
    if (auto found = m_windows.find(label); found != m_windows.end()) {
        found->second->resized(size);
        m_host->on_window_event(label, WindowResized { size });
    }
}

void MemoryBackend::minimize_window(std::string const& label)
{
    if (auto found = m_windows.find(label); found != m_windows.end())
        found->second->minimized();
}

void MemoryBackend::close_window(std::string const& label)
{
    if (!m_windows.contains(label))
        return;
    m_host->on_window_event(label, WindowCloseRequested {});
    // Nothing can keep a window open: the close request is only reported.
    if (auto found = m_windows.find(label); found != m_windows.end()) {
        auto doomed = std::move(found->second);
        m_windows.erase(found);
        m_window_menus.erase(label);
        m_host->on_window_event(label, WindowDestroyed {});
    }
}

bool MemoryBackend::request_navigation(std::string const& label, URL const& url)
{
    auto found = m_windows.find(label);
    return found != m_windows.end() && found->second->load(url);
}

bool MemoryBackend::request_navigation(std::string const& label, std::string_view uri)
{
    auto found = m_windows.find(label);
    return found != m_windows.end() && found->second->load(uri);
}

std::optional<NewWindowResponse> MemoryBackend::request_new_window(std::string const& label, URL const& url, WindowFeatures const& features)
{
    auto found = m_windows.find(label);
    if (found == m_windows.end())
        return std::nullopt;
    return found->second->new_window(url, features);
}

AssetResponse MemoryBackend::request_asset(std::string path)
{
    auto promise = std::make_shared<std::promise<AssetResponse>>();
    auto answer = promise->get_future();
    auto* host = m_host;
    host->spawn([host, promise, path = std::move(path)] { promise->set_value(host->serve_asset(path)); });
    return answer.get();
}

Result<void> MemoryBackend::create_event_loop(Context const&, BackendHost& host, int argc, char** argv)
{
    for (int i = 0; i < argc && argv && argv[i]; ++i)
        m_arguments.emplace_back(argv[i]);
    if (auto failure = record("create_event_loop", {}))
        return *failure;
    if (m_event_loop_failure)
        return Error { ErrorKind::Shell, *m_event_loop_failure };
    m_host = &host;
    m_main_thread = std::this_thread::get_id();
    return {};
}

void MemoryBackend::run()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_quit)
            return;
        // Readiness comes first, before anything posted while building.
        m_tasks.push_front([this] { m_host->on_ready(); });
    }
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_quit || !m_tasks.empty(); });
            if (m_quit)
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

void MemoryBackend::quit()
{
    record("quit", {});
    std::deque<DialogAnswer> unanswered;
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        unanswered.swap(m_open_dialogs);
    }
    m_wake.notify_all();
}

void MemoryBackend::dispatch(std::function<void()> task)
{
    post(std::move(task));
}

bool MemoryBackend::is_main_thread() const
{
    return std::this_thread::get_id() == m_main_thread;
}

Result<BackendWindow*> MemoryBackend::create_window(WindowAttributes const& attributes)
{
    std::string content;
    if (auto* asset = std::get_if<AssetPath>(&attributes.content))
        content = asset->path;
    else
        content = std::get<URL>(attributes.content).href();
    if (auto failure = record("create_window", attributes.label, content))
        return *failure;
    m_attributes.insert_or_assign(attributes.label, attributes);
    auto window = std::make_unique<Window>(*this, attributes);
    auto* raw = window.get();
    m_windows.insert_or_assign(attributes.label, std::move(window));
    return static_cast<BackendWindow*>(raw);
}

BackendWindow* MemoryBackend::window(std::string const& label)
{
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

std::vector<Monitor> MemoryBackend::monitors()
{
    record("monitors", {});
    return m_monitors;
}

Result<void> MemoryBackend::open_url(std::string const& uri)
{
    if (auto failure = record("open_url", {}, uri))
        return *failure;
    return {};
}

void MemoryBackend::shutdown()
{
    record("shutdown", {});
}

// The page-to-native bridge.

void MemoryBackend::send_page_message(std::string const& label, PageMessage message)
{
    auto kept = message;
    PageReply reply([this, label, kept = std::move(kept)](PageAnswer answer) {
        std::lock_guard lock(m_mutex);
        m_page_answers.push_back({ label, kept, std::move(answer) });
    });
    m_host->on_page_message(label, std::move(message), std::move(reply));
}

void MemoryBackend::replace_page(std::string const& label)
{
    m_host->on_page_replaced(label);
}

std::vector<MemoryBackend::PageAnswerRecord> MemoryBackend::page_answers() const
{
    std::lock_guard lock(m_mutex);
    return m_page_answers;
}

std::vector<MemoryBackend::PageAnswerRecord> MemoryBackend::page_answers_from(std::size_t first) const
{
    std::lock_guard lock(m_mutex);
    if (first >= m_page_answers.size())
        return {};
    return { m_page_answers.begin() + static_cast<std::ptrdiff_t>(first), m_page_answers.end() };
}

std::size_t MemoryBackend::page_answer_count() const
{
    std::lock_guard lock(m_mutex);
    return m_page_answers.size();
}

std::vector<std::pair<std::string, PageEvent>> MemoryBackend::page_events() const
{
    std::lock_guard lock(m_mutex);
    return m_page_events;
}

void MemoryBackend::record_page_event(std::string const& label, PageEvent event)
{
    std::lock_guard lock(m_mutex);
    m_page_events.emplace_back(label, std::move(event));
}

void MemoryBackend::set_cursor_position(std::optional<PhysicalPosition> position) { m_cursor = position; }
void MemoryBackend::set_primary_monitor(std::optional<std::size_t> index) { m_primary_monitor = index; }
void MemoryBackend::set_developer_tools(bool present) { m_developer_tools = present; }

std::optional<PhysicalPosition> MemoryBackend::cursor_position() { return m_cursor; }

std::optional<Monitor> MemoryBackend::primary_monitor()
{
    if (!m_primary_monitor || *m_primary_monitor >= m_monitors.size())
        return std::nullopt;
    return m_monitors[*m_primary_monitor];
}

std::optional<std::string> MemoryBackend::user_directory(std::string_view name)
{
    // A fixed home of its own, so that tests can name what they expect.
    if (name == "home")
        return "/memory/home";
    if (name == "config")
        return "/memory/home/.config";
    if (name == "data")
        return "/memory/home/.local/share";
    if (name == "cache")
        return "/memory/home/.cache";
    if (name == "executable")
        return "/memory/bundle";
    if (name == "documents")
        return "/memory/home/Documents";
    return std::nullopt;
}

}
