#pragma once

// Menus: a portable model that backends render. A menu is an ordered list
// of entries (command items, check items, native items, submenus and
// separators); a submenu is a menu with a title placed in another menu. The
// shell renders the application menu (the GTK backend as a menu bar in each
// window, unless a window has a menu of its own), the menus of tray icons
// (over D-Bus) and context menus, and re-renders the first two when the
// model changes.
//
// Command items send their identifier to the application's menu-command
// handlers (`AppHandle::on_menu_event`), every handler in the order of
// registration, whichever menu the item is in. Native items (the standard
// menu's About, Quit, Copy, ...) do their work in the shell and never reach
// those handlers.
//
// Items and menus are shared objects: one item may be placed in several
// menus, and a change to it (label, enabled flag, accelerator, check mark,
// icon) shows in all of them. Main thread only: the model is not
// thread-safe, and a change re-renders the menus it is shown in before the
// setter returns.

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vostrel::shell {

class AppHandle;

// A keyboard shortcut: modifiers and one key. Read from text such as
// "CmdOrCtrl+N", "Control+Shift+Z" or "F11": modifiers and key joined by
// "+", names without regard to case. "CmdOrCtrl" (also "CommandOrControl")
// is Control here; "Cmd"/"Command"/"Super"/"Meta" is the Super key.
struct Accelerator {
    bool control { false };
    bool shift { false };
    bool alt { false };
    bool super { false };
    // The key's canonical name: an upper-case letter ("N"), a digit ("1"),
    // "F1" to "F24", or one of "Space", "Tab", "Enter", "Escape",
    // "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown",
    // "Up", "Down", "Left", "Right", "Plus", "Minus", "Equal", "Comma",
    // "Period", "Slash", "Backslash", "Semicolon", "Quote", "Backquote",
    // "BracketLeft", "BracketRight".
    std::string key;

    // Fails with "invalid accelerator `TEXT`: ..." (ErrorKind::Shell).
    static Result<Accelerator> parse(std::string_view text);
    // "Control+Shift+Z": the modifiers in the order Control, Shift, Alt,
    // Super, then the key.
    std::string text() const;
    bool operator==(Accelerator const&) const = default;
};

// The work of the standard menu's items, done by the shell: the
// application's About box and Quit (the shell's exit path, status 0); on
// the window the menu belongs to (or the active one): Close Window,
// Minimize, Maximize (or restore), Full Screen (on or off); the webview's
// editing commands; its history (Back, Forward) and its zoom (Zoom In, Zoom
// Out, Actual Size: shell/zoom.h).
enum class NativeAction {
    About,
    Quit,
    CloseWindow,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    FullScreen,
    Minimize,
    Maximize,
    Back,
    Forward,
    ZoomIn,
    ZoomOut,
    ActualSize,
};
// "about", "quit", "close_window", "undo", ..., "select_all", "full_screen",
// "minimize", "maximize", "back", "forward", "zoom_in", "zoom_out",
// "actual_size".
std::string_view native_action_name(NativeAction);
// The action of one of those names; nothing for any other text.
std::optional<NativeAction> native_action_named(std::string_view);

// An item's icon: RGBA pixels, 8 bits a channel, rows top to bottom. The
// pixels are shared, not copied, by every view of the item.
struct MenuIcon {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::shared_ptr<std::vector<std::uint8_t> const> rgba;

    // Fails (ErrorKind::Shell) on an empty image or pixels that do not
    // match the size.
    static Result<MenuIcon> create(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba);
    // Equal sizes and pixels.
    bool operator==(MenuIcon const&) const;
};

// What the application's menu-command handlers are given.
struct MenuEvent {
    std::string id;
};
using MenuEventHandler = std::function<void(AppHandle const&, MenuEvent const&)>;

// Something that tells listeners when it changed: items and menus. A menu
// listens to its entries, so a change anywhere in a tree reaches the
// listeners of its root.
class MenuNode : public std::enable_shared_from_this<MenuNode> {
public:
    using ListenerId = std::uint64_t;
    virtual ~MenuNode() = default;
    MenuNode(MenuNode const&) = delete;
    MenuNode& operator=(MenuNode const&) = delete;

    ListenerId listen(std::function<void()> listener);
    void unlisten(ListenerId);

protected:
    MenuNode() = default;
    void changed();

private:
    ListenerId m_next_listener { 1 };
    std::vector<std::pair<ListenerId, std::shared_ptr<std::function<void()>>>> m_listeners;
};

class MenuItem final : public MenuNode {
    struct Private { };

public:
    // A command item. Its identifier is what the handlers get; identifiers
    // are compared as whole strings, case-sensitively.
    static std::shared_ptr<MenuItem> create(std::string id, std::string label, bool enabled = true,
        std::optional<Accelerator> accelerator = std::nullopt);
    // A check item: a command item that shows whether it is checked.
    // Choosing it does not change it by itself: it reaches the handlers
    // like any command item, and whoever hears it decides (the page bridge
    // turns the check items pages made before their page hears of it).
    static std::shared_ptr<MenuItem> check(std::string id, std::string label, bool checked, bool enabled = true,
        std::optional<Accelerator> accelerator = std::nullopt);
    // A native item, with the shell's own identifier "shell." + the action's
    // name.
    static std::shared_ptr<MenuItem> native(NativeAction, std::string label, std::optional<Accelerator> accelerator = std::nullopt);
    // The native item as the standard menu has it, with its label and
    // shortcut ("Copy", Control+C; "Back", Alt+Left; "Zoom In",
    // Control+Plus).
    static std::shared_ptr<MenuItem> standard(NativeAction);

    MenuItem(Private, std::string id, std::string label, bool enabled, std::optional<Accelerator>, std::optional<NativeAction>,
        std::optional<bool> checked = std::nullopt);

    std::string const& id() const { return m_id; }
    std::string const& label() const { return m_label; }
    bool enabled() const { return m_enabled; }
    std::optional<Accelerator> const& accelerator() const { return m_accelerator; }
    std::optional<NativeAction> native_action() const { return m_native; }
    bool is_check() const { return m_checked.has_value(); }
    // False for an item that is not a check item.
    bool checked() const { return m_checked.value_or(false); }
    std::optional<MenuIcon> const& icon() const { return m_icon; }

    void set_label(std::string);
    void set_enabled(bool);
    void set_accelerator(std::optional<Accelerator>);
    // Does nothing to an item that is not a check item.
    void set_checked(bool);
    void set_icon(std::optional<MenuIcon>);

private:
    std::string m_id;
    std::string m_label;
    bool m_enabled { true };
    std::optional<Accelerator> m_accelerator;
    std::optional<NativeAction> m_native;
    std::optional<bool> m_checked;
    std::optional<MenuIcon> m_icon;
};

class Menu;

struct MenuSeparator {
    bool operator==(MenuSeparator const&) const = default;
};

using MenuEntry = std::variant<std::shared_ptr<MenuItem>, std::shared_ptr<Menu>, MenuSeparator>;

class Menu final : public MenuNode {
    struct Private { };

public:
    // A menu; placed in another menu it is a submenu, shown with its title.
    // The application menu and tray menus are menus whose title is not
    // shown.
    static std::shared_ptr<Menu> create(std::string id = {}, std::string title = {}, bool enabled = true);

    Menu(Private, std::string id, std::string title, bool enabled);
    ~Menu() override;

    std::string const& id() const { return m_id; }
    std::string const& title() const { return m_title; }
    bool enabled() const { return m_enabled; }
    void set_title(std::string);
    void set_enabled(bool);

    std::vector<MenuEntry> const& entries() const { return m_entries; }
    std::size_t size() const { return m_entries.size(); }

    // Fail (ErrorKind::Shell) on an empty item or menu pointer, a position
    // past the end, or a menu that would end up inside itself.
    Result<void> append(MenuEntry);
    Result<void> prepend(MenuEntry);
    Result<void> insert(MenuEntry, std::size_t position);
    // Inserts `entries` in their order at `position`, with one change
    // notice for all; on a failure, inserts none.
    Result<void> insert_all(std::vector<MenuEntry> entries, std::size_t position);
    // Removes the first entry that is this item or menu; false when none is
    // (a separator is removed by its position).
    bool remove(MenuEntry const&);
    // Removes and gives the entry at `position`; nothing past the end.
    std::optional<MenuEntry> remove_at(std::size_t position);

    // The first item or submenu with this identifier, searched depth first.
    std::optional<MenuEntry> find(std::string_view id) const;

private:
    bool contains_menu(Menu const&) const;
    Result<void> check_insertable(MenuEntry const&) const;
    void place(MenuEntry, std::size_t position);
    void forget(std::size_t position);

    std::string m_id;
    std::string m_title;
    bool m_enabled { true };
    std::vector<MenuEntry> m_entries;
    // The listener each entry (item or submenu) carries for this menu.
    std::vector<ListenerId> m_entry_listeners;
};

// The standard menu, made afresh: the application menu titled `app_name`
// (About, separator, Quit), File (Close Window), Edit (Undo, Redo,
// separator, Cut, Copy, Paste, separator, Select All), View (Zoom In, Zoom
// Out, Actual Size, separator, Full Screen) and Window (Minimize,
// Maximize), each item native with its usual shortcut. Submenu
// identifiers: "shell.app", "shell.file", "shell.edit", "shell.view",
// "shell.window". (No Help menu: an empty one would open an empty popup.)
std::shared_ptr<Menu> standard_menu(std::string_view app_name);

// A plain copy of a menu tree at one moment: what backends render and what
// the in-memory backend records.
struct MenuEntryView {
    enum class Kind {
        Item,
        Submenu,
        Separator,
    };
    Kind kind { Kind::Item };
    std::string id;
    std::string label; // an item's label, a submenu's title
    bool enabled { true };
    std::optional<Accelerator> accelerator;
    std::optional<NativeAction> native;
    std::vector<MenuEntryView> children; // a submenu's entries
    // A check item, and whether it is checked.
    bool check { false };
    bool checked { false };
    std::optional<MenuIcon> icon;
    bool operator==(MenuEntryView const&) const = default;
};

struct MenuView {
    std::string id;
    std::vector<MenuEntryView> entries;
    bool operator==(MenuView const&) const = default;

    // The item or submenu with this identifier, depth first; null if none.
    MenuEntryView const* find(std::string_view wanted) const;
};

MenuView view_of(Menu const&);

}
