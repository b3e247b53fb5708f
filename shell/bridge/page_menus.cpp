#include "shell/bridge/page_menus.h"

#include "shell/bridge/commands.h"
#include "shell/core/app_core.h"

#include <algorithm>
#include <set>

namespace vostrel::shell::bridge {

namespace {

using Json = nlohmann::json;

}

std::string_view kind_name(MenuKind kind)
{
    switch (kind) {
    case MenuKind::Menu: return "menu";
    case MenuKind::Submenu: return "submenu";
    case MenuKind::Item: return "item";
    case MenuKind::Check: return "check";
    case MenuKind::Predefined: return "predefined";
    }
    return "item";
}

std::string_view kind_text(MenuKind kind)
{
    switch (kind) {
    case MenuKind::Menu: return "a menu";
    case MenuKind::Submenu: return "a submenu";
    case MenuKind::Item: return "an item";
    case MenuKind::Check: return "a check item";
    case MenuKind::Predefined: return "a predefined item";
    }
    return "an item";
}

MenuHandle::MenuHandle(MenuKind kind, std::shared_ptr<MenuNode> node)
    : m_kind(kind)
    , m_node(std::move(node))
{
}

std::shared_ptr<Menu> MenuHandle::menu() const
{
    return is_menu() ? std::static_pointer_cast<Menu>(m_node) : nullptr;
}

std::shared_ptr<MenuItem> MenuHandle::item() const
{
    return is_menu() ? nullptr : std::static_pointer_cast<MenuItem>(m_node);
}

MenuEntry MenuHandle::entry() const
{
    if (is_menu())
        return menu();
    return item();
}

TrayHandle::TrayHandle(std::weak_ptr<AppCore> core, std::string id)
    : m_core(std::move(core))
    , m_id(std::move(id))
{
}

TrayHandle::~TrayHandle()
{
    // Gone with the application, the icon went with it already.
    if (auto core = m_core.lock(); core && core->is_main_thread())
        core->remove_tray_icon(m_id);
}

Result<std::shared_ptr<Image>> image_argument(Invocation const& call, Args const& args, std::string_view name)
{
    VOSTREL_BRIDGE_TRY(id, args.integer(name, 0, UINT32_MAX));
    auto image = std::dynamic_pointer_cast<Image>(call.bridge.resource(call.window, call.document, static_cast<std::uint32_t>(id)));
    if (!image)
        return command_error("no image with the id " + std::to_string(id));
    return image;
}

PageMenus::PageMenus(AppCore& core)
    : m_core(core)
{
}

std::string PageMenus::new_node_id()
{
    return "bridge." + std::to_string(m_next_node++);
}

void PageMenus::prune(Document& document)
{
    std::erase_if(document.nodes, [](auto const& entry) { return entry.second.node.expired(); });
}

Result<void> PageMenus::check_room(DocumentKey const& key, std::size_t count)
{
    auto& document = m_documents[key];
    prune(document);
    // The items of nodes that are gone go too: a page that makes and drops
    // items for ever leaves nothing behind.
    std::erase_if(m_items, [&](auto const& entry) { return !node(entry.second.first, entry.second.second); });
    if (document.nodes.size() + count > max_menu_nodes_per_document)
        return command_error("this page has made " + std::to_string(max_menu_nodes_per_document) + " menus and items already");
    return {};
}

Result<void> PageMenus::check_placement(DocumentKey const& key, Menu const& into, std::vector<MenuEntry> const& adding)
{
    // The document's menus, with `into` holding `adding` as well, measured
    // together: every menu reachable from them once, depth first and
    // without recursion, each with the entries of its whole tree (capped,
    // so that no count overflows) and its levels.
    struct Shape {
        std::size_t entries { 0 };
        std::size_t depth { 1 };
    };
    constexpr std::size_t cap = max_menu_tree_entries + 1;
    std::vector<Menu const*> roots;
    auto& document = m_documents[key];
    prune(document);
    for (auto const& [pointer, node] : document.nodes) {
        if (node.kind == MenuKind::Menu || node.kind == MenuKind::Submenu)
            roots.push_back(static_cast<Menu const*>(pointer));
    }
    roots.push_back(&into);

    auto entry_count = [&](Menu const* menu) { return menu->size() + (menu == &into ? adding.size() : 0); };
    auto entry_at = [&](Menu const* menu, std::size_t i) -> MenuEntry const& {
        return i < menu->size() ? menu->entries()[i] : adding[i - menu->size()];
    };

    std::map<Menu const*, Shape> measured;
    std::set<Menu const*> open;
    std::size_t all_entries = 0;
    struct Frame {
        Menu const* menu;
        std::size_t next;
        Shape shape;
    };
    for (auto const* root : roots) {
        if (measured.contains(root))
            continue;
        std::vector<Frame> stack { { root, 0, {} } };
        open.insert(root);
        while (!stack.empty()) {
            auto& frame = stack.back();
            if (frame.next < entry_count(frame.menu)) {
                auto const& entry = entry_at(frame.menu, frame.next++);
                auto const* submenu = std::get_if<std::shared_ptr<Menu>>(&entry);
                if (!submenu || !*submenu) {
                    frame.shape.entries = std::min(cap, frame.shape.entries + 1);
                    continue;
                }
                Menu const* child = submenu->get();
                if (open.contains(child))
                    return command_error("a menu cannot be placed inside itself");
                if (auto done = measured.find(child); done != measured.end()) {
                    frame.shape.entries = std::min(cap, frame.shape.entries + 1 + done->second.entries);
                    frame.shape.depth = std::max(frame.shape.depth, done->second.depth + 1);
                    continue;
                }
                open.insert(child);
                stack.push_back({ child, 0, {} });
                continue;
            }
            Frame finished = frame;
            stack.pop_back();
            open.erase(finished.menu);
            measured.emplace(finished.menu, finished.shape);
            all_entries += entry_count(finished.menu);
            if (finished.shape.entries > max_menu_tree_entries)
                return command_error("a menu with all its submenus may hold at most " + std::to_string(max_menu_tree_entries) + " entries");
            if (finished.shape.depth > max_menu_depth)
                return command_error("menus may be nested at most " + std::to_string(max_menu_depth) + " levels deep");
            if (!stack.empty()) {
                auto& parent = stack.back();
                parent.shape.entries = std::min(cap, parent.shape.entries + 1 + finished.shape.entries);
                parent.shape.depth = std::max(parent.shape.depth, finished.shape.depth + 1);
            }
        }
    }
    if (all_entries > max_menu_entries_per_document)
        return command_error("this page's menus may hold at most " + std::to_string(max_menu_entries_per_document) + " entries");
    return {};
}

void PageMenus::adopt(DocumentKey const& key, Node node)
{
    auto strong = node.node.lock();
    if (!strong)
        return;
    if (node.kind == MenuKind::Item || node.kind == MenuKind::Check)
        m_items.insert_or_assign(std::static_pointer_cast<MenuItem>(strong)->id(), std::pair { key, strong.get() });
    m_documents[key].nodes.insert_or_assign(strong.get(), std::move(node));
}

PageMenus::Node* PageMenus::node(DocumentKey const& key, MenuNode const* pointer)
{
    auto document = m_documents.find(key);
    if (document == m_documents.end())
        return nullptr;
    auto found = document->second.nodes.find(pointer);
    if (found == document->second.nodes.end())
        return nullptr;
    // A record of a node that is gone is stale, whatever now lives there.
    if (found->second.node.expired()) {
        document->second.nodes.erase(found);
        return nullptr;
    }
    return &found->second;
}

Result<void> PageMenus::install_app_menu(DocumentKey const& key, std::shared_ptr<Menu> menu)
{
    // A page's menu over another page's keeps the program's menu to go back
    // to; over the program's own, that one.
    auto shown = m_core.menu();
    bool page_menu_shown = m_app_menu && shown && shown == m_app_menu->menu.lock();
    auto replaced = m_core.set_menu(menu);
    if (!replaced)
        return replaced.release_error();
    Installed installed { key, menu, page_menu_shown ? m_app_menu->replaced : replaced.release_value() };
    m_app_menu = std::move(installed);
    return {};
}

Result<void> PageMenus::install_window_menu(DocumentKey const& key, std::string const& window, std::shared_ptr<Menu> menu)
{
    auto shown = m_core.window_menu(window);
    auto earlier = m_window_menus.find(window);
    bool page_menu_shown = earlier != m_window_menus.end() && shown && shown == earlier->second.menu.lock();
    VOSTREL_TRY_VOID(m_core.set_window_menu(window, menu));
    Installed installed { key, menu, page_menu_shown ? earlier->second.replaced : shown };
    m_window_menus.insert_or_assign(window, std::move(installed));
    return {};
}

void PageMenus::on_menu_event(Bridge& bridge, std::string const& id)
{
    auto found = m_items.find(id);
    if (found == m_items.end())
        return;
    auto [key, pointer] = found->second;
    auto* record = node(key, pointer);
    if (!record) {
        m_items.erase(found);
        return;
    }
    auto item = std::static_pointer_cast<MenuItem>(record->node.lock());
    if (!item || item->id() != id) {
        // Another item took the place of the one chosen.
        m_items.erase(found);
        return;
    }
    auto callback = record->callback;
    Json event { { "id", record->id } };
    if (item->is_check()) {
        // The change shows in every menu that holds the item before the
        // page hears of it.
        item->set_checked(!item->checked());
        event["checked"] = item->checked();
    }
    if (callback)
        bridge.send_to_page(key.first, PageEvent { key.second, *callback, event.dump(-1, ' ', false, Json::error_handler_t::replace) });
}

void PageMenus::forget_window(std::string const& label)
{
    if (m_app_menu && m_app_menu->owner.first == label) {
        auto installed = m_app_menu->menu.lock();
        auto replaced = std::move(m_app_menu->replaced);
        m_app_menu.reset();
        // Only while the page's menu is still the one shown: a menu the
        // program installed since stays.
        if (installed && m_core.menu() == installed)
            (void)m_core.set_menu(std::move(replaced));
    }
    for (auto it = m_window_menus.begin(); it != m_window_menus.end();) {
        if (it->second.owner.first != label) {
            ++it;
            continue;
        }
        auto installed = it->second.menu.lock();
        auto replaced = std::move(it->second.replaced);
        auto window = it->first;
        it = m_window_menus.erase(it);
        if (installed && m_core.window_menu(window) == installed)
            (void)m_core.set_window_menu(window, std::move(replaced));
    }
    std::erase_if(m_items, [&](auto const& entry) { return entry.second.first.first == label; });
    std::erase_if(m_documents, [&](auto const& entry) { return entry.first.first == label; });
}

}
