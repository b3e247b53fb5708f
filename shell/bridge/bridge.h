#pragma once

// The page-to-native bridge: the one door from any page into the program.
// Every page of every window has the call API `window.__VOSTREL_INVOKE__(
// command, args)` in its main frame, which returns a promise; the backend
// carries each call here as a PageMessage with the calling document's origin
// (shell/bridge/page_channel.h).
//
// For each call, in this order: the message is read within fixed limits
// (shell/bridge/message.h); the calling page is classified as local or remote
// by its origin; access is resolved against the permission table
// (shell/bridge/permissions.h) with the calling window's and webview's label;
// only then does the command run. A refused call is answered "Command {} not
// allowed by ACL" (the command as the page named it) and changes nothing;
// nothing is written to standard error for it.
//
// What a page holds through the bridge (event listeners, images, menus and
// their items, tray icons) belongs to the document that made it and goes
// with it: a menu it installed gives way to the one it replaced, its tray
// icons leave the panel. Each document, and the bridge as a whole, is held
// to fixed limits, so that no page can make the program grow without bound.
//
// Main thread only, unless a method says otherwise. Private to the shell:
// the core owns the one bridge and hands it what the backend reports.

#include "shell/bridge/message.h"
#include "shell/bridge/page_channel.h"
#include "shell/bridge/permissions.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vostrel::shell {
class AppCore;
}

namespace vostrel::shell::bridge {

// Calls whose answer comes later (work on the task runtime), over all pages.
inline constexpr std::size_t max_calls_in_flight = 64;
inline constexpr std::size_t max_listeners_per_document = 256;
// Event names the bridge follows on the event bus for pages, for the life of
// the program (the bus keeps its listeners).
inline constexpr std::size_t max_event_names = 256;
// Every menu and item a page holds has a handle of its own.
inline constexpr std::size_t max_resources_per_document = 1024;
inline constexpr std::size_t max_resource_bytes_per_document = 64 * 1024 * 1024;

class PageMenus;

// A document of a window: the window's label and the document's number.
using DocumentKey = std::pair<std::string, std::uint64_t>;

// Something a page holds by id (an image, a menu, a tray icon).
class Resource {
public:
    virtual ~Resource() = default;
    virtual std::size_t size_in_bytes() const = 0;
};

// One admitted call, as the command sees it.
struct Invocation {
    class Bridge& bridge;
    AppCore& core;
    // The command as the page named it ("window.title"), for texts.
    std::string const& command;
    // The calling window's label (its webview has the same label).
    std::string const& window;
    std::uint64_t document { 0 };
    PageOrigin const& origin;
    nlohmann::json const& args;
    std::optional<std::uint64_t> callback;
};

enum class ListenerKind : std::uint8_t {
    // event.listen: events of the event bus.
    Event,
    // app.register_listener: application events.
    App,
};

class Bridge : public std::enable_shared_from_this<Bridge> {
public:
    // `table` may be null: then every call is refused.
    Bridge(AppCore&, PermissionTable const* table);
    ~Bridge();

    // A call from a page of window `label`. Answers through `reply`, now or
    // (for work on the task runtime) later.
    void receive(std::string const& label, PageMessage, PageReply);
    // The page of window `label` was replaced by a new document, or the
    // window is gone: what its documents held goes.
    void forget_window(std::string const& label);

    // For the commands (shell/bridge/*_commands.cpp).

    // A listener for `event` in the calling document; answers its id.
    Result<std::uint64_t> add_listener(Invocation const&, ListenerKind, std::string event);
    // False when the calling document has no such listener.
    bool remove_listener(Invocation const&, ListenerKind, std::string const& event, std::uint64_t id);
    // Sends an event to the page listeners of `event` (in window `target`
    // only, when given).
    void deliver_event(std::string const& event, nlohmann::json const& payload, std::optional<std::string> const& target = {});
    // Follows `event` on the event bus for page listeners (once per name).
    Result<void> follow_event(std::string const& event);

    // Resources belong to a document of a window.
    Result<std::uint32_t> add_resource(std::string const& window, std::uint64_t document, std::shared_ptr<Resource>);
    // Null when the document holds no resource with this id.
    std::shared_ptr<Resource> resource(std::string const& window, std::uint64_t document, std::uint32_t id) const;
    bool close_resource(std::string const& window, std::uint64_t document, std::uint32_t id);
    // Every resource the document holds, by id.
    std::vector<std::pair<std::uint32_t, std::shared_ptr<Resource>>> resources_of(std::string const& window, std::uint64_t document) const;

    // Sends `event` to a function the page of window `window` keeps.
    void send_to_page(std::string const& window, PageEvent const& event);
    // What pages built with the menu and tray commands.
    PageMenus& menus() { return *m_menus; }
    // Hears the commands of the application's menus for pages' items (once).
    void follow_menu_events();

    // A reply that counts as in flight until it is answered, or nothing
    // when too many calls are in flight already. Thread-safe.
    std::optional<PageReply> track(PageReply const&);

private:
    struct Listener {
        ListenerKind kind;
        std::string event;
        std::string window;
        std::uint64_t document;
        std::uint64_t callback;
        std::uint64_t id;
    };
    struct DocumentResources {
        std::map<std::uint32_t, std::shared_ptr<Resource>> items;
        std::size_t bytes { 0 };
    };
    void run(std::string const& label, PageMessage const&, PageRequest const&, PageOrigin const&, PageReply const&);

    AppCore& m_core;
    PermissionTable const* m_table;
    std::vector<Listener> m_listeners;
    std::uint64_t m_next_listener { 1 };
    std::set<std::string, std::less<>> m_followed;
    std::map<DocumentKey, DocumentResources> m_resources;
    std::uint32_t m_next_resource { 1 };
    std::shared_ptr<std::atomic<std::size_t>> m_in_flight { std::make_shared<std::atomic<std::size_t>>(0) };
    std::unique_ptr<PageMenus> m_menus;
    bool m_following_menu_events { false };
};

}
