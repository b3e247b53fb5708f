// The page bridge's web extension: WebKit loads this module into every web
// process of the program. In the main frame of every document it defines
// the page's call API, `window.__VOSTREL_INVOKE__(command, args)`, which
// returns a promise, and sends each call to the program with the calling
// document's URL, read here in the web process from the document itself at
// the moment of the call. The page cannot forge it: the page's script hands
// over only the command and its arguments, and the URL comes from the
// document's own `location`, which no script can redefine.
//
// A call's answer settles its promise if the document that made it is still
// the frame's document; a document that went (the page navigated) takes its
// promises and its event functions with it, and answers for it are dropped.
//
// Everything here runs on the web process's main thread.

#include "shell/gtk/bridge/protocol.h"
#include "shell/gtk/handle.h"

#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

using vostrel::shell::gtk::GCharHandle;
using vostrel::shell::gtk::GErrorHandle;
using vostrel::shell::gtk::GObjectPtr;
namespace protocol = vostrel::shell::gtk::bridge_protocol;

namespace {

using Value = GObjectPtr<JSCValue>;

// One document of a page's main frame.
struct Document {
    std::uint64_t id { 0 };
    // Functions the page gave for events, by the number sent in their place.
    std::map<std::uint64_t, Value> callbacks;
    std::uint64_t next_callback { 1 };
};

struct PendingCall {
    std::uint64_t document { 0 };
    Value resolve;
    Value reject;
    std::optional<std::uint64_t> callback;
};

struct Page {
    std::shared_ptr<Document> current;
    std::map<std::uint64_t, PendingCall> pending;
    std::uint64_t next_call { 1 };
};

WebKitWebExtension* the_extension = nullptr;

std::map<guint64, Page>& pages()
{
    static std::map<guint64, Page> all;
    return all;
}

// What the call API's function knows: its page and its document.
struct Binding {
    guint64 page;
    std::weak_ptr<Document> document;
};

struct Ticket {
    guint64 page;
    std::uint64_t call;
};

std::uint64_t new_document_id()
{
    std::uint64_t id = 0;
    while (id == 0)
        id = (std::uint64_t(g_random_int()) << 32) | g_random_int();
    return id;
}

// The text of the exception the context holds, which is then cleared.
std::string take_exception(JSCContext* context, char const* otherwise)
{
    JSCException* exception = jsc_context_get_exception(context);
    std::string text = exception && jsc_exception_get_message(exception) ? jsc_exception_get_message(exception) : otherwise;
    jsc_context_clear_exception(context);
    return text;
}

void settle(Value const& function, JSCValue* argument)
{
    if (!function)
        return;
    JSCContext* context = jsc_value_get_context(function.get());
    auto result = Value::adopt(jsc_value_function_call(function.get(), JSC_TYPE_VALUE, argument, G_TYPE_NONE));
    jsc_context_clear_exception(context);
}

void reject_with(Value const& reject, std::string const& text)
{
    if (!reject)
        return;
    auto message = Value::adopt(jsc_value_new_string(jsc_value_get_context(reject.get()), text.c_str()));
    settle(reject, message.get());
}

// The calling document's URL, from its own location object (an unforgeable
// property of the window, with an unforgeable `href`).
std::optional<std::string> document_url(JSCContext* context)
{
    auto global = Value::adopt(jsc_context_get_global_object(context));
    auto location = global ? Value::adopt(jsc_value_object_get_property(global.get(), "location")) : Value();
    auto href = location && jsc_value_is_object(location.get()) ? Value::adopt(jsc_value_object_get_property(location.get(), "href")) : Value();
    if (jsc_context_get_exception(context)) {
        jsc_context_clear_exception(context);
        return std::nullopt;
    }
    if (!href || !jsc_value_is_string(href.get()))
        return std::nullopt;
    GCharHandle text(jsc_value_to_string(href.get()));
    if (!text || !g_utf8_validate(text.get(), -1, nullptr))
        return std::nullopt;
    return std::string(text.get());
}

// A value as JSON text; nothing for a value JSON cannot hold (undefined, a
// function), an error text when the page's own code threw on the way.
struct Serialized {
    std::optional<std::string> json;
    std::optional<std::string> error;
};
Serialized to_json(JSCContext* context, JSCValue* value)
{
    if (!value || jsc_value_is_undefined(value))
        return {};
    GCharHandle text(jsc_value_to_json(value, 0));
    if (jsc_context_get_exception(context))
        return { std::nullopt, "the arguments cannot be sent: " + take_exception(context, "they cannot be written as JSON") };
    if (!text)
        return {};
    return { std::string(text.get()), std::nullopt };
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Ticket> ticket(static_cast<Ticket*>(data));
    GErrorHandle error;
    auto reply = GObjectPtr<WebKitUserMessage>::adopt(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.out()));
    auto page = pages().find(ticket->page);
    if (page == pages().end())
        return;
    auto pending = page->second.pending.find(ticket->call);
    if (pending == page->second.pending.end())
        return;
    PendingCall call = std::move(pending->second);
    page->second.pending.erase(pending);
    auto& current = page->second.current;
    // The document that made the call is gone, and its promise with it.
    if (!current || current->id != call.document)
        return;

    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::answer_format))) {
        if (call.callback)
            current->callbacks.erase(*call.callback);
        reject_with(call.reject, "the program did not answer the call");
        return;
    }
    gboolean ok = FALSE;
    char const* text = nullptr;
    g_variant_get(parameters, "(b&s)", &ok, &text);
    if (!ok) {
        // A refused or failed call keeps no function for events.
        if (call.callback)
            current->callbacks.erase(*call.callback);
        reject_with(call.reject, text);
        return;
    }
    JSCContext* context = jsc_value_get_context(call.resolve.get());
    auto value = Value::adopt(jsc_value_new_from_json(context, text));
    if (!value || jsc_context_get_exception(context)) {
        jsc_context_clear_exception(context);
        reject_with(call.reject, "the program's answer is not JSON");
        return;
    }
    settle(call.resolve, value.get());
}

