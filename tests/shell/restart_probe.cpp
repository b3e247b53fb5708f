// A small program for the restart test: started with a marker file that does
// not exist yet, it writes "first", runs the shell on the in-memory backend
// (with the deep-link receiver claiming "vostrel-desktop") and restarts from
// a worker or from the main thread; the shell's exit work and the backend's
// shutdown leave their lines; the instance started again finds the marker
// and writes "second" with its arguments, then "exe" and the path of the
// executable it runs. With "replaced", the first instance replaces its own
// executable file by a copy before it restarts from a worker, as an update
// does. With "update", it does what the update task does once it has
// installed a release: the window-state component follows a window "main",
// which has moved to 321, 123; the executable file is replaced and the
// restart comes from a thread of the blocking pool. The instance started
// again writes "state" and the record it finds in the window-state file
// ($XDG_CONFIG_HOME/com.vostrel.desktop/.window-state.json) before "exe".
//
// Usage: vostrel-restart-probe MARKER worker|main|replaced|update [ARGUMENTS...]

#include "shell/app.h"
#include "shell/backend.h"
#include "shell/memory/memory_backend.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/window_state.h"

#include <filesystem>
#include <fstream>

using namespace vostrel;
using namespace vostrel::shell;

namespace {

std::string marker;

void note(std::string const& line)
{
    std::ofstream(marker, std::ios::app) << line << "\n";
}

// The in-memory backend, with the moment of its shutdown written down.
class NotingBackend final : public Backend {
public:
    Result<void> create_event_loop(Context const& c, BackendHost& h, int argc, char** argv) override { return m_inner.create_event_loop(c, h, argc, argv); }
    void run() override { m_inner.run(); }
    void quit() override { m_inner.quit(); }
    void dispatch(std::function<void()> task) override { m_inner.dispatch(std::move(task)); }
    bool is_main_thread() const override { return m_inner.is_main_thread(); }
    Result<BackendWindow*> create_window(WindowAttributes const& a) override { return m_inner.create_window(a); }
    BackendWindow* window(std::string const& label) override { return m_inner.window(label); }
    std::vector<Monitor> monitors() override { return m_inner.monitors(); }
    void shutdown() override { note("shutdown"); }
    memory::MemoryBackend& inner() { return m_inner; }

private:
    memory::MemoryBackend m_inner;
};

class NotingPlugin final : public Plugin {
public:
    std::string_view name() const override { return "noting"; }
    Result<void> initialize(AppHandle const&, nlohmann::json const&) override { return {}; }
    void on_exit(AppHandle const&) override { note("on_exit"); }
};

}

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    marker = argv[1];
    if (std::filesystem::exists(marker)) {
        std::string line = "second";
        for (int i = 1; i < argc; ++i)
            line += std::string(" ") + argv[i];
        note(line);
        if (std::string(argv[2]) == "update") {
            std::string state = "state";
            if (auto path = plugins::window_state_path("com.vostrel.desktop", ".window-state.json")) {
                auto records = plugins::read_window_state_file(*path);
                if (auto found = records.find("main"); found != records.end())
                    state += " main " + std::to_string(found->second.x) + "," + std::to_string(found->second.y);
            }
            note(state);
        }
        note("exe " + std::filesystem::read_symlink("/proc/self/exe").string());
        return 0;
    }
    note("first");
    std::string mode = argv[2];
    Builder builder(argc, argv);
    auto backend = std::make_shared<NotingBackend>();
    builder.backend(backend).plugin(std::make_unique<plugins::DeepLink>());
    if (mode == "update")
        builder.plugin(std::make_unique<plugins::WindowState>());
    builder.plugin(std::make_unique<NotingPlugin>());
    builder.setup([mode, backend](AppHandle const& app) -> Result<void> {
        if (mode == "main") {
            app.restart();
            return {};
        }
        if (mode == "update") {
            WindowAttributes main;
            main.label = "main";
            main.inner_size = { 1000, 700 };
            if (!app.create_window(main))
                return Error { ErrorKind::Shell, "no window" };
            // After the moves of the window's start: the user moved it.
            backend->inner().post([app, backend] {
                backend->inner().post([app, backend] {
                    backend->inner().move_window("main", { 321, 123 });
                    auto self = std::filesystem::read_symlink("/proc/self/exe");
                    auto copy = self.string() + ".new";
                    std::filesystem::copy_file(self, copy);
                    std::filesystem::rename(copy, self);
                    (void)app.spawn_blocking([app] { app.restart(); });
                });
            });
            return {};
        }
        if (mode == "replaced") {
            // A new file at the same path; this process's own file is gone.
            auto self = std::filesystem::read_symlink("/proc/self/exe");
            auto copy = self.string() + ".new";
            std::filesystem::copy_file(self, copy);
            std::filesystem::rename(copy, self);
        }
        app.spawn([app] { app.restart(); });
        return {};
    });
    Context context;
    context.config.identifier = "com.vostrel.desktop";
    context.config.plugins["deep-link"] = { { "schemes", { "vostrel-desktop" } } };
    auto app = builder.build(std::move(context));
    if (!app)
        return 3;
    app->run({});
}
