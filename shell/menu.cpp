/*
 * Turns shortcut text into a canonical form, keeps a live tree of shared items and menus, and
 * copies that tree into plain views. Each menu puts a listener on every item and submenu it holds,
 * so a setter deep in the tree calls changed() on each menu above it, up to the root. Insertions
 * are checked before anything is placed, which keeps the tree free of null entries and of loops;
 * the walks over it rely on both. They use explicit stacks instead of recursion, so depth does not
 * use up the call stack.
 */
#include "shell/menu.h"

#include <algorithm>
#include <array>

namespace vostrel::shell {

namespace {

Error shell_error(std::string message)
{
    return Error { ErrorKind::Shell, std::move(message) };
}

// Changes ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 text, pass
// through as they are.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The alias must be written in lower case, because it is compared with a lowered token. The
// canonical name is what an accelerator stores and prints.
struct KeyName {
    std::string_view alias;
    std::string_view canonical;
};

// Several aliases may lead to one canonical name. Each canonical name, lowered, is an alias as
// well, so text that was printed can be parsed again.
constexpr std::array key_names {
    KeyName { "space", "Space" }, KeyName { "tab", "Tab" }, KeyName { "enter", "Enter" }, KeyName { "return", "Enter" },
    KeyName { "escape", "Escape" }, KeyName { "esc", "Escape" }, KeyName { "backspace", "Backspace" },
    KeyName { "delete", "Delete" }, KeyName { "del", "Delete" }, KeyName { "insert", "Insert" }, KeyName { "home", "Home" },
    KeyName { "end", "End" }, KeyName { "pageup", "PageUp" }, KeyName { "pagedown", "PageDown" }, KeyName { "up", "Up" },
    KeyName { "arrowup", "Up" }, KeyName { "down", "Down" }, KeyName { "arrowdown", "Down" }, KeyName { "left", "Left" },
    KeyName { "arrowleft", "Left" }, KeyName { "right", "Right" }, KeyName { "arrowright", "Right" },
    KeyName { "plus", "Plus" }, KeyName { "+", "Plus" }, KeyName { "minus", "Minus" }, KeyName { "-", "Minus" },
    KeyName { "equal", "Equal" }, KeyName { "=", "Equal" }, KeyName { "comma", "Comma" }, KeyName { ",", "Comma" },
    KeyName { "period", "Period" }, KeyName { ".", "Period" }, KeyName { "slash", "Slash" }, KeyName { "/", "Slash" },
    KeyName { "backslash", "Backslash" }, KeyName { "\\", "Backslash" }, KeyName { "semicolon", "Semicolon" },
    KeyName { ";", "Semicolon" }, KeyName { "quote", "Quote" }, KeyName { "'", "Quote" }, KeyName { "backquote", "Backquote" },
    KeyName { "`", "Backquote" }, KeyName { "bracketleft", "BracketLeft" }, KeyName { "[", "BracketLeft" },
    KeyName { "bracketright", "BracketRight" }, KeyName { "]", "BracketRight" },
};

// Tries single letters and digits, then function keys, then the table. Nothing is returned for a
// key it does not know.
std::optional<std::string> canonical_key(std::string_view token)
{
    // Single punctuation characters fall through to the table, where "," becomes "Comma".
    if (token.size() == 1) {
        char c = token[0];
        if (c >= 'a' && c <= 'z')
            return std::string(1, static_cast<char>(c - 'a' + 'A'));
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return std::string(1, c);
    }
    auto name = lower(token);
    // No alias in the table starts with "f", so a short name that does is either a function key or
    // unknown, and the table need not be asked.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        int number = 0;
        for (std::size_t i = 1; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9')
                return std::nullopt;
            // For "f12" the number goes from 1 to 1 * 10 + 2 = 12.
            number = number * 10 + (name[i] - '0');
        }
        // The test of the first digit refuses "f05", which would otherwise pass as F5. "f0" and
        // "f25" fall outside the range.
        if (number >= 1 && number <= 24 && name[1] != '0')
            return "F" + std::to_string(number);
        return std::nullopt;
    }
    for (auto const& key : key_names) {
        if (key.alias == name)
            return std::string(key.canonical);
    }
    return std::nullopt;
}

}

