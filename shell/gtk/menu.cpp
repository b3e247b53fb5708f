// The application menu as a GtkMenuBar at the top of each window, above the
// web view, with the window's accelerator group for the shortcuts; and the
// work of the native items.
//
// Why a GtkMenuBar of our own and not GtkApplication's menu model: the
// window is a plain GtkWindow whose content box we size ourselves, so the
// web view keeps its size whatever the bar needs; an item's enabled flag is
// the widget's sensitivity (a menu model would need one GAction per item,
// and item identifiers of any text do not make valid action names); and the
// bar looks and works the same on every desktop, GNOME included, which
// shows no application menu of its own. GTK runs a window's accelerators
// before the focused widget sees the key, so the shortcuts work while the
// page has the focus.

#include "shell/gtk/gtk_backend.h"

#include <algorithm>
#include <tuple>
#include <array>

namespace vostrel::shell::gtk {

namespace {

struct NamedKey {
    std::string_view name;
    guint keyval;
};

constexpr std::array named_keys {
    NamedKey { "Space", GDK_KEY_space }, NamedKey { "Tab", GDK_KEY_Tab }, NamedKey { "Enter", GDK_KEY_Return },
    NamedKey { "Escape", GDK_KEY_Escape }, NamedKey { "Backspace", GDK_KEY_BackSpace }, NamedKey { "Delete", GDK_KEY_Delete },
    NamedKey { "Insert", GDK_KEY_Insert }, NamedKey { "Home", GDK_KEY_Home }, NamedKey { "End", GDK_KEY_End },
    NamedKey { "PageUp", GDK_KEY_Page_Up }, NamedKey { "PageDown", GDK_KEY_Page_Down }, NamedKey { "Up", GDK_KEY_Up },
    NamedKey { "Down", GDK_KEY_Down }, NamedKey { "Left", GDK_KEY_Left }, NamedKey { "Right", GDK_KEY_Right },
    NamedKey { "Plus", GDK_KEY_plus }, NamedKey { "Minus", GDK_KEY_minus }, NamedKey { "Equal", GDK_KEY_equal },
    NamedKey { "Comma", GDK_KEY_comma }, NamedKey { "Period", GDK_KEY_period }, NamedKey { "Slash", GDK_KEY_slash },
    NamedKey { "Backslash", GDK_KEY_backslash }, NamedKey { "Semicolon", GDK_KEY_semicolon },
    NamedKey { "Quote", GDK_KEY_apostrophe }, NamedKey { "Backquote", GDK_KEY_grave },
    NamedKey { "BracketLeft", GDK_KEY_bracketleft }, NamedKey { "BracketRight", GDK_KEY_bracketright },
};

// What a menu item does when it is activated. The item owns it; the
// handler copies what it needs first, since the work may rebuild the menu
// and so destroy the item.
struct Activation {
    GtkBackend* backend;
    std::string window_label;
    std::string id;
    std::optional<NativeAction> native;
};

void on_item_activate(GtkMenuItem*, gpointer data)
{
    auto activation = *static_cast<Activation*>(data);
    if (activation.native)
        activation.backend->perform_native(*activation.native, activation.window_label);
    else
        activation.backend->host().on_menu_event(activation.id);
}

GObjectPtr<GdkPixbuf> pixbuf_of(Icon const& icon)
{
    if (icon.empty() || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4)
        return {};
    Handle<GBytes*, g_bytes_unref> bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
}

GObjectPtr<GdkPixbuf> pixbuf_of(MenuIcon const& icon)
{
    if (!icon.rgba || icon.width == 0 || icon.height == 0 || icon.rgba->size() != std::size_t(icon.width) * icon.height * 4)
        return {};
    Handle<GBytes*, g_bytes_unref> bytes(g_bytes_new(icon.rgba->data(), icon.rgba->size()));
    return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
}

// A command or native item: a check item shows its state, an icon goes
// before the label. The item's state is set before its "activate" handler
// is connected: setting it activates the item.
GtkWidget* new_item(MenuEntryView const& entry)
{
    if (!entry.icon) {
        if (!entry.check)
            return gtk_menu_item_new_with_label(entry.label.c_str());
        GtkWidget* item = gtk_check_menu_item_new_with_label(entry.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        return item;
    }
    GtkWidget* item = entry.check ? gtk_check_menu_item_new() : gtk_menu_item_new();
    if (entry.check)
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
    // What gtk_menu_item_new_with_label makes, with the image before it:
    // an accelerator label shows the item's shortcut.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (auto pixbuf = pixbuf_of(*entry.icon))
        gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(pixbuf.get()), FALSE, FALSE, 0);
    GtkWidget* label = gtk_accel_label_new(entry.label.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_widget_show_all(box);
    gtk_container_add(GTK_CONTAINER(item), box);
    return item;
}

// Fills `top` with the entries, submenus and all. Without recursion: a
// page script may shape the tree.
void fill_menu(GtkBackend& backend, std::string const& window_label, GtkMenuShell* top, std::vector<MenuEntryView> const& entries,
    GtkAccelGroup* accel_group)
{
    struct Pending {
        GtkMenuShell* shell;
        std::vector<MenuEntryView> const* entries;
    };
    std::vector<Pending> pending { { top, &entries } };
    while (!pending.empty()) {
        auto [shell, list] = pending.back();
        pending.pop_back();
        for (auto const& entry : *list) {
            GtkWidget* item = nullptr;
            switch (entry.kind) {
            case MenuEntryView::Kind::Separator:
                item = gtk_separator_menu_item_new();
                break;
            case MenuEntryView::Kind::Submenu: {
                item = gtk_menu_item_new_with_label(entry.label.c_str());
                GtkWidget* submenu = gtk_menu_new();
                if (accel_group)
                    gtk_menu_set_accel_group(GTK_MENU(submenu), accel_group);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
                gtk_widget_set_sensitive(item, entry.enabled);
                pending.push_back({ GTK_MENU_SHELL(submenu), &entry.children });
                break;
            }
            case MenuEntryView::Kind::Item:
                item = new_item(entry);
                gtk_widget_set_sensitive(item, entry.enabled);
                if (entry.accelerator && accel_group) {
                    if (guint keyval = accelerator_keyval(*entry.accelerator))
                        gtk_widget_add_accelerator(item, "activate", accel_group, keyval, accelerator_modifiers(*entry.accelerator), GTK_ACCEL_VISIBLE);
                }
                if (entry.native && accel_group)
                    add_other_accelerators(item, *entry.native, accel_group);
                g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new Activation { &backend, window_label, entry.id, entry.native },
                    [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
                break;
            }
            // Shown one by one: a submenu is no container child, so
            // showing the bar would not reach its items, and an item
            // that is not visible cannot run its accelerator.
            gtk_widget_show(item);
            gtk_menu_shell_append(shell, item);
        }
    }
}

bool has_window_state(GtkWindow* window, GdkWindowState state)
{
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk_window && (gdk_window_get_state(gdk_window) & state) != 0;
}

}

guint accelerator_keyval(Accelerator const& accelerator)
{
    auto const& key = accelerator.key;
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z')
        return GDK_KEY_a + static_cast<guint>(key[0] - 'A');
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9')
        return GDK_KEY_0 + static_cast<guint>(key[0] - '0');
    if (key.size() >= 2 && key[0] == 'F' && std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int number = std::stoi(key.substr(1));
        if (number >= 1 && number <= 24)
            return GDK_KEY_F1 + static_cast<guint>(number - 1);
    }
    for (auto const& named : named_keys) {
        if (named.name == key)
            return named.keyval;
    }
    return 0;
}

GdkModifierType accelerator_modifiers(Accelerator const& accelerator)
{
    unsigned mask = 0;
    if (accelerator.control)
        mask |= GDK_CONTROL_MASK;
    if (accelerator.shift)
        mask |= GDK_SHIFT_MASK;
    if (accelerator.alt)
        mask |= GDK_MOD1_MASK;
    if (accelerator.super)
        mask |= GDK_SUPER_MASK;
    return static_cast<GdkModifierType>(mask);
}

int GtkBackendWindow::menu_bar_height() const
{
    if (!m_menu_bar)
        return 0;
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(m_menu_bar, &minimum, &natural);
    return std::max(0, natural);
}

std::pair<int, int> GtkBackendWindow::minimum_window_size() const
{
    if (!m_min_inner_size)
        return { 0, 0 };
    return { std::max(1, static_cast<int>(m_min_inner_size->width + 0.5)),
        std::max(1, static_cast<int>(m_min_inner_size->height + 0.5)) + menu_bar_height() };
}

void GtkBackendWindow::apply_size_hints()
{
    if (!m_min_inner_size)
        return;
    // Size hints are what the window manager enforces when the user drags
    // the frame; a size request on the web view would only stop GTK. The
    // window's minimum is the web view's and the bar's.
    GdkGeometry geometry {};
    std::tie(geometry.min_width, geometry.min_height) = minimum_window_size();
    gtk_window_set_geometry_hints(m_window.get(), nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

void GtkBackendWindow::render_menu_bar(std::optional<MenuView> const& menu)
{
    if (m_destroyed || !m_box)
        return;
    GtkWindow* window = m_window.get();
    int before = menu_bar_height();
    if (m_menu_bar) {
        gtk_widget_destroy(m_menu_bar);
        m_menu_bar = nullptr;
    }
    if (m_accel_group) {
        gtk_window_remove_accel_group(window, m_accel_group.get());
        m_accel_group.reset();
    }

    if (menu && !menu->entries.empty()) {
        m_accel_group = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
        gtk_window_add_accel_group(window, m_accel_group.get());
        // The box takes the bar's floating reference.
        m_menu_bar = gtk_menu_bar_new();
        fill_menu(m_backend, m_label, GTK_MENU_SHELL(m_menu_bar), menu->entries, m_accel_group.get());
        gtk_box_pack_start(GTK_BOX(m_box), m_menu_bar, FALSE, FALSE, 0);
        gtk_widget_show(m_menu_bar);
    }

    int after = menu_bar_height();
    apply_size_hints();
    if (after != before && gtk_widget_get_realized(GTK_WIDGET(window))) {
        // The web view keeps its size: the window takes the difference.
        gint width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        gtk_window_resize(window, std::max(1, width), std::max(1, height + after - before));
    }
}

GtkBackendWindow* GtkBackend::find_window(std::string const& label)
{
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

GtkBackendWindow* GtkBackend::active_window()
{
    GtkWindow* active = m_application ? gtk_application_get_active_window(m_application.get()) : nullptr;
    for (auto& [label, window] : m_windows) {
        if (window->gtk_window() == active)
            return window.get();
    }
    return m_windows.empty() ? nullptr : m_windows.begin()->second.get();
}

void GtkBackendWindow::popup_menu(MenuView const& menu, std::optional<LogicalPosition> position)
{
    if (m_destroyed)
        return;
    // The menu stays ours until the next one (GTK keeps a menu attached to
    // a widget alive only while the widget lives).
    if (m_popup)
        gtk_widget_destroy(GTK_WIDGET(m_popup.get()));
    m_popup = GObjectPtr<GtkMenu>::add_ref(GTK_MENU(gtk_menu_new()));
    fill_menu(m_backend, m_label, GTK_MENU_SHELL(m_popup.get()), menu.entries, nullptr);
    gtk_menu_attach_to_widget(m_popup.get(), GTK_WIDGET(m_window.get()), nullptr);

    GtkWidget* webview = GTK_WIDGET(m_webview.get());
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(m_window.get()));
    if (!target)
        return;
    GdkRectangle rect { 0, 0, 1, 1 };
    GdkDisplay* display = gdk_window_get_display(target);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (position) {
        gtk_widget_translate_coordinates(webview, GTK_WIDGET(m_window.get()), static_cast<int>(position->x), static_cast<int>(position->y), &rect.x,
            &rect.y);
    } else if (pointer) {
        gdk_window_get_device_position(target, pointer, &rect.x, &rect.y, nullptr);
    }
    // A page asks for the menu through the bridge, not from a click GTK is
    // handling: without an event of its own, GTK would warn ("no trigger
    // event") and could not grab the pointer for the menu. The event says
    // which device and window the menu belongs to.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(target));
    trigger->button.send_event = TRUE;
    trigger->button.time = gtk_get_current_event_time();
    trigger->button.button = GDK_BUTTON_SECONDARY;
    trigger->button.x = rect.x;
    trigger->button.y = rect.y;
    if (pointer)
        gdk_event_set_device(trigger, pointer);
    gtk_menu_popup_at_rect(m_popup.get(), target, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
}

std::optional<MenuView> const& GtkBackend::menu_of(std::string const& label) const
{
    auto found = m_window_menus.find(label);
    return found == m_window_menus.end() ? m_application_menu : found->second;
}

Result<void> GtkBackend::set_application_menu(std::optional<MenuView> const& menu)
{
    m_application_menu = menu;
    for (auto& [label, window] : m_windows) {
        if (!m_window_menus.contains(label))
            window->render_menu_bar(m_application_menu);
    }
    return {};
}

Result<void> GtkBackend::set_window_menu(std::string const& label, std::optional<MenuView> const& menu)
{
    auto* window = find_window(label);
    if (!window)
        return Error { ErrorKind::Shell, "no window with the label `" + label + "`" };
    if (menu)
        m_window_menus.insert_or_assign(label, std::optional<MenuView>(menu));
    else
        m_window_menus.erase(label);
    window->render_menu_bar(menu_of(label));
    return {};
}

Result<void> GtkBackend::popup_menu(std::string const& label, MenuView const& menu, std::optional<LogicalPosition> position)
{
    auto* window = find_window(label);
    if (!window)
        return Error { ErrorKind::Shell, "no window with the label `" + label + "`" };
    window->popup_menu(menu, position);
    return {};
}

void GtkBackend::perform_native(NativeAction action, std::string const& window_label)
{
    if (action == NativeAction::Quit) {
        m_host->on_quit_requested();
        return;
    }
    GtkBackendWindow* target = window_label.empty() ? active_window() : find_window(window_label);
    if (action == NativeAction::About) {
        auto logo = pixbuf_of(m_context->default_window_icon);
        auto const& package = m_context->package;
        std::string title = "About " + m_context->config.display_name;
        gtk_show_about_dialog(target ? target->gtk_window() : nullptr,
            "program-name", m_context->config.display_name.c_str(),
            "version", package.version.c_str(),
            "title", title.c_str(),
            "logo", logo.get(),
            nullptr);
        return;
    }
    if (!target)
        return;
    GtkWindow* window = target->gtk_window();
    auto edit = [&](char const* command) { webkit_web_view_execute_editing_command(target->webview(), command); };
    switch (action) {
    case NativeAction::CloseWindow:
        // As the window manager's close button: the window goes, and with
        // the last one the program.
        gtk_window_close(window);
        return;
    case NativeAction::Minimize:
        gtk_window_iconify(window);
        return;
    case NativeAction::Maximize:
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        return;
    case NativeAction::FullScreen:
        if (has_window_state(window, GDK_WINDOW_STATE_FULLSCREEN))
            gtk_window_unfullscreen(window);
        else
            gtk_window_fullscreen(window);
        return;
    case NativeAction::Undo:
        edit(WEBKIT_EDITING_COMMAND_UNDO);
        return;
    case NativeAction::Redo:
        edit(WEBKIT_EDITING_COMMAND_REDO);
        return;
    case NativeAction::Cut:
        edit(WEBKIT_EDITING_COMMAND_CUT);
        return;
    case NativeAction::Copy:
        edit(WEBKIT_EDITING_COMMAND_COPY);
        return;
    case NativeAction::Paste:
        edit(WEBKIT_EDITING_COMMAND_PASTE);
        return;
    case NativeAction::SelectAll:
        edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
        return;
    case NativeAction::Back:
        webkit_web_view_go_back(target->webview());
        return;
    case NativeAction::Forward:
        webkit_web_view_go_forward(target->webview());
        return;
    case NativeAction::ZoomIn:
    case NativeAction::ZoomOut:
    case NativeAction::ActualSize:
        target->zoom(action);
        return;
    case NativeAction::Quit:
    case NativeAction::About:
        return;
    }
}

}
