#include "shell/gtk/page_policy.h"

#include "base/url/url.h"
#include "shell/gtk/bridge/protocol.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace vostrel::shell::gtk {

namespace protocol = bridge_protocol;

namespace {

PagePolicy* current = nullptr;

std::map<WebKitWebView*, PagePolicy*>& policies()
{
    static std::map<WebKitWebView*, PagePolicy*> all;
    return all;
}

void write_line(std::string const& line)
{
    // One write for the whole line.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Scheme, host and port: what an origin is made of, also for the local
// asset scheme, whose serialised origin is opaque ("null").
std::optional<std::string> origin_key(std::string_view text)
{
    auto url = URL::parse(text);
    if (!url || !url->has_host())
        return std::nullopt;
    return url->protocol() + "//" + url->host();
}

bool is_press(GdkEvent* event)
{
    switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
        return true;
    case GDK_KEY_PRESS:
        // A modifier alone, or Escape, starts nothing in a browser either.
        return !event->key.is_modifier && event->key.keyval != GDK_KEY_Escape;
    default:
        return false;
    }
}

}

PagePolicy* policy_of(WebKitWebView* webview)
{
    auto found = policies().find(webview);
    return found == policies().end() ? nullptr : found->second;
}

PagePolicy::PagePolicy(GtkWindow* window, WebKitWebView* webview, WebKitWebContext* context)
    : m_window(window)
    , m_webview(webview)
    , m_context(context)
    , m_alive(std::make_shared<PagePolicy*>(this))
{
    policies()[webview] = this;
    // Before the web view's own handlers (connected after them would come
    // too late: the web view stops the event).
    g_signal_connect(webview, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(webview, "key-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(webview, "touch-event", G_CALLBACK(on_press), this);
    g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), this);
    attach_downloads(context);
}

PagePolicy::~PagePolicy()
{
    *m_alive = nullptr;
    if (current == this)
        current = nullptr;
    policies().erase(m_webview);
    g_signal_handlers_disconnect_by_data(m_webview, this);
}

gboolean PagePolicy::on_press(GtkWidget*, GdkEvent* event, gpointer data)
{
    if (is_press(event))
        static_cast<PagePolicy*>(data)->m_actions.note_press(PolicyClock::now());
    return FALSE;
}

void PagePolicy::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<PagePolicy*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new document: its own page load, without the presses that led
        // to it.
        self->m_actions.forget();
        self->m_hand_offs.new_page();
        ++self->m_generation;
    }
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)
        self->m_program_redirects = false;
}

PagePolicy::Deciding::Deciding(PagePolicy& policy, WebKitNavigationAction* action)
    : m_policy(policy)
{
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    char const* uri = webkit_uri_request_get_uri(request);
    Action deciding;
    deciding.gesture = webkit_navigation_action_is_user_gesture(action);
    bool redirect = webkit_navigation_action_is_redirect(action);
    // A redirect is asked for by whoever asked for the address it came
    // from: a frame whose address redirects elsewhere is still the frame.
    if (!redirect && uri)
        policy.m_chain_start = uri;
    deciding.first_address = redirect ? policy.m_chain_start : std::string(uri ? uri : "");
    if (redirect) {
        deciding.program = policy.m_program_redirects;
    } else if (uri) {
        auto& loads = policy.m_program_uris;
        auto found = std::find(loads.begin(), loads.end(), std::string_view(uri));
        if (found != loads.end()) {
            // Loads asked before it were dropped by WebKit for this one.
            loads.erase(loads.begin(), found + 1);
            deciding.program = true;
            policy.m_program_redirects = true;
        }
    }
    // A navigation the user started, and the redirects that follow it:
    // what it answers with may be a download.
    auto now = PolicyClock::now();
    bool users = redirect ? policy.m_user_redirects : deciding.gesture && policy.m_actions.fresh(now);
    if (!redirect)
        policy.m_user_redirects = users;
    if (users && uri)
        policy.m_user_navigations.note(uri, now);
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
        if (char const* referrer = soup_message_headers_get_one(headers, "Referer"))
            deciding.referrer = referrer;
    }
    policy.m_deciding = std::move(deciding);
    current = &policy;
}

PagePolicy::Deciding::~Deciding()
{
    m_policy.m_deciding.reset();
    if (current == &m_policy)
        current = nullptr;
}

void PagePolicy::program_loads(std::string uri)
{
    constexpr std::size_t kept = 8;
    if (m_program_uris.size() == kept)
        m_program_uris.pop_front();
    m_program_uris.push_back(std::move(uri));
}

PagePolicy* PagePolicy::deciding_now()
{
    return current;
}

bool PagePolicy::user_started_download(std::string const& url)
{
    auto now = PolicyClock::now();
    bool navigated = m_user_navigations.take(url, now);
    // The press that started it is used either way.
    bool pressed = m_actions.take(now);
    return navigated || pressed;
}

bool PagePolicy::from_another_origin_than_the_page(std::string const& referrer) const
{
    // The document that asked: a frame's, when it is of another origin
    // than the page's. A page that sends no referrer is judged by the
    // frame check alone.
    if (referrer.empty())
        return false;
    char const* page = webkit_web_view_get_uri(m_webview);
    auto asked_by = origin_key(referrer);
    auto shown = origin_key(page ? page : "");
    return asked_by && shown && *asked_by != *shown;
}