// Splits the text at each "+", then reads the parts from left to right. Modifiers may come in any
// order and may repeat; only the last part may be a key.
Result<Accelerator> Accelerator::parse(std::string_view text)
{
    auto invalid = [&](std::string why) { return shell_error("invalid accelerator `" + std::string(text) + "`: " + why); };
    // "Control++" names the plus key: the last "+" is the key, not a joint.
    std::vector<std::string_view> tokens;
    std::string_view rest = text;
    std::optional<std::string_view> plus_key;
    // For "Control++" both plus signs are cut off, leaving "Control" to be split, and the key is
    // put back as the last token. A lone "+" leaves nothing to split and is the plus key without
    // modifiers.
    if (rest == "+" || rest.ends_with("++")) {
        plus_key = "+";
        rest.remove_suffix(rest == "+" ? 1 : 2);
    }
    while (!rest.empty()) {
        // Without a further "+" the whole remainder is the last token.
        auto joint = rest.find('+');
        tokens.push_back(rest.substr(0, joint));
        if (joint == std::string_view::npos)
            break;
        rest.remove_prefix(joint + 1);
        // Catches "Control+", where a joint is followed by nothing. Without this the loop would
        // simply end and the message would be about a missing key.
        if (rest.empty())
            return invalid("it ends with \"+\"");
    }
    if (plus_key)
        tokens.push_back(*plus_key);
    if (tokens.empty())
        return invalid("it is empty");

    Accelerator accelerator;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        auto token = tokens[i];
        // An empty part comes from a joint with nothing before it, as in "+N" or in the middle of
        // "Control++N".
        if (token.empty())
            return invalid("an empty part");
        auto name = lower(token);
        if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control") {
            accelerator.control = true;
        } else if (name == "cmd" || name == "command" || name == "super" || name == "meta") {
            accelerator.super = true;
        } else if (name == "shift") {
            accelerator.shift = true;
        } else if (name == "alt" || name == "option") {
            accelerator.alt = true;
        } else if (i + 1 != tokens.size()) {
            // A name that is no modifier is accepted only at the end, so "N+Control" fails here on
            // "N".
            return invalid("`" + std::string(token) + "` is not a modifier");
        } else {
            auto key = canonical_key(token);
            if (!key)
                return invalid("unknown key `" + std::string(token) + "`");
            accelerator.key = *key;
        }
    }
    // Reached when every part was a modifier, as in "Control+Shift".
    if (accelerator.key.empty())
        return invalid("no key");
    return accelerator;
}

// The order is fixed, so equal accelerators give equal text however they were typed:
// "shift+ctrl+z" parses and prints as "Control+Shift+Z". The in-memory backend matches key presses
// by this text.
std::string Accelerator::text() const
{
    std::string out;
    if (control)
        out += "Control+";
    if (shift)
        out += "Shift+";
    if (alt)
        out += "Alt+";
    if (super)
        out += "Super+";
    return out + key;
}

// These names also form the identifiers of native items and are what native_action_named()
// searches, so changing one changes both.
std::string_view native_action_name(NativeAction action)
{
    switch (action) {
    case NativeAction::About: return "about";
    case NativeAction::Quit: return "quit";
    case NativeAction::CloseWindow: return "close_window";
    case NativeAction::Undo: return "undo";
    case NativeAction::Redo: return "redo";
    case NativeAction::Cut: return "cut";
    case NativeAction::Copy: return "copy";
    case NativeAction::Paste: return "paste";
    case NativeAction::SelectAll: return "select_all";
    case NativeAction::FullScreen: return "full_screen";
    case NativeAction::Minimize: return "minimize";
    case NativeAction::Maximize: return "maximize";
    case NativeAction::Back: return "back";
    case NativeAction::Forward: return "forward";
    case NativeAction::ZoomIn: return "zoom_in";
    case NativeAction::ZoomOut: return "zoom_out";
    case NativeAction::ActualSize: return "actual_size";
    }
    // Reached only by a value that is none of the enumerators.
    return "unknown";
}