// window.__VOSTREL_INVOKE__(command, args)
JSCValue* invoke(GPtrArray* arguments, gpointer data)
{
    auto* binding = static_cast<Binding*>(data);
    JSCContext* context = jsc_context_get_current();

    struct Settlers {
        Value resolve;
        Value reject;
    } settlers;
    auto promise = Value::adopt(jsc_value_new_promise(
        context,
        [](JSCValue* resolve, JSCValue* reject, gpointer out) {
            auto* s = static_cast<Settlers*>(out);
            s->resolve = Value::add_ref(resolve);
            s->reject = Value::add_ref(reject);
        },
        &settlers));
    auto refuse = [&](std::string const& text) {
        reject_with(settlers.reject, text);
        return promise.take();
    };

    auto document = binding->document.lock();
    auto page_state = pages().find(binding->page);
    WebKitWebPage* page = the_extension ? webkit_web_extension_get_page(the_extension, binding->page) : nullptr;
    if (!document || page_state == pages().end() || page_state->second.current != document || !page)
        return refuse("the page that made the call is gone");
    Page& state = page_state->second;
    if (state.pending.size() >= protocol::max_pending_calls)
        return refuse("too many calls in flight");

    // 1. Who calls: read before any of the page's own code (a getter, a
    // toJSON) can run while the arguments are written.
    auto origin = document_url(context);
    if (!origin)
        return refuse("the page's address cannot be read");

    // 2. What is called, as JSON text. A function given as the arguments'
    // "handler" stays here; its number goes in its place.
    JSCValue* command = arguments->len > 0 ? static_cast<JSCValue*>(g_ptr_array_index(arguments, 0)) : nullptr;
    JSCValue* args = arguments->len > 1 ? static_cast<JSCValue*>(g_ptr_array_index(arguments, 1)) : nullptr;
    std::string text = "{";
    auto command_json = to_json(context, command);
    if (command_json.error)
        return refuse(*command_json.error);
    if (command_json.json)
        text += "\"command\":" + *command_json.json;
    auto args_json = to_json(context, args);
    if (args_json.error)
        return refuse(*args_json.error);
    if (args_json.json)
        text += std::string(text.size() > 1 ? "," : "") + "\"args\":" + *args_json.json;
    std::optional<std::uint64_t> callback;
    if (args && jsc_value_is_object(args) && jsc_value_object_has_property(args, "handler")) {
        auto handler = Value::adopt(jsc_value_object_get_property(args, "handler"));
        if (jsc_context_get_exception(context))
            return refuse("the arguments cannot be sent: " + take_exception(context, "their handler cannot be read"));
        if (handler && jsc_value_is_function(handler.get())) {
            if (document->callbacks.size() >= protocol::max_callbacks)
                return refuse("this page keeps too many functions for events");
            callback = document->next_callback++;
            document->callbacks.emplace(*callback, std::move(handler));
            text += std::string(text.size() > 1 ? "," : "") + "\"callback\":" + std::to_string(*callback);
        }
    }
    text += "}";
    auto forget_callback = [&] {
        if (callback)
            document->callbacks.erase(*callback);
    };
    if (text.size() > protocol::max_call_size) {
        forget_callback();
        return refuse("the call is larger than 4 MiB");
    }
    if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) {
        forget_callback();
        return refuse("the arguments cannot be sent: they are not valid text");
    }

    // 3. Sent, with the answer to come.
    auto call = state.next_call++;
    state.pending.emplace(call, PendingCall { document->id, settlers.resolve, settlers.reject, callback });
    GVariant* parameters = g_variant_new(protocol::call_format, static_cast<guint64>(document->id), origin->c_str(), text.c_str());
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(protocol::call_message, parameters), nullptr, on_answer,
        new Ticket { binding->page, call });
    return promise.take();
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    auto found = pages().find(webkit_web_page_get_id(page));
    if (found == pages().end())
        return;
    Page& state = found->second;
    // The frame has a new document: what the old one held goes now.
    if (state.current)
        state.current->callbacks.clear();
    state.pending.clear();
    auto document = std::make_shared<Document>();
    document->id = new_document_id();
    state.current = document;

    auto context = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    if (!context)
        return;
    auto global = Value::adopt(jsc_context_get_global_object(context.get()));
    auto function = Value::adopt(jsc_value_new_function_variadic(context.get(), protocol::invoke_name, G_CALLBACK(invoke),
        new Binding { webkit_web_page_get_id(page), document }, [](gpointer data) { delete static_cast<Binding*>(data); }, JSC_TYPE_VALUE));
    // Neither writable, nor configurable, nor enumerable.
    jsc_value_object_define_property_data(global.get(), protocol::invoke_name, static_cast<JSCValuePropertyFlags>(0), function.get());
    jsc_context_clear_exception(context.get());
}

