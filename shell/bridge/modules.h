#pragma once

// Every module whose commands a page can name through the bridge, with all of
// its commands and its default permission set. Page scripts name a command
// as "module.command" (`window.title`, `opener.open_url`).
//
// The nine core modules belong to the shell; the plug-in modules to the
// shell's plug-in components. A module's permissions are named
// "<prefix>:default" (its default set), "<prefix>:allow-<command>" and
// "<prefix>:deny-<command>", with the command's underscores written as
// hyphens ("core:window:allow-toggle-maximize"); "core:default" is the
// default sets of the nine core modules together.
//
// Constant data, read from any thread.

#include <array>
#include <span>
#include <string_view>

namespace vostrel::shell::bridge {

struct Module {
    // The module's name in command names ("window", "deep_link").
    std::string_view name;
    // Its permissions' prefix ("core:window", "deep-link").
    std::string_view permission_prefix;
    bool core { false };
    // Every command of the module, sorted.
    std::span<std::string_view const> commands;
    // The commands its default permission set admits.
    std::span<std::string_view const> default_commands;
};

namespace modules {

// Application information.
inline constexpr std::array<std::string_view, 8> app_default {
    "bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "supports_multiple_windows", "version",
};
inline constexpr std::array<std::string_view, 12> app_all {
    "bundle_type", "default_window_icon", "hide", "identifier", "name", "register_listener", "remove_listener", "set_theme", "shell_version",
    "show", "supports_multiple_windows", "version",
};

// Events.
inline constexpr std::array<std::string_view, 4> event_all { "emit", "emit_to", "listen", "unlisten" };

// Images.
inline constexpr std::array<std::string_view, 5> image_all { "from_bytes", "from_path", "new", "rgba", "size" };

// Menus: menus and their items, from creating them to changing their text,
// state, accelerators and icons, and installing a menu.
inline constexpr std::array<std::string_view, 22> menu_all {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend", "remove", "remove_at",
    "set_accelerator", "set_as_app_menu", "set_as_help_menu", "set_as_window_menu", "set_as_windows_menu", "set_checked", "set_enabled",
    "set_icon", "set_text", "text",
};

// Paths.
inline constexpr std::array<std::string_view, 8> path_all {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
};

// Resources (images and other objects a page holds by id).
inline constexpr std::array<std::string_view, 1> resources_all { "close" };

// Tray icons.
inline constexpr std::array<std::string_view, 12> tray_all {
    "get_by_id", "new", "rect", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
    "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
};

// Webviews.
inline constexpr std::array<std::string_view, 4> webview_default { "get_all", "position", "size", "toggle_devtools" };
inline constexpr std::array<std::string_view, 14> webview_all {
    "clear_browsing_data", "close", "create", "get_all", "position", "print", "reparent", "set_background_color", "set_focus",
    "set_position", "set_size", "set_zoom", "size", "toggle_devtools",
};

// Windows: the default set reads window state and toggles maximisation
// (the shell's own title-bar handling); nothing in it changes a window
// otherwise.
inline constexpr std::array<std::string_view, 28> window_default {
    "available_monitors", "current_monitor", "cursor_position", "get_all", "inner_position", "inner_size", "is_always_on_top",
    "is_closable", "is_decorated", "is_enabled", "is_focusable", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_skip_taskbar", "is_visible", "monitor_from_point", "outer_position",
    "outer_size", "primary_monitor", "scale_factor", "theme", "title", "toggle_maximize",
};
inline constexpr std::array<std::string_view, 51> window_all {
    "available_monitors", "center", "close", "create", "current_monitor", "cursor_position", "destroy", "get_all", "hide",
    "inner_position", "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focusable", "is_focused",
    "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_skip_taskbar",
    "is_visible", "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "request_user_attention", "scale_factor", "set_always_on_top", "set_decorations", "set_focus", "set_fullscreen", "set_icon",
    "set_max_size", "set_min_size", "set_position", "set_resizable", "set_size", "set_skip_taskbar", "set_title", "show",
    "start_dragging", "theme", "title", "toggle_maximize", "unmaximize",
};

// The plug-ins. None has a default set: the program calls them only from
// its own native code.
inline constexpr std::array<std::string_view, 4> deep_link_all { "get_current", "is_registered", "register", "unregister" };
inline constexpr std::array<std::string_view, 5> dialog_all { "ask", "confirm", "message", "open", "save" };
inline constexpr std::array<std::string_view, 3> opener_all { "open_path", "open_url", "reveal_item_in_dir" };
inline constexpr std::array<std::string_view, 4> updater_all { "check", "download", "download_and_install", "install" };
inline constexpr std::array<std::string_view, 3> window_state_all { "filename", "restore", "save" };

inline constexpr std::span<std::string_view const> none {};

}

inline constexpr std::array<Module, 14> all_modules {
    Module { "app", "core:app", true, modules::app_all, modules::app_default },
    Module { "event", "core:event", true, modules::event_all, modules::event_all },
    Module { "image", "core:image", true, modules::image_all, modules::image_all },
    Module { "menu", "core:menu", true, modules::menu_all, modules::menu_all },
    Module { "path", "core:path", true, modules::path_all, modules::path_all },
    Module { "resources", "core:resources", true, modules::resources_all, modules::resources_all },
    Module { "tray", "core:tray", true, modules::tray_all, modules::tray_all },
    Module { "webview", "core:webview", true, modules::webview_all, modules::webview_default },
    Module { "window", "core:window", true, modules::window_all, modules::window_default },
    Module { "deep_link", "deep-link", false, modules::deep_link_all, modules::none },
    Module { "dialog", "dialog", false, modules::dialog_all, modules::none },
    Module { "opener", "opener", false, modules::opener_all, modules::none },
    Module { "updater", "updater", false, modules::updater_all, modules::none },
    Module { "window_state", "window-state", false, modules::window_state_all, modules::none },
};

constexpr Module const* find_module(std::string_view name)
{
    for (auto const& module : all_modules) {
        if (module.name == name)
            return &module;
    }
    return nullptr;
}

constexpr bool has_command(Module const& module, std::string_view command)
{
    for (auto name : module.commands) {
        if (name == command)
            return true;
    }
    return false;
}

// Splits "window.title" into "window" and "title" at the first dot; a name
// without a dot has an empty module.
struct CommandName {
    std::string_view module;
    std::string_view command;
};
constexpr CommandName split_command(std::string_view name)
{
    auto dot = name.find('.');
    if (dot == std::string_view::npos)
        return { {}, name };
    return { name.substr(0, dot), name.substr(dot + 1) };
}

}