Result<void> PagePolicy::hand_off(std::string const& uri)
{
    Action action = m_deciding.value_or(Action {});
    auto url = URL::parse(uri);
    std::string scheme = url ? std::string(url->scheme()) : std::string();
    bool user_acted = action.program || (action.gesture && m_actions.take(PolicyClock::now()));
    auto step = m_hand_offs.first_step(scheme, user_acted);
    switch (step) {
    case HandOffStep::Open:
        return launch_default_handler(uri);
    case HandOffStep::Ask:
        ask(uri);
        return {};
    case HandOffStep::CheckFrame:
        if (from_another_origin_than_the_page(action.referrer)) {
            (void)m_hand_offs.after_frame_check(true);
            write_line(hand_off_refused_line(uri, HandOffStep::RefuseFrame));
            return {};
        }
        check_frame(uri, action.first_address.empty() ? uri : action.first_address);
        return {};
    case HandOffStep::RefuseNotByUser:
    case HandOffStep::RefuseFrame:
        write_line(hand_off_refused_line(uri, step));
        return {};
    }
    return {};
}

void PagePolicy::check_frame(std::string const& uri, std::string const& first_address)
{
    struct Check {
        std::weak_ptr<PagePolicy*> policy;
        std::string uri;
        unsigned generation;
    };
    auto* asked = new Check { m_alive, uri, m_generation };
    webkit_web_view_send_message_to_page(m_webview,
        webkit_user_message_new(protocol::frame_target_message, g_variant_new(protocol::frame_target_format, first_address.c_str())), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Check> check(static_cast<Check*>(data));
            GErrorHandle error;
            auto reply = GObjectPtr<WebKitUserMessage>::adopt(webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            // No answer (no page bridge, the web process gone): counted as a
            // frame's, so that nothing goes over unchecked.
            bool from_frame = true;
            if (reply) {
                GVariant* parameters = webkit_user_message_get_parameters(reply.get());
                if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::frame_target_reply_format))) {
                    gboolean found = TRUE;
                    g_variant_get(parameters, protocol::frame_target_reply_format, &found);
                    from_frame = found;
                }
            }
            auto policy = check->policy.lock();
            if (policy && *policy)
                (*policy)->after_check(check->uri, from_frame, check->generation);
        },
        asked);
}

void PagePolicy::after_check(std::string const& uri, bool from_frame, unsigned generation)
{
    // The page that asked is gone: its link goes with it.
    if (generation != m_generation) {
        write_line(hand_off_refused_line(uri, HandOffStep::RefuseNotByUser));
        return;
    }
    auto step = m_hand_offs.after_frame_check(from_frame);
    if (step == HandOffStep::Open)
        launch(uri);
    else
        write_line(hand_off_refused_line(uri, step));
}

void PagePolicy::launch(std::string const& uri)
{
    auto launched = launch_default_handler(uri);
    if (!launched)
        write_line("could not open " + uri + ": " + launched.error().message + "\n");
}

void PagePolicy::ask(std::string const& uri)
{
    auto application = default_handler_name(uri);
    if (!application) {
        write_line("could not open " + uri + ": no application handles it\n");
        return;
    }
    // One question at a time; a second link while it is open waits for no
    // one.
    if (m_asking) {
        write_line(hand_off_refused_line(uri, HandOffStep::RefuseNotByUser));
        return;
    }
    m_asking = true;
    std::string headline = "Open this link with " + *application + "?";
    GtkWidget* widget = gtk_message_dialog_new(m_window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", headline.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), headline.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", uri.c_str());
    // Labels are taken literally; Cancel is the default and has the focus.
    GtkWidget* cancel = gtk_button_new_with_label("Cancel");
    GtkWidget* open = gtk_button_new_with_label("Open Link");
    gtk_dialog_add_action_widget(GTK_DIALOG(widget), cancel, GTK_RESPONSE_CANCEL);
    gtk_dialog_add_action_widget(GTK_DIALOG(widget), open, GTK_RESPONSE_ACCEPT);
    gtk_widget_set_can_default(cancel, TRUE);
    gtk_widget_show(cancel);
    gtk_widget_show(open);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
    gtk_widget_grab_focus(cancel);

    struct Question {
        std::weak_ptr<PagePolicy*> policy;
        std::string uri;
    };
    g_signal_connect_data(widget, "response",
        G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
            auto* asked = static_cast<Question*>(data);
            std::string link = asked->uri;
            auto policy = asked->policy.lock();
            // Destroying the dialog frees the question.
            gtk_widget_destroy(GTK_WIDGET(dialog));
            if (!policy || !*policy)
                return;
            (*policy)->m_asking = false;
            if (response == GTK_RESPONSE_ACCEPT)
                (*policy)->launch(link);
        }),
        new Question { m_alive, uri }, [](gpointer data, GClosure*) { delete static_cast<Question*>(data); }, static_cast<GConnectFlags>(0));
    gtk_window_present(GTK_WINDOW(widget));
}

}
