#include "shell/bridge/bridge.h"

#include "shell/bridge/commands.h"
#include "shell/bridge/modules.h"
#include "shell/bridge/page_menus.h"
#include "shell/core/app_core.h"

#include <algorithm>

namespace vostrel::shell::bridge {

namespace {

std::string dump(nlohmann::json const& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}

Bridge::Bridge(AppCore& core, PermissionTable const* table)
    : m_core(core)
    , m_table(table)
    , m_menus(std::make_unique<PageMenus>(core))
{
}

Bridge::~Bridge() = default;

void Bridge::receive(std::string const& label, PageMessage message, PageReply reply)
{
    auto request = read_page_message(message.text);
    if (!request.ok()) {
        reply.answer(PageAnswer::error(request.error().message));
        return;
    }
    auto origin = classify_page(message.origin);
    auto name = split_command(request->command);
    static constexpr PermissionTable nothing_granted {};
    auto const& table = m_table ? *m_table : nothing_granted;
    // One webview per window, with the window's label.
    auto admitting = resolve_access(table, name.module, name.command, Caller { label, label, origin });
    if (admitting.empty()) {
        reply.answer(PageAnswer::error(not_allowed_message(request->command)));
        return;
    }
    run(label, message, request.value(), origin, reply);
}

void Bridge::run(std::string const& label, PageMessage const& message, PageRequest const& request, PageOrigin const& origin, PageReply const& reply)
{
    auto name = split_command(request.command);
    auto handlers = handlers_of(name.module);
    auto handler = std::find_if(handlers.begin(), handlers.end(), [&](CommandHandler const& h) { return h.command == name.command; });
    if (handler == handlers.end()) {
        // A command the table admits but the shell does not carry out.
        reply.answer(PageAnswer::error("`" + request.command + "` is not available"));
        return;
    }
    Invocation call { *this, m_core, request.command, label, message.document, origin, request.args, request.callback };
    try {
        handler->run(call, reply);
    } catch (std::exception const& exception) {
        reply.answer(PageAnswer::error("`" + request.command + "` failed: " + exception.what()));
    }
}

void Bridge::forget_window(std::string const& label)
{
    // First what the documents installed gives way, then what they hold
    // goes (their tray icons with their handles).
    m_menus->forget_window(label);
    std::erase_if(m_listeners, [&](Listener const& listener) { return listener.window == label; });
    std::map<DocumentKey, DocumentResources> leaving;
    for (auto it = m_resources.begin(); it != m_resources.end();) {
        if (it->first.first == label)
            leaving.insert(m_resources.extract(it++));
        else
            ++it;
    }
    // `leaving` goes here, after the table no longer lists it: a handle
    // that does work as it goes finds the table as it will be.
}

void Bridge::send_to_page(std::string const& window, PageEvent const& event)
{
    (void)m_core.with_window<void>(window, [&](BackendWindow& backend_window) -> Result<void> {
        backend_window.send_to_page(event);
        return {};
    });
}

void Bridge::follow_menu_events()
{
    if (m_following_menu_events)
        return;
    m_following_menu_events = true;
    m_core.add_menu_event_handler([weak = weak_from_this()](AppHandle const&, MenuEvent const& event) {
        if (auto bridge = weak.lock())
            bridge->menus().on_menu_event(*bridge, event.id);
    });
}

std::vector<std::pair<std::uint32_t, std::shared_ptr<Resource>>> Bridge::resources_of(std::string const& window, std::uint64_t document_id) const
{
    auto document = m_resources.find(DocumentKey { window, document_id });
    if (document == m_resources.end())
        return {};
    return { document->second.items.begin(), document->second.items.end() };
}

Result<std::uint64_t> Bridge::add_listener(Invocation const& call, ListenerKind kind, std::string event)
{
    if (!call.callback)
        return Error { ErrorKind::Shell, "invalid args for `" + call.command + "`: no handler function was given" };
    auto held = std::count_if(m_listeners.begin(), m_listeners.end(), [&](Listener const& listener) {
        return listener.window == call.window && listener.document == call.document;
    });
    if (static_cast<std::size_t>(held) >= max_listeners_per_document)
        return Error { ErrorKind::Shell, "this page has " + std::to_string(max_listeners_per_document) + " listeners already" };
    if (kind == ListenerKind::Event)
        VOSTREL_TRY_VOID(follow_event(event));
    auto id = m_next_listener++;
    m_listeners.push_back(Listener { kind, std::move(event), call.window, call.document, *call.callback, id });
    return id;
}

bool Bridge::remove_listener(Invocation const& call, ListenerKind kind, std::string const& event, std::uint64_t id)
{
    auto before = m_listeners.size();
    std::erase_if(m_listeners, [&](Listener const& listener) {
        return listener.kind == kind && listener.id == id && listener.event == event && listener.window == call.window
            && listener.document == call.document;
    });
    return m_listeners.size() != before;
}

void Bridge::deliver_event(std::string const& event, nlohmann::json const& payload, std::optional<std::string> const& target)
{
    std::vector<Listener> hearing;
    for (auto const& listener : m_listeners) {
        if (listener.kind == ListenerKind::Event && listener.event == event && (!target || listener.window == *target))
            hearing.push_back(listener);
    }
    for (auto const& listener : hearing) {
        nlohmann::json delivered { { "event", event }, { "id", listener.id }, { "payload", payload } };
        send_to_page(listener.window, PageEvent { listener.document, listener.callback, dump(delivered) });
    }
}

Result<void> Bridge::follow_event(std::string const& event)
{
    if (m_followed.contains(event))
        return {};
    if (m_followed.size() >= max_event_names)
        return Error { ErrorKind::Shell, "pages listen to " + std::to_string(max_event_names) + " event names already" };
    m_followed.insert(event);
    m_core.listen(event, [weak = weak_from_this(), event](nlohmann::json const& payload) {
        if (auto bridge = weak.lock())
            bridge->deliver_event(event, payload);
    });
    return {};
}

Result<std::uint32_t> Bridge::add_resource(std::string const& window, std::uint64_t document, std::shared_ptr<Resource> resource)
{
    auto& held = m_resources[DocumentKey { window, document }];
    if (held.items.size() >= max_resources_per_document)
        return Error { ErrorKind::Shell, "this page holds " + std::to_string(max_resources_per_document) + " resources already" };
    auto size = resource->size_in_bytes();
    if (size > max_resource_bytes_per_document - held.bytes)
        return Error { ErrorKind::Shell, "this page holds " + std::to_string(max_resource_bytes_per_document / (1024 * 1024)) + " MiB of resources already" };
    std::uint32_t id = 0;
    do {
        id = m_next_resource++;
    } while (id == 0 || held.items.contains(id));
    held.items.emplace(id, std::move(resource));
    held.bytes += size;
    return id;
}

std::shared_ptr<Resource> Bridge::resource(std::string const& window, std::uint64_t document_id, std::uint32_t id) const
{
    auto document = m_resources.find(DocumentKey { window, document_id });
    if (document == m_resources.end())
        return nullptr;
    auto found = document->second.items.find(id);
    return found == document->second.items.end() ? nullptr : found->second;
}

bool Bridge::close_resource(std::string const& window, std::uint64_t document_id, std::uint32_t id)
{
    auto document = m_resources.find(DocumentKey { window, document_id });
    if (document == m_resources.end())
        return false;
    auto found = document->second.items.find(id);
    if (found == document->second.items.end())
        return false;
    // Kept until the table no longer lists it (see forget_window).
    auto closing = std::move(found->second);
    document->second.bytes -= closing->size_in_bytes();
    document->second.items.erase(found);
    if (document->second.items.empty())
        m_resources.erase(document);
    return true;
}

std::optional<PageReply> Bridge::track(PageReply const& reply)
{
    auto counter = m_in_flight;
    auto now = counter->load();
    do {
        if (now >= max_calls_in_flight)
            return std::nullopt;
    } while (!counter->compare_exchange_weak(now, now + 1));
    return PageReply([counter, reply](PageAnswer answer) {
        counter->fetch_sub(1);
        reply.answer(std::move(answer));
    });
}

}
