#pragma once

// Tray icons: an icon with a tooltip and a menu in the desktop's panel. The
// program describes one (`TrayIconAttributes`) and the shell creates it; the
// shell keeps it until it is removed or the program ends, and the program
// finds it again by its identifier. The GTK backend shows it as a
// StatusNotifierItem on the session bus, with its menu over dbusmenu; where
// no panel shows such items, the icon simply is not seen, and nothing fails.
//
// Main thread only, like the menus (shell/menu.h): elsewhere the requests
// fail.

#include "base/result.h"
#include "shell/context.h"
#include "shell/geometry.h"
#include "shell/menu.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::shell {

class AppCore;
class AppHandle;

// The icon's pixels, owned: rows top to bottom, RGBA 8 bits a channel.
struct TrayImage {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::vector<std::uint8_t> rgba;
    bool operator==(TrayImage const&) const = default;

    // A copy of `icon`'s pixels; nothing for an empty icon.
    static std::optional<TrayImage> from(Icon const& icon);
};

// A click on the icon itself (not on its menu).
struct TrayIconEvent {
    enum class Button {
        Left,
        Right,
        Middle,
    };
    std::string id; // the tray icon's identifier
    Button button { Button::Left };
    PhysicalPosition position;
};
using TrayIconEventHandler = std::function<void(AppHandle const&, TrayIconEvent const&)>;

struct TrayIconAttributes {
    std::string id;
    std::optional<std::string> tooltip;
    // Text shown beside the icon, where the panel shows such text.
    std::optional<std::string> title;
    std::optional<TrayImage> icon;
    // A template image is drawn by the panel in its own colours; otherwise
    // the icon keeps its colours. (StatusNotifierItems have no template
    // images: the GTK backend shows every icon in its own colours.)
    bool icon_is_template { false };
    std::shared_ptr<Menu> menu;
    // True: a primary click opens the menu (and reaches no handler).
    bool menu_on_left_click { true };
    bool visible { true };
    // Clicks on the icon itself; none when empty.
    TrayIconEventHandler on_tray_icon_event;
    // Joins the application's one list of menu-command handlers
    // (`AppHandle::on_menu_event`) when the icon is created: it hears the
    // commands of every menu, in the order of registration.
    MenuEventHandler on_menu_event;
};

// What backends render and the in-memory backend records: the attributes
// at one moment, the menu as a plain copy, the handlers left out (the shell
// keeps them).
struct TrayIconView {
    std::string id;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    std::optional<TrayImage> icon;
    bool icon_is_template { false };
    std::optional<MenuView> menu;
    bool menu_on_left_click { true };
    bool visible { true };
    bool operator==(TrayIconView const&) const = default;
};

// A light handle to a tray icon the shell keeps, by its identifier. Each
// request fails (ErrorKind::Shell) when the icon no longer exists, off the
// main thread, or when the backend refuses it.
class TrayIcon {
public:
    TrayIcon(std::shared_ptr<AppCore> core, std::string id);

    std::string const& id() const { return m_id; }

    Result<void> set_icon(std::optional<TrayImage>) const;
    Result<void> set_icon_as_template(bool) const;
    Result<void> set_menu(std::shared_ptr<Menu>) const;
    Result<void> set_tooltip(std::optional<std::string>) const;
    Result<void> set_title(std::optional<std::string>) const;
    Result<void> set_visible(bool) const;
    Result<void> set_menu_on_left_click(bool) const;

private:
    std::shared_ptr<AppCore> m_core;
    std::string m_id;
};

}
