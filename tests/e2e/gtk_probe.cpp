// vostrel-gtk-probe: the GTK backend driven by a host of its own, without the
// program's core. It prints what the backend tells its host, one line each,
// so that the end-to-end tests can check the backend by itself.
//
//   vostrel-gtk-probe [--id APP_ID] [--page URL] [--release-name] [LINK...]
//
// Lines: "ready", "open <link>" per delivered link, "moved X Y",
// "resized W H", "close-requested", "destroyed", "navigation <url>",
// "new-window <url>". Without --page it loads its own asset page. With
// --release-name it gives up its single-instance claim once its window
// exists (as a restart does before starting the program again) and says
// "released", then goes on running.

#include "shell/backend.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

using namespace vostrel;
using namespace vostrel::shell;

namespace {

std::mutex output_lock;

void say(std::string const& line)
{
    std::lock_guard lock(output_lock);
    std::cout << line << std::endl;
}

class ProbeHost final : public BackendHost {
public:
    Backend* backend { nullptr };
    std::optional<std::string> page;
    bool release_name { false };

    void on_ready() override
    {
        say("ready");
        WindowAttributes attributes;
        attributes.label = "main";
        attributes.title = "Probe";
        attributes.inner_size = { 640, 480 };
        attributes.min_inner_size = LogicalSize { 320, 240 };
        attributes.user_agent = "VostrelProbe/1";
        attributes.main_frame_init_scripts = { "window.__PROBE = \"main\";" };
        attributes.on_navigation = [](URL const& url) {
            say("navigation " + url.href());
            return true;
        };
        attributes.on_new_window = [](URL const& url, WindowFeatures const&) {
            say("new-window " + url.href());
            return NewWindowResponse::Deny;
        };
        if (page) {
            auto url = URL::parse(*page);
            if (url.ok())
                attributes.content = url.value();
        }
        auto window = backend->create_window(attributes);
        if (!window.ok())
            say("create-window-failed " + window.error().message);
        else if (auto shown = window.value()->show(); !shown.ok())
            say("show-failed " + shown.error().message);
        if (release_name) {
            backend->shutdown();
            say("released");
        }
    }
    void on_open_urls(std::vector<std::string> urls) override
    {
        for (auto const& url : urls)
            say("open " + url);
    }
    void on_window_event(std::string const&, WindowEvent const& event) override
    {
        if (auto const* moved = std::get_if<WindowMoved>(&event))
            say("moved " + std::to_string(moved->position.x) + " " + std::to_string(moved->position.y));
        else if (auto const* resized = std::get_if<WindowResized>(&event))
            say("resized " + std::to_string(resized->size.width) + " " + std::to_string(resized->size.height));
        else if (std::holds_alternative<WindowCloseRequested>(event))
            say("close-requested");
        else if (std::holds_alternative<WindowDestroyed>(event)) {
            say("destroyed");
            backend->quit();
        }
    }
    void spawn(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
    AssetResponse serve_asset(std::string const& path) override
    {
        say("asset " + path);
        AssetResponse response;
        response.content_type = "text/html";
        response.body = "<!doctype html><title>probe</title><p id=path>" + path + "</p>";
        response.headers = { { "X-Probe", "1" } };
        return response;
    }
};

}

int main(int argc, char** argv)
{
    Context context;
    context.config.identifier = "com.vostrel.probe";
    context.config.display_name = "Probe";
    ProbeHost host;
    std::vector<char*> rest { argv[0] };
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--id") && i + 1 < argc)
            context.config.identifier = argv[++i];
        else if (!std::strcmp(argv[i], "--page") && i + 1 < argc)
            host.page = argv[++i];
        else if (!std::strcmp(argv[i], "--release-name"))
            host.release_name = true;
        else
            rest.push_back(argv[i]);
    }
    rest.push_back(nullptr);
    auto backend = make_backend();
    host.backend = backend.get();
    auto created = backend->create_event_loop(context, host, static_cast<int>(rest.size() - 1), rest.data());
    if (!created.ok()) {
        std::cerr << "probe: " << created.error().message << std::endl;
        return 101;
    }
    backend->run();
    say("exit");
    return 0;
}
