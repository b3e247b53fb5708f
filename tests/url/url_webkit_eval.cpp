// url-webkit-eval: reads URLs as WebKit reads them. It loads one blank page
// in a WebKitGTK view and evaluates `new URL(input, base)` in it for every
// pair of a batch, in one call, so that thousands of URLs take a moment.
//
//   url-webkit-eval INPUT OUTPUT
//
// INPUT is a JSON array of [input, base] pairs (base null for none); OUTPUT
// receives {"webkit": "MAJOR.MINOR.MICRO", "hrefs": [...]}, with each
// URL's href, or null where the constructor throws. Exit status 0 when
// every pair was evaluated, 1 with a message on standard error otherwise.
// Needs a display (DISPLAY); url_webkit_oracle_test runs it under Xvfb.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The constructor is called as the URL Standard's tests call it: with the
// base as a second argument only when there is one.
constexpr char evaluation[] = R"js(
const pairs = JSON.parse(batch);
return JSON.stringify(pairs.map(([input, base]) => {
    try {
        return (base === null ? new URL(input) : new URL(input, base)).href;
    } catch (error) {
        return null;
    }
}));
)js";

struct State {
    bool loaded { false };
    bool done { false };
    std::optional<std::string> result;
    std::string problem;
};

// Runs the default main context until `finished` or the deadline.
template<typename Predicate>
bool run_until(Predicate finished, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!finished()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr))
            g_usleep(1000);
    }
    return true;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event == WEBKIT_LOAD_FINISHED)
        static_cast<State*>(data)->loaded = true;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data)
{
    auto* state = static_cast<State*>(data);
    state->problem = std::string("loading ") + uri + " failed: " + error->message;
    state->done = true;
    return FALSE;
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* state = static_cast<State*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        state->problem = std::string("evaluation failed: ") + (error ? error->message : "no value");
        if (error)
            g_error_free(error);
    } else {
        if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            state->result = text;
            g_free(text);
        } else {
            state->problem = "evaluation gave no string";
        }
        g_object_unref(value);
    }
    state->done = true;
}

std::optional<std::string> read_file(char const* path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: url-webkit-eval INPUT OUTPUT\n");
        return 1;
    }
    auto batch = read_file(argv[1]);
    if (!batch) {
        std::fprintf(stderr, "url-webkit-eval: cannot read %s\n", argv[1]);
        return 1;
    }
    // The batch goes to the page as a GVariant string, which must be UTF-8
    // without NUL: written again with every non-ASCII code point escaped.
    std::string ascii_batch;
    try {
        ascii_batch = json::parse(*batch).dump(-1, ' ', true);
    } catch (json::exception const& error) {
        std::fprintf(stderr, "url-webkit-eval: %s: %s\n", argv[1], error.what());
        return 1;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "url-webkit-eval: no display\n");
        return 1;
    }

    State state;
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &state);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &state);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>URL oracle</title>", "about:blank");
    if (!run_until([&] { return state.loaded || state.done; }, 60s) || !state.loaded) {
        std::fprintf(stderr, "url-webkit-eval: the page did not load%s%s\n", state.problem.empty() ? "" : ": ", state.problem.c_str());
        return 1;
    }

    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "batch", "s", ascii_batch.c_str());
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), evaluation, -1, g_variant_dict_end(&arguments),
        nullptr, nullptr, nullptr, on_evaluated, &state);
    if (!run_until([&] { return state.done; }, 120s)) {
        std::fprintf(stderr, "url-webkit-eval: the evaluation did not finish\n");
        return 1;
    }
    if (!state.result) {
        std::fprintf(stderr, "url-webkit-eval: %s\n", state.problem.c_str());
        return 1;
    }

    json output;
    output["webkit"] = std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "."
        + std::to_string(webkit_get_micro_version());
    output["hrefs"] = json::parse(*state.result);
    std::ofstream stream(argv[2], std::ios::binary);
    stream << output.dump();
    if (!stream) {
        std::fprintf(stderr, "url-webkit-eval: cannot write %s\n", argv[2]);
        return 1;
    }
    gtk_widget_destroy(window);
    g_object_unref(context);
    return 0;
}