// The page policy's question: is `url` the address of one of the page's
// frames (an iframe's `src`, searched through the frames this process can
// reach)? Asked in a script world of our own, where the page's scripts
// cannot redefine what the search uses.
bool a_frame_has(WebKitWebPage* page, char const* url)
{
    static WebKitScriptWorld* const world = webkit_script_world_new();
    // Deprecated in WebKitGTK 2.50 without a replacement for a web
    // extension that must reach a page's main frame on a message.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* main_frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!main_frame)
        return false;
    auto context = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(main_frame, world));
    if (!context)
        return false;
    static constexpr char const search[] = R"js((target) => {
  const bare = (address) => { const hash = address.indexOf("#"); return hash < 0 ? address : address.slice(0, hash); };
  const wanted = bare(target);
  const search = (document, depth) => {
    if (!document || depth > 16) return false;
    for (const element of document.querySelectorAll("iframe, frame, embed, object")) {
      const address = String(element.src || element.data || "");
      if (address && bare(address) === wanted) return true;
      let inner = null;
      try { inner = element.contentDocument; } catch (e) { inner = null; }
      if (search(inner, depth + 1)) return true;
    }
    return false;
  };
  return search(document, 0);
})js";
    auto function = Value::adopt(jsc_context_evaluate(context.get(), search, -1));
    if (!function || !jsc_value_is_function(function.get())) {
        jsc_context_clear_exception(context.get());
        return false;
    }
    auto answer = Value::adopt(jsc_value_function_call(function.get(), G_TYPE_STRING, url, G_TYPE_NONE));
    bool found = answer && jsc_value_is_boolean(answer.get()) && jsc_value_to_boolean(answer.get());
    jsc_context_clear_exception(context.get());
    return found;
}

bool answer_frame_target(WebKitWebPage* page, WebKitUserMessage* message)
{
    GVariant* parameters = webkit_user_message_get_parameters(message);
    bool found = false;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::frame_target_format))) {
        char const* url = nullptr;
        g_variant_get(parameters, "(&s)", &url);
        found = a_frame_has(page, url);
    }
    webkit_user_message_send_reply(message,
        webkit_user_message_new(protocol::frame_target_message, g_variant_new(protocol::frame_target_reply_format, found)));
    return true;
}

// An event for a function a document kept.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    if (g_strcmp0(webkit_user_message_get_name(message), protocol::frame_target_message) == 0)
        return answer_frame_target(page, message);
    if (g_strcmp0(webkit_user_message_get_name(message), protocol::event_message) != 0)
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::event_format)))
        return TRUE;
    guint64 document_id = 0;
    guint64 callback = 0;
    char const* text = nullptr;
    g_variant_get(parameters, "(tt&s)", &document_id, &callback, &text);
    auto found = pages().find(webkit_web_page_get_id(page));
    if (found == pages().end() || !found->second.current || found->second.current->id != document_id)
        return TRUE;
    auto function = found->second.current->callbacks.find(callback);
    if (function == found->second.current->callbacks.end())
        return TRUE;
    // A copy: the function may end its own listener while it runs.
    Value handler = function->second;
    JSCContext* context = jsc_value_get_context(handler.get());
    auto value = Value::adopt(jsc_value_new_from_json(context, text));
    jsc_context_clear_exception(context);
    if (value)
        settle(handler, value.get());
    return TRUE;
}

void on_page_gone(gpointer data, GObject*)
{
    pages().erase(static_cast<guint64>(reinterpret_cast<std::uintptr_t>(data)));
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    auto id = webkit_web_page_get_id(page);
    pages().emplace(id, Page {});
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
    g_object_weak_ref(G_OBJECT(page), on_page_gone, reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id)));
}

}

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    the_extension = extension;
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
