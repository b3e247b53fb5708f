// The GTK backend, loaded only by the instance that will show windows.
//
// A second launch of the program (the desktop handing it a link while it
// runs) only has to tell the running instance; loading GTK, WebKit and
// JavaScriptCore for that would cost more than everything else it does. So
// the process entry hands the launch arguments to a running instance with
// GIO alone (single_instance.cpp) before anything else is loaded, and only
// the first instance gets here and loads the GTK backend, from the module
// libvostrel-shell-gtk.so (found through the program module's run path: the
// build tree, or $ORIGIN in an installed bundle).
//
// Two launches at the same moment can both find no owner; the GTK backend's
// GApplication registration then still makes the later one hand over.

#include "shell/backend.h"

#include <dlfcn.h>

#include <string>
#include <vector>

namespace vostrel::shell {

namespace {

constexpr char const* module_name = "libvostrel-shell-gtk.so";

// What the builder gets when the module cannot be loaded: the building of
// the application then fails with the loader's reason.
class UnloadableBackend final : public Backend {
public:
    explicit UnloadableBackend(std::string problem)
        : m_problem(std::move(problem))
    {
    }
    Result<void> create_event_loop(Context const&, BackendHost&, int, char**) override
    {
        return Error { ErrorKind::Shell, "cannot load the window system backend: " + m_problem };
    }
    void run() override { }
    void quit() override { }
    void dispatch(std::function<void()>) override { }
    bool is_main_thread() const override { return true; }
    Result<BackendWindow*> create_window(WindowAttributes const&) override
    {
        return Error { ErrorKind::Shell, "no window system backend" };
    }
    BackendWindow* window(std::string const&) override { return nullptr; }
    std::vector<Monitor> monitors() override { return {}; }

private:
    std::string m_problem;
};


}

std::unique_ptr<Backend> make_backend()
{
    void* module = dlopen(module_name, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return std::make_unique<UnloadableBackend>(dlerror());
    using Create = Backend* (*)();
    auto create = reinterpret_cast<Create>(dlsym(module, "vostrel_gtk_backend_create"));
    if (!create)
        return std::make_unique<UnloadableBackend>(std::string(module_name) + " has no vostrel_gtk_backend_create");
    // The module stays loaded for the life of the process.
    return std::unique_ptr<Backend>(create());
}

// The process entry has offered the links to a running instance already
// (src/main/main.cpp); asking the session bus a second time would only
// delay the first instance.
bool hand_over_to_running_instance(Context const&, int, char**)
{
    return false;
}

}