Result<MenuIcon> MenuIcon::create(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba)
{
    // Four bytes a pixel: a 16 x 16 icon needs 1024. Widening the first factor makes the
    // multiplication run in std::size_t; in 32 bits, 65536 x 65536 would wrap to 0.
    if (width == 0 || height == 0 || rgba.size() != std::size_t(width) * height * 4)
        return shell_error("a menu icon of " + std::to_string(width) + " x " + std::to_string(height) + " pixels needs "
            + std::to_string(std::size_t(width) * height * 4) + " bytes of RGBA, not " + std::to_string(rgba.size()));
    return MenuIcon { width, height, std::make_shared<std::vector<std::uint8_t> const>(std::move(rgba)) };
}

bool MenuIcon::operator==(MenuIcon const& other) const
{
    if (width != other.width || height != other.height)
        return false;
    // The same buffer, or none on both sides, is equal without a look at the pixels. This is the
    // quick case for copies of one icon, which share their buffer.
    if (rgba == other.rgba)
        return true;
    return rgba && other.rgba && *rgba == *other.rgba;
}

std::optional<NativeAction> native_action_named(std::string_view name)
{
    using enum NativeAction;
    // The names are compared one by one, so a new action has to be added to this list as well as
    // to native_action_name() before its name is understood.
    for (auto action : { About, Quit, CloseWindow, Undo, Redo, Cut, Copy, Paste, SelectAll, FullScreen, Minimize, Maximize, Back, Forward, ZoomIn, ZoomOut,
             ActualSize }) {
        if (native_action_name(action) == name)
            return action;
    }
    return std::nullopt;
}

MenuNode::ListenerId MenuNode::listen(std::function<void()> listener)
{
    // Identifiers start at 1 and are not reused within a node. A menu can therefore store 0 for an
    // entry that has no listener.
    auto id = m_next_listener++;
    // The function is held by a shared pointer, so the copy taken in changed() shares it, and a
    // listener that removes itself stays alive until its call returns.
    m_listeners.emplace_back(id, std::make_shared<std::function<void()>>(std::move(listener)));
    return id;
}

// An identifier that is not there is ignored.
void MenuNode::unlisten(ListenerId id)
{
    std::erase_if(m_listeners, [id](auto const& entry) { return entry.first == id; });
}

void MenuNode::changed()
{
    // A copy: a listener may add or remove listeners (a re-render may).
    auto listeners = m_listeners;
    // The round is fixed when it starts: a listener removed during it is still called this time,
    // and one added during it first hears of the next change.
    for (auto const& [id, listener] : listeners)
        (*listener)();
}

std::shared_ptr<MenuItem> MenuItem::create(std::string id, std::string label, bool enabled, std::optional<Accelerator> accelerator)
{
    return std::make_shared<MenuItem>(Private {}, std::move(id), std::move(label), enabled, std::move(accelerator), std::nullopt);
}

std::shared_ptr<MenuItem> MenuItem::check(std::string id, std::string label, bool checked, bool enabled, std::optional<Accelerator> accelerator)
{
    return std::make_shared<MenuItem>(Private {}, std::move(id), std::move(label), enabled, std::move(accelerator), std::nullopt, checked);
}

// The identifier comes from the action, "shell.copy" for Copy, so two items for the same action
// share it. The item starts out enabled.
std::shared_ptr<MenuItem> MenuItem::native(NativeAction action, std::string label, std::optional<Accelerator> accelerator)
{
    return std::make_shared<MenuItem>(Private {}, "shell." + std::string(native_action_name(action)), std::move(label), true,
        std::move(accelerator), action);
}

