// vostrel-bridge-probe: the real program (run, the setup step, build_window,
// the GTK backend, the page bridge with its web extension and the program's
// permission table), with one test-only hook, so that an end-to-end test can
// act as a script of a page the program shows, the launcher page included,
// without changing any page:
//
//   VOSTREL_PROBE_WHEN    a URL prefix
//   VOSTREL_PROBE_SCRIPT  a file with the body of an async JavaScript
//                         function
//   VOSTREL_PROBE_OUT     a file for the function's result
//
// When the main window has finished loading the first page whose URL starts
// with VOSTREL_PROBE_WHEN, the probe runs the function in that page's main
// world (webkit_web_view_call_async_javascript_function, as the page's own
// code; its calls of `window.__VOSTREL_INVOKE__` carry that page's origin
// like any other) and writes what the function's promise gives, as one line
// of JSON, to VOSTREL_PROBE_OUT ({"probe_error": "..."} when it threw).
// The program's own output (standard output and standard error) is left to
// itself.
//
// Like vostrel-desktop-e2e, its base URL is VOSTREL_E2E_APP_URL.

#include "shell/gtk/gtk_backend.h"
#include "src/lib/run.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

using namespace vostrel;

namespace {

struct Hook {
    std::string when;
    std::string script;
    std::string out;
    bool done { false };
};

void write_out(Hook const& hook, std::string const& line)
{
    std::ofstream out(hook.out, std::ios::trunc);
    out << line << "\n";
}

void on_result(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* hook = static_cast<Hook*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        std::string message = error ? error->message : "no result";
        if (error)
            g_error_free(error);
        gchar* quoted = g_strescape(message.c_str(), nullptr);
        write_out(*hook, std::string("{\"probe_error\":\"") + quoted + "\"}");
        g_free(quoted);
        return;
    }
    gchar* json = jsc_value_to_json(value, 0);
    write_out(*hook, json ? json : "null");
    g_free(json);
    g_object_unref(value);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* hook = static_cast<Hook*>(data);
    if (event != WEBKIT_LOAD_FINISHED || hook->done)
        return;
    char const* uri = webkit_web_view_get_uri(view);
    if (!uri || !std::string_view(uri).starts_with(hook->when))
        return;
    hook->done = true;
    webkit_web_view_call_async_javascript_function(view, hook->script.c_str(), -1, nullptr, nullptr, uri, nullptr, on_result, hook);
}

std::string read_text(char const* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}

int main(int argc, char** argv)
{
    auto* hook = new Hook;
    if (char const* when = std::getenv("VOSTREL_PROBE_WHEN"))
        hook->when = when;
    if (char const* script = std::getenv("VOSTREL_PROBE_SCRIPT"))
        hook->script = read_text(script);
    if (char const* out = std::getenv("VOSTREL_PROBE_OUT"))
        hook->out = out;

    auto options = default_run_options(argc, argv);
    // The update task has tests of its own; here it would ask the
    // product's server and write its line.
    options.steps.start_update_check = nullptr;
    auto backend = std::make_shared<shell::gtk::GtkBackend>();
    options.prepare_builder = [backend](shell::Builder& builder) { builder.backend(backend); };
    auto build_main_window = options.steps.build_main_window;
    options.steps.build_main_window = [build_main_window, backend, hook](shell::AppHandle const& app) -> Result<void> {
        VOSTREL_TRY_VOID(build_main_window(app));
        auto* window = static_cast<shell::gtk::GtkBackendWindow*>(backend->window("main"));
        if (window && !hook->script.empty() && !hook->out.empty())
            g_signal_connect(window->webview(), "load-changed", G_CALLBACK(on_load_changed), hook);
        return {};
    };
    return run_with(std::move(options));
}
