// The in-memory backend's menus and tray icons: it keeps the descriptions
// it was given and lets a test choose items as a user would.

#include "shell/memory/memory_backend.h"
#include "shell/zoom.h"

namespace vostrel::shell::memory {

namespace {

// The item with this identifier, and whether it can be chosen: it and
// every submenu above it enabled. Depth first, without recursion.
std::pair<MenuEntryView const*, bool> find_item(std::vector<MenuEntryView> const& entries, std::string_view id)
{
    // One list being walked: the index of its next entry, and whether every submenu on the way
    // down to it is enabled.
    struct Frame {
        std::vector<MenuEntryView> const* list;
        std::size_t next;
        bool enabled;
    };
    std::vector<Frame> stack { { &entries, 0, true } };
    while (!stack.empty()) {
        // A reference into the stack, which a push may move. The index is advanced and the flag
        // combined before the push, and nothing reads the frame after it.
        auto& frame = stack.back();
        if (frame.next == frame.list->size()) {
            stack.pop_back();
            continue;
        }
        auto const& entry = (*frame.list)[frame.next++];
        bool enabled = frame.enabled && entry.enabled;
        // A submenu's own identifier never matches here. The first item with the identifier ends
        // the search even when it is disabled, so an enabled duplicate further on is not reached.
        if (entry.kind == MenuEntryView::Kind::Item && entry.id == id)
            return { &entry, enabled };
        if (entry.kind == MenuEntryView::Kind::Submenu)
            stack.push_back({ &entry.children, 0, enabled });
    }
    return { nullptr, false };
}

// Empty for an entry without an accelerator. A parsed accelerator has a key, so its text is never
// empty and cannot match such an entry.
std::string accelerator_text(MenuEntryView const& entry)
{
    return entry.accelerator ? entry.accelerator->text() : std::string {};
}

}

TrayIconView const* MemoryBackend::tray_icon(std::string_view id) const
{
    auto found = m_tray_icons.find(id);
    return found == m_tray_icons.end() ? nullptr : &found->second;
}

Result<void> MemoryBackend::set_application_menu(std::optional<MenuView> const& menu)
{
    // Recording comes first: when it gives a failure, that is returned and the menu kept before
    // stays in place. The other setters here follow the same order.
    if (auto failure = record("set_application_menu", {}, menu ? menu->id : std::string {}))
        return *failure;
    m_application_menu = menu;
    return {};
}

MenuView const* MemoryBackend::window_menu(std::string_view label) const
{
    auto found = m_window_menus.find(label);
    return found == m_window_menus.end() ? nullptr : &found->second;
}

// No menu erases the window's entry, after which clicks and accelerators for that window fall back
// to the application menu.
Result<void> MemoryBackend::set_window_menu(std::string const& label, std::optional<MenuView> const& menu)
{
    if (auto failure = record("set_window_menu", label, menu ? menu->id : std::string {}))
        return *failure;
    if (menu)
        m_window_menus.insert_or_assign(label, *menu);
    else
        m_window_menus.erase(label);
    return {};
}

Result<void> MemoryBackend::popup_menu(std::string const& label, MenuView const& menu, std::optional<LogicalPosition> position)
{
    // The casts drop any fraction, so 12.9 and 40.2 are recorded as "12,40". The popup below keeps
    // the position as it was given.
    std::string where = position ? std::to_string(static_cast<long long>(position->x)) + "," + std::to_string(static_cast<long long>(position->y)) : "";
    if (auto failure = record("popup_menu", label, where))
        return *failure;
    m_popup = Popup { label, menu, position };
    return {};
}

// An unknown or disabled item leaves the popup open; choosing an enabled one closes it.
bool MemoryBackend::click_popup_item(std::string_view id)
{
    if (!m_popup)
        return false;
    auto [item, enabled] = find_item(m_popup->menu.entries, id);
    if (!item || !enabled)
        return false;
    // Both copies are needed because the item and the label live inside the popup, which is
    // destroyed before the choice is carried out. Closing first also means that a popup opened by
    // a handler is not closed by this click.
    auto chosen = *item;
    auto label = m_popup->label;
    m_popup.reset();
    choose(chosen, label);
    return true;
}

Result<void> MemoryBackend::create_tray_icon(TrayIconView const& tray)
{
    if (auto failure = record("create_tray_icon", {}, tray.id))
        return *failure;
    // Creating an icon under an identifier already in use replaces the earlier description.
    m_tray_icons.insert_or_assign(tray.id, tray);
    return {};
}

Result<void> MemoryBackend::update_tray_icon(TrayIconView const& tray)
{
    if (auto failure = record("update_tray_icon", {}, tray.id))
        return *failure;
    // An identifier not seen before is added, just as creation would do.
    m_tray_icons.insert_or_assign(tray.id, tray);
    return {};
}

void MemoryBackend::remove_tray_icon(std::string const& id)
{
    // The result of recording is not looked at: the icon goes away in either case.
    record("remove_tray_icon", {}, id);
    m_tray_icons.erase(id);
}

// Carries out a choice made in a popup, menu or tray menu. Callers pass a copy of the item, since
// the host's handlers run from here and may replace the menu it came from.
void MemoryBackend::choose(MenuEntryView const& item, std::string const& window_label)
{
    if (!item.native) {
        m_host->on_menu_event(item.id);
        return;
    }
    // Null when there is no such window; the actions that need the window object then do nothing.
    auto* window = this->window(window_label);
    switch (*item.native) {
    case NativeAction::Quit:
        m_host->on_quit_requested();
        return;
    case NativeAction::About:
        record("about", window_label);
        return;
    case NativeAction::CloseWindow:
        close_window(window_label);
        return;
    case NativeAction::Minimize:
        minimize_window(window_label);
        return;
    case NativeAction::Maximize:
        if (window)
            (void)window->maximize();
        return;
    case NativeAction::FullScreen:
        if (window) {
            // A state that cannot be read counts as not full screen, so the toggle then turns it
            // on.
            auto on = window->is_fullscreen();
            (void)window->set_fullscreen(!(on && *on));
        }
        return;
    case NativeAction::Undo:
    case NativeAction::Redo:
    case NativeAction::Cut:
    case NativeAction::Copy:
    case NativeAction::Paste:
    case NativeAction::SelectAll:
        // Nothing is edited: the action's name, such as "select_all", is recorded for the window.
        record("editing_command", window_label, std::string(native_action_name(*item.native)));
        return;
    case NativeAction::Back:
        if (window)
            (void)window->go_back();
        return;
    case NativeAction::Forward:
        if (window)
            (void)window->go_forward();
        return;
    case NativeAction::ZoomIn:
    case NativeAction::ZoomOut:
    case NativeAction::ActualSize:
        if (window) {
            // A level that cannot be read is taken as 1.0, and the step in or out starts from
            // there.
            auto level = window->zoom_level();
            double now = level ? *level : 1.0;
            (void)window->set_zoom_level(*item.native == NativeAction::ActualSize ? 1.0
                    : next_zoom_level(now, *item.native == NativeAction::ZoomIn ? ZoomDirection::In : ZoomDirection::Out));
        }
        return;
    }
}

bool MemoryBackend::click_menu_item(std::string_view id, std::string const& window_label)
{
    // A window's own menu hides the application menu entirely: an item found only in the
    // application menu cannot be clicked in such a window.
    auto const* shown = window_menu(window_label);
    if (!shown && m_application_menu)
        shown = &*m_application_menu;
    if (!shown)
        return false;
    auto [item, enabled] = find_item(shown->entries, id);
    if (!item || !enabled)
        return false;
    // A copy: the choice may change the menu.
    auto chosen = *item;
    choose(chosen, window_label);
    return true;
}

bool MemoryBackend::press_accelerator(Accelerator const& accelerator, std::string const& window_label)
{
    auto const* shown = window_menu(window_label);
    if (!shown && m_application_menu)
        shown = &*m_application_menu;
    if (!shown)
        return false;
    // Every item that carries it, in menu order; the first enabled one wins.
    std::vector<std::vector<MenuEntryView> const*> lists { &shown->entries };
    std::vector<std::string> ids;
    // The list of lists grows during the walk, so it is indexed rather than iterated. New lists go
    // to the end, which puts the items directly in the menu ahead of those inside submenus.
    for (std::size_t i = 0; i < lists.size(); ++i) {
        for (auto const& entry : *lists[i]) {
            if (entry.kind == MenuEntryView::Kind::Submenu)
                lists.push_back(&entry.children);
            else if (entry.kind == MenuEntryView::Kind::Item && accelerator_text(entry) == accelerator.text())
                ids.push_back(entry.id);
        }
    }
    // The click refuses a disabled item, so the next match gets its turn: with Control+N on a
    // disabled "a" and an enabled "b", "b" is chosen.
    for (auto const& id : ids) {
        if (click_menu_item(id, window_label))
            return true;
    }
    return false;
}

bool MemoryBackend::click_tray_menu_item(std::string_view tray_id, std::string_view item_id)
{
    auto const* tray = tray_icon(tray_id);
    if (!tray || !tray->menu)
        return false;
    auto [item, enabled] = find_item(tray->menu->entries, item_id);
    if (!item || !enabled)
        return false;
    // A copy, because a handler may update or remove this tray icon while the choice is carried
    // out.
    auto chosen = *item;
    // A tray menu belongs to no window, so native actions chosen from it are aimed at the window
    // labelled "main".
    choose(chosen, "main");
    return true;
}

bool MemoryBackend::click_tray_icon(std::string_view tray_id, TrayIconEvent::Button button)
{
    auto const* tray = tray_icon(tray_id);
    if (!tray)
        return false;
    // A left click that opens the menu is only recorded, and the host hears nothing of it. Other
    // clicks, and left clicks on an icon without a menu, reach the host as events.
    if (button == TrayIconEvent::Button::Left && tray->menu_on_left_click && tray->menu) {
        record("open_tray_menu", {}, tray->id);
        return true;
    }
    m_host->on_tray_icon_event(TrayIconEvent { tray->id, button, {} });
    return true;
}

}