std::shared_ptr<MenuItem> MenuItem::standard(NativeAction action)
{
    // The result is taken without a check, which holds only because the texts below are fixed and
    // all parse. A new shortcut has to be text that Accelerator::parse() accepts.
    auto shortcut = [](std::string_view text) { return std::optional<Accelerator>(Accelerator::parse(text).release_value()); };
    switch (action) {
    case NativeAction::About: return native(action, "About");
    case NativeAction::Quit: return native(action, "Quit", shortcut("Control+Q"));
    case NativeAction::CloseWindow: return native(action, "Close Window", shortcut("Control+W"));
    case NativeAction::Undo: return native(action, "Undo", shortcut("Control+Z"));
    case NativeAction::Redo: return native(action, "Redo", shortcut("Control+Shift+Z"));
    case NativeAction::Cut: return native(action, "Cut", shortcut("Control+X"));
    case NativeAction::Copy: return native(action, "Copy", shortcut("Control+C"));
    case NativeAction::Paste: return native(action, "Paste", shortcut("Control+V"));
    case NativeAction::SelectAll: return native(action, "Select All", shortcut("Control+A"));
    case NativeAction::FullScreen: return native(action, "Full Screen", shortcut("F11"));
    case NativeAction::Minimize: return native(action, "Minimize");
    case NativeAction::Maximize: return native(action, "Maximize");
    case NativeAction::Back: return native(action, "Back", shortcut("Alt+Left"));
    case NativeAction::Forward: return native(action, "Forward", shortcut("Alt+Right"));
    // The key is written by name; "Control++" would parse to the same accelerator.
    case NativeAction::ZoomIn: return native(action, "Zoom In", shortcut("Control+Plus"));
    case NativeAction::ZoomOut: return native(action, "Zoom Out", shortcut("Control+Minus"));
    case NativeAction::ActualSize: return native(action, "Actual Size", shortcut("Control+0"));
    }
    return native(action, std::string(native_action_name(action)));
}

// A native item is never a check item: whatever is passed for the check mark is dropped when there
// is an action.
MenuItem::MenuItem(Private, std::string id, std::string label, bool enabled, std::optional<Accelerator> accelerator, std::optional<NativeAction> native,
    std::optional<bool> checked)
    : m_id(std::move(id))
    , m_label(std::move(label))
    , m_enabled(enabled)
    , m_accelerator(std::move(accelerator))
    , m_native(native)
    , m_checked(native ? std::nullopt : checked)
{
}

// Like the other setters, this does not compare with the old value: setting the same label again
// still notifies every listener. The value is stored first, so listeners read the new one.
void MenuItem::set_label(std::string label)
{
    m_label = std::move(label);
    changed();
}

void MenuItem::set_enabled(bool enabled)
{
    m_enabled = enabled;
    changed();
}

void MenuItem::set_accelerator(std::optional<Accelerator> accelerator)
{
    m_accelerator = std::move(accelerator);
    changed();
}

// An item without a check mark does not gain one here, and its listeners are not called. Whether
// an item is a check item is settled when it is made.
void MenuItem::set_checked(bool checked)
{
    if (!m_checked)
        return;
    m_checked = checked;
    changed();
}

void MenuItem::set_icon(std::optional<MenuIcon> icon)
{
    m_icon = std::move(icon);
    changed();
}

// A menu has to be owned by a shared pointer, as it is here: place() takes a weak pointer to the
// menu, and without an owner that pointer would be empty and changes to entries would not be
// passed on.
std::shared_ptr<Menu> Menu::create(std::string id, std::string title, bool enabled)
{
    return std::make_shared<Menu>(Private {}, std::move(id), std::move(title), enabled);
}

Menu::Menu(Private, std::string id, std::string title, bool enabled)
    : m_id(std::move(id))
    , m_title(std::move(title))
    , m_enabled(enabled)
{
}

