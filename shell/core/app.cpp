#include "shell/app.h"

#include "shell/backend.h"
#include "shell/core/app_core.h"
#include "shell/core/restart.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <unistd.h>

namespace vostrel::shell {

void fatal(std::string_view message)
{
    // One write for the whole line, so that it is not interleaved with
    // another thread's output.
    std::string line(message);
    line.push_back('\n');
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(101);
}

AppHandle::AppHandle(std::shared_ptr<AppCore> core)
    : m_core(std::move(core))
{
}

Context const& AppHandle::context() const { return m_core->context(); }
PackageInfo const& AppHandle::package_info() const { return m_core->context().package; }
Icon const& AppHandle::default_window_icon() const { return m_core->context().default_window_icon; }

std::optional<Window> AppHandle::get_window(std::string_view label) const
{
    return m_core->find_window(label);
}

Result<Window> AppHandle::create_window(WindowAttributes attributes) const
{
    return m_core->create_window(std::move(attributes));
}

Plugin* AppHandle::plugin(std::string_view name) const { return m_core->plugin(name); }
std::vector<std::string_view> AppHandle::plugin_names() const { return m_core->plugin_names(); }

void AppHandle::listen(std::string event, EventHandler handler) const
{
    m_core->listen(std::move(event), std::move(handler));
}

void AppHandle::emit(std::string_view event, nlohmann::json const& payload) const
{
    m_core->emit(std::string(event), payload);
}

void AppHandle::spawn(std::function<void()> task) const { m_core->runtime().spawn(std::move(task)); }

std::future<void> AppHandle::spawn_blocking(std::function<void()> task) const
{
    return m_core->runtime().spawn_blocking(std::move(task));
}

Result<void> AppHandle::show_message_dialog(MessageDialog const& dialog, DialogAnswer answered) const
{
    return m_core->show_message_dialog(dialog, std::move(answered));
}

void AppHandle::run_on_main_thread(std::function<void()> task) const { m_core->run_on_main_thread(std::move(task)); }
bool AppHandle::is_main_thread() const { return m_core->is_main_thread(); }
Result<void> AppHandle::open_with_default_handler(std::string const& url) const { return m_core->open_url(url); }
void AppHandle::exit(int status) const { m_core->request_exit(status); }
void AppHandle::restart() const { m_core->request_restart(); }
std::vector<std::string> AppHandle::relaunch_command() const { return m_core->relaunch_command(); }
void* AppHandle::state_by_type(std::type_index type) const { return m_core->state(type); }

App::App(std::shared_ptr<AppCore> core)
    : m_core(std::move(core))
{
}

App::~App()
{
    if (m_core)
        m_core->tear_down();
}

AppHandle App::handle() const { return AppHandle(m_core); }

void App::run(RunEventHandler handler)
{
    int status = m_core->run_loop(std::move(handler));
    m_core->finish_process(status);
}

int App::run_and_return(RunEventHandler handler)
{
    int status = m_core->run_loop(std::move(handler));
    m_core->tear_down();
    return status;
}

struct Builder::State {
    std::vector<std::string> arguments;
    int argc { 0 };
    char** argv { nullptr };
    std::shared_ptr<Backend> backend;
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::map<std::type_index, std::shared_ptr<void>> states;
    SetupStep setup;
    std::optional<Error> registration_error;
};

Builder::Builder(int argc, char** argv)
    : m_state(std::make_unique<State>())
{
    // Before anything can change the current directory or the file.
    note_start_path(argc > 0 && argv ? argv[0] : nullptr);
    m_state->argc = argc;
    m_state->argv = argv;
    for (int i = 0; i < argc && argv && argv[i]; ++i)
        m_state->arguments.emplace_back(argv[i]);
}

Builder::~Builder() = default;

Builder& Builder::backend(std::shared_ptr<Backend> backend)
{
    m_state->backend = std::move(backend);
    return *this;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin)
{
    for (auto const& registered : m_state->plugins) {
        if (registered->name() == plugin->name() && !m_state->registration_error)
            m_state->registration_error = Error { ErrorKind::Shell, "the plug-in `" + std::string(plugin->name()) + "` is registered twice" };
    }
    m_state->plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> state)
{
    if (!m_state->states.emplace(type, std::move(state)).second && !m_state->registration_error)
        m_state->registration_error = Error { ErrorKind::Shell, std::string("managed state ") + type.name() + " is registered twice" };
    return *this;
}

Builder& Builder::setup(SetupStep step)
{
    m_state->setup = std::move(step);
    return *this;
}

Result<App> Builder::build(Context context)
{
    if (m_state->registration_error)
        return *m_state->registration_error;
    if (!m_state->backend && hand_over_to_running_instance(context, m_state->argc, m_state->argv)) {
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    std::shared_ptr<Backend> backend = m_state->backend ? std::move(m_state->backend) : make_backend();
    auto core = std::make_shared<AppCore>(AppCore::Parts {
        std::move(backend),
        std::move(context),
        std::move(m_state->plugins),
        std::move(m_state->states),
        std::move(m_state->setup),
        m_state->arguments,
    });
    if (auto built = core->build(m_state->argc, m_state->argv); !built) {
        core->tear_down();
        return built.release_error();
    }
    return App(std::move(core));
}

}
