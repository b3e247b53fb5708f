#pragma once

// What pages build with the commands of the modules "menu" and "tray":
// menus and items on the shell's menu model (shell/menu.h), tray icons
// (shell/tray.h), and the menus pages install. Each belongs to the document
// that made it.
//
// - A page holds its menus, items and tray icons by handles, resources of
//   its document (shell/bridge/bridge.h). A menu or an item lives as long as
//   a handle or a menu holds it; a tray icon as long as its handle: closing
//   the handle (`resources.close`, `tray.remove_by_id`) takes the icon off
//   the panel. A page reaches only what its own document made: never the
//   program's own menus or tray icon.
// - The items pages make carry identifiers of the shell's own ("bridge.N"),
//   so that no handler of the program takes a page's item for one of its
//   commands; the identifier the page chose is kept here. A chosen item
//   goes to the function the page gave with `menu.new` (its "handler") as
//   {"id": <the page's identifier>}; a check item is turned first, and says
//   how it is now: {"id": ..., "checked": true}.
// - What a document builds is bounded: the menus and items it made, the
//   entries in all its menus, the entries of one menu with all its submenus
//   (each placement counted: a submenu placed twice counts twice), and the
//   levels of submenus in one another.
// - When the documents of a window go (its page is replaced, or it closes),
//   the application menu that one of them installed gives way to the menu
//   it replaced, a window menu to what that window showed before, and their
//   tray icons leave the panel with their handles.
//
// Main thread only. Private to the bridge.

#include "base/result.h"
#include "shell/bridge/bridge.h"
#include "shell/bridge/image.h"
#include "shell/menu.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::shell::bridge {

struct Invocation;
class Args;

// Menus and items a document has made and that still live.
inline constexpr std::size_t max_menu_nodes_per_document = 1024;
// Entries (items, submenus, separators) in all of a document's menus.
inline constexpr std::size_t max_menu_entries_per_document = 4096;
// Entries of one menu with all its submenus, each placement counted. A
// shown menu is shown anew after each change, so this bounds the work of
// one change too.
inline constexpr std::size_t max_menu_tree_entries = 1024;
// Levels of one menu: a menu without submenus has one.
inline constexpr std::size_t max_menu_depth = 16;
// Texts, in bytes: labels, titles and tooltips; identifiers; accelerators.
inline constexpr std::size_t max_menu_text_size = 1024;
inline constexpr std::size_t max_menu_id_size = 256;
inline constexpr std::size_t max_accelerator_size = 64;
// An item's icon, and a tray icon's image, in pixels a side.
inline constexpr std::uint32_t max_menu_icon_side = 64;
inline constexpr std::uint32_t max_tray_image_side = 256;
inline constexpr std::size_t max_tray_icons_per_document = 8;
inline constexpr std::size_t max_tray_id_size = 128;

enum class MenuKind : std::uint8_t {
    Menu,
    Submenu,
    Item,
    Check,
    Predefined,
};
// "menu", "submenu", "item", "check", "predefined": the page's names.
std::string_view kind_name(MenuKind);
// "a menu", "a submenu", "an item", "a check item", "a predefined item".
std::string_view kind_text(MenuKind);

// A page's handle to one of its menus or items.
class MenuHandle final : public Resource {
public:
    MenuHandle(MenuKind, std::shared_ptr<MenuNode>);
    MenuKind kind() const { return m_kind; }
    bool is_menu() const { return m_kind == MenuKind::Menu || m_kind == MenuKind::Submenu; }
    // For a menu or submenu; null otherwise.
    std::shared_ptr<Menu> menu() const;
    // For an item of any kind; null otherwise.
    std::shared_ptr<MenuItem> item() const;
    // As an entry of a menu.
    MenuEntry entry() const;
    MenuNode const* node() const { return m_node.get(); }
    std::size_t size_in_bytes() const override { return 256; }

private:
    MenuKind m_kind;
    std::shared_ptr<MenuNode> m_node;
};

// A page's handle to one of its tray icons. The icon goes with it.
class TrayHandle final : public Resource {
public:
    TrayHandle(std::weak_ptr<AppCore>, std::string id);
    ~TrayHandle() override;
    TrayHandle(TrayHandle const&) = delete;
    TrayHandle& operator=(TrayHandle const&) = delete;
    std::string const& id() const { return m_id; }
    std::size_t size_in_bytes() const override { return 256; }

private:
    std::weak_ptr<AppCore> m_core;
    std::string m_id;
};

// The image a page names by the id in its argument `name`.
Result<std::shared_ptr<Image>> image_argument(Invocation const&, Args const&, std::string_view name);

class PageMenus {
public:
    explicit PageMenus(AppCore&);

    // What the bridge keeps of a node a document made.
    struct Node {
        MenuKind kind { MenuKind::Item };
        // The identifier the page knows it by.
        std::string id;
        std::weak_ptr<MenuNode> node;
        // The page's function for the item's commands.
        std::optional<std::uint64_t> callback;
        // The handle the page was last given for it (it may have closed it).
        std::uint32_t rid { 0 };
    };

    // A fresh identifier of the shell's own for an item or menu a page makes.
    std::string new_node_id();

    // Fails when the document may not make `count` more menus and items.
    Result<void> check_room(DocumentKey const&, std::size_t count);
    // Fails when placing `adding` into `into` would take the document's
    // menus past their limits, or put a menu inside itself.
    Result<void> check_placement(DocumentKey const&, Menu const& into, std::vector<MenuEntry> const& adding);
    // Records a node the document made.
    void adopt(DocumentKey const&, Node);
    // The document's record of a node it made; null for any other node.
    Node* node(DocumentKey const&, MenuNode const*);

    // Installs a menu of the document as the application menu, or as a
    // window's menu; what it replaces comes back when the document goes.
    Result<void> install_app_menu(DocumentKey const&, std::shared_ptr<Menu>);
    Result<void> install_window_menu(DocumentKey const&, std::string const& window, std::shared_ptr<Menu>);

    // The shell's menu-command handler for pages' items.
    void on_menu_event(Bridge&, std::string const& id);

    // The documents of window `label` are gone: what they installed gives
    // way, and their records go.
    void forget_window(std::string const& label);

private:
    struct Document {
        std::map<MenuNode const*, Node> nodes;
    };
    struct Installed {
        DocumentKey owner;
        std::weak_ptr<Menu> menu;
        // What it replaced, to be put back.
        std::shared_ptr<Menu> replaced;
    };
    void prune(Document&);

    AppCore& m_core;
    std::map<DocumentKey, Document> m_documents;
    // The items pages made, by their shell identifier.
    std::map<std::string, std::pair<DocumentKey, MenuNode const*>, std::less<>> m_items;
    std::uint64_t m_next_node { 1 };
    std::optional<Installed> m_app_menu;
    std::map<std::string, Installed, std::less<>> m_window_menus;
};

}