namespace {

// Null for a separator and also for an empty item or menu pointer; check_insertable() tells the
// two apart. The pointer is borrowed from the entry.
MenuNode* node_of(MenuEntry const& entry)
{
    if (auto const* item = std::get_if<std::shared_ptr<MenuItem>>(&entry))
        return item->get();
    if (auto const* menu = std::get_if<std::shared_ptr<Menu>>(&entry))
        return menu->get();
    return nullptr;
}

// Compares by identity, not by identifier or label: two items with the same identifier are
// different entries. Separators have no node, so one never equals another.
bool same_entry(MenuEntry const& a, MenuEntry const& b)
{
    if (a.index() != b.index())
        return false;
    auto* node = node_of(a);
    return node && node == node_of(b);
}

}

Menu::~Menu()
{
    // Entries may outlive this menu; they stop telling it of changes.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        // The two vectors run in parallel, so the same index gives an entry and the listener it
        // carries for this menu. Separators have no node and are skipped.
        if (auto* node = node_of(m_entries[i]))
            node->unlisten(m_entry_listeners[i]);
    }
}

void Menu::set_title(std::string title)
{
    m_title = std::move(title);
    changed();
}

// Changes only this menu's own flag; the items inside keep theirs. Whoever reads the tree has to
// combine them, as the in-memory backend does when it looks for an item.
void Menu::set_enabled(bool enabled)
{
    m_enabled = enabled;
    changed();
}

// True for the menu itself as well as for any menu below it. The walk ends because
// check_insertable() lets no loop into a tree; a submenu placed twice is simply visited twice.
bool Menu::contains_menu(Menu const& other) const
{
    // Iterative, depth first: a tree of any depth is walked without
    // recursion.
    std::vector<Menu const*> pending { this };
    while (!pending.empty()) {
        auto const* menu = pending.back();
        pending.pop_back();
        if (menu == &other)
            return true;
        for (auto const& entry : menu->m_entries) {
            if (auto const* submenu = std::get_if<std::shared_ptr<Menu>>(&entry))
                pending.push_back(submenu->get());
        }
    }
    return false;
}

Result<void> Menu::append(MenuEntry entry)
{
    return insert(std::move(entry), m_entries.size());
}

Result<void> Menu::prepend(MenuEntry entry)
{
    return insert(std::move(entry), 0);
}

Result<void> Menu::check_insertable(MenuEntry const& entry) const
{
    // Refuses empty pointers here, so that the code that walks entries can follow their pointers
    // without testing them.
    if (!std::holds_alternative<MenuSeparator>(entry) && !node_of(entry))
        return shell_error("a menu entry needs an item or a menu");
    if (auto const* submenu = std::get_if<std::shared_ptr<Menu>>(&entry)) {
        // The question is put to the menu being inserted: if A holds B, placing A in B fails
        // because A already contains B. Such a loop would make the walks over the tree endless.
        if ((*submenu)->contains_menu(*this))
            return shell_error("a menu cannot be placed inside itself");
    }
    return {};
}

// Adds one entry without checks and without a change notice; insert_all() does both around it. An
// item placed twice in one menu carries two listeners, each with its own identifier, so one change
// to it notifies this menu twice.
void Menu::place(MenuEntry entry, std::size_t position)
{
    // Stays 0 for a separator, which keeps a slot in the listener vector so that the positions
    // still match.
    ListenerId listener = 0;
    if (auto* node = node_of(entry)) {
        // The pointer is weak because the menu already owns the entry: a strong one would make the
        // two keep each other alive, and the menu would never be destroyed.
        listener = node->listen([weak = weak_from_this()] {
            if (auto self = weak.lock())
                static_cast<Menu&>(*self).changed();
        });
    }
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
    m_entry_listeners.insert(m_entry_listeners.begin() + static_cast<std::ptrdiff_t>(position), listener);
}

Result<void> Menu::insert(MenuEntry entry, std::size_t position)
{
    std::vector<MenuEntry> entries;
    entries.push_back(std::move(entry));
    return insert_all(std::move(entries), position);
}

Result<void> Menu::insert_all(std::vector<MenuEntry> entries, std::size_t position)
{
    // A position equal to the size is allowed and means the end, which is what append() passes.
    if (position > m_entries.size())
        return shell_error("position " + std::to_string(position) + " is past the end of a menu of " + std::to_string(m_entries.size()) + " entries");
    // Nothing to insert is a success and sends no change notice.
    if (entries.empty())
        return {};
    // All entries are checked before the first is placed, so a refused one leaves the menu as it
    // was. Checking against the unchanged menu is enough: a loop can arise only from an entry that
    // already contains this menu.
    for (auto const& entry : entries)
        VOSTREL_TRY_VOID(check_insertable(entry));
    // Room for the whole batch is made in both vectors up front, so the insertions below do not
    // have to reallocate them.
    m_entries.reserve(m_entries.size() + entries.size());
    m_entry_listeners.reserve(m_entry_listeners.size() + entries.size());
    // Adding the index keeps the order: X and Y inserted at 1 into A, B go to positions 1 and 2,
    // giving A, X, Y, B.
    for (std::size_t i = 0; i < entries.size(); ++i)
        place(std::move(entries[i]), position + i);
    changed();
    return {};
}

// The position must be within the menu. No change notice is sent; the callers do that once the
// entry is gone.
void Menu::forget(std::size_t position)
{
    // The listener is removed first, since erasing the entry may release the last owner of its
    // node.
    if (auto* node = node_of(m_entries[position]))
        node->unlisten(m_entry_listeners[position]);
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(position));
    m_entry_listeners.erase(m_entry_listeners.begin() + static_cast<std::ptrdiff_t>(position));
}

// Takes out one occurrence: an item placed twice stays in the second place, with the listener that
// belongs to it.
bool Menu::remove(MenuEntry const& entry)
{
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (same_entry(m_entries[i], entry)) {
            forget(i);
            changed();
            return true;
        }
    }
    return false;
}

std::optional<MenuEntry> Menu::remove_at(std::size_t position)
{
    if (position >= m_entries.size())
        return std::nullopt;
    // The copy keeps the item or menu alive after its slot is erased, so that it can be handed to
    // the caller.
    auto entry = m_entries[position];
    forget(position);
    changed();
    return entry;
}

// A submenu is compared before its contents, and its contents before the entries that follow it.
// With duplicate identifiers the first in that order is found, enabled or not.
std::optional<MenuEntry> Menu::find(std::string_view id) const
{
    std::vector<std::pair<Menu const*, std::size_t>> stack { { this, 0 } };
    while (!stack.empty()) {
        // Both names refer into the stack, and the push below may move it. The index is therefore
        // advanced beforehand, so the walk resumes after the submenu, and neither name is used
        // after the push.
        auto& [menu, next] = stack.back();
        if (next == menu->m_entries.size()) {
            stack.pop_back();
            continue;
        }
        auto const& entry = menu->m_entries[next++];
        if (auto const* item = std::get_if<std::shared_ptr<MenuItem>>(&entry)) {
            if ((*item)->id() == id)
                return entry;
        } else if (auto const* submenu = std::get_if<std::shared_ptr<Menu>>(&entry)) {
            if ((*submenu)->id() == id)
                return entry;
            stack.emplace_back(submenu->get(), 0);
        }
    }
    return std::nullopt;
}

std::shared_ptr<Menu> standard_menu(std::string_view app_name)
{
    // The results of append() can be ignored here: the entries are newly made, so none is an empty
    // pointer and none contains the menu it goes into.
    auto submenu = [](std::string id, std::string title, std::vector<MenuEntry> entries) {
        auto menu = Menu::create(std::move(id), std::move(title));
        for (auto& entry : entries)
            (void)menu->append(std::move(entry));
        return menu;
    };
    auto item = [](NativeAction action) -> MenuEntry { return MenuItem::standard(action); };
    using enum NativeAction;
    // The bar is a menu without a title; the submenus appended to it carry the visible ones.
    auto menu = Menu::create("shell.menu_bar");
    (void)menu->append(submenu("shell.app", std::string(app_name), { item(About), MenuSeparator {}, item(Quit) }));
    (void)menu->append(submenu("shell.file", "File", { item(CloseWindow) }));
    (void)menu->append(submenu("shell.edit", "Edit",
        { item(Undo), item(Redo), MenuSeparator {}, item(Cut), item(Copy), item(Paste), MenuSeparator {}, item(SelectAll) }));
    (void)menu->append(submenu("shell.view", "View", { item(ZoomIn), item(ZoomOut), item(ActualSize), MenuSeparator {}, item(FullScreen) }));
    (void)menu->append(submenu("shell.window", "Window", { item(Minimize), item(Maximize) }));
    return menu;
}

// The pointer found leads into this view and is good only as long as the view is alive and
// unchanged.
MenuEntryView const* MenuView::find(std::string_view wanted) const
{
    std::vector<std::vector<MenuEntryView> const*> pending { &entries };
    while (!pending.empty()) {
        auto const* list = pending.back();
        pending.pop_back();
        // The whole list is compared before any submenu is opened, so for duplicate identifiers an
        // entry at this level wins over one deeper down. The submenus then wait on a stack, and
        // the last one is looked into first.
        for (auto const& entry : *list) {
            if (entry.kind != MenuEntryView::Kind::Separator && entry.id == wanted)
                return &entry;
        }
        for (auto const& entry : *list) {
            if (entry.kind == MenuEntryView::Kind::Submenu)
                pending.push_back(&entry.children);
        }
    }
    return nullptr;
}

MenuView view_of(Menu const& menu)
{
    // Iterative: each frame copies one menu's entries into one list.
    MenuView view { menu.id(), {} };
    struct Frame {
        Menu const* menu;
        std::vector<MenuEntryView>* into;
    };
    // Each frame points at the list it fills, inside the view being built. The view must stay
    // where it is until the loop ends.
    std::vector<Frame> pending { { &menu, &view.entries } };
    while (!pending.empty()) {
        auto frame = pending.back();
        pending.pop_back();
        // One view is made for each entry, so this is the exact final size.
        frame.into->reserve(frame.menu->size());
        for (auto const& entry : frame.menu->entries()) {
            MenuEntryView out;
            if (auto const* item = std::get_if<std::shared_ptr<MenuItem>>(&entry)) {
                out.kind = MenuEntryView::Kind::Item;
                out.id = (*item)->id();
                out.label = (*item)->label();
                out.enabled = (*item)->enabled();
                out.accelerator = (*item)->accelerator();
                out.native = (*item)->native_action();
                // The check flag is copied apart from the mark, because an item that is not a
                // check item also reports itself as unchecked.
                out.check = (*item)->is_check();
                out.checked = (*item)->checked();
                out.icon = (*item)->icon();
            } else if (auto const* submenu = std::get_if<std::shared_ptr<Menu>>(&entry)) {
                out.kind = MenuEntryView::Kind::Submenu;
                out.id = (*submenu)->id();
                out.label = (*submenu)->title();
                out.enabled = (*submenu)->enabled();
            } else {
                // A separator keeps the default values for everything else, including an empty
                // identifier and an enabled flag of true.
                out.kind = MenuEntryView::Kind::Separator;
            }
            frame.into->push_back(std::move(out));
        }
        // The lists are filled and no longer grow: pointers into them hold.
        for (std::size_t i = 0; i < frame.menu->size(); ++i) {
            if (auto const* submenu = std::get_if<std::shared_ptr<Menu>>(&frame.menu->entries()[i]))
                pending.push_back({ submenu->get(), &(*frame.into)[i].children });
        }
    }
    return view;
}

}
