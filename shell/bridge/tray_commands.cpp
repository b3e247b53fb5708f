// Commands of the module "tray": tray icons, from creating and removing them
// to setting their icon, menu, title, tooltip and visibility. A page's tray
// icon is its document's, and goes with it (shell/bridge/page_menus.h); a
// page reaches no other icon, the program's own included.
//
//   tray.new {id?, tooltip?, title?, icon?, icon_as_template?, menu?,
//             show_menu_on_left_click?, visible?} (+ handler)
//                                   -> {"rid", "id"}; the handler hears
//                                      clicks on the icon itself:
//                                      {"id", "button", "position"}
//   tray.get_by_id {id}             -> the icon's handle, or null
//   tray.remove_by_id {id}          takes the icon off the panel
//   tray.set_icon {rid, icon}, set_menu {rid, menu}, set_tooltip {rid,
//   tooltip}, set_title {rid, title} (null takes it away), set_visible
//   {rid, visible}, set_show_menu_on_left_click {rid,
//   show_menu_on_left_click}, set_icon_as_template {rid, icon_as_template}
//   tray.set_temp_dir_path {rid, path}: accepted; icons go to the panel as
//     pixels, so no file is ever written
//   tray.rect {rid}                 -> null: panels do not say where they
//                                      show an icon
//
// `icon` is the id of an image the page holds, `menu` of one of its menus
// or submenus.

#include "shell/bridge/commands.h"
#include "shell/bridge/page_menus.h"
#include "shell/core/app_core.h"

#include <array>

namespace vostrel::shell::bridge {

namespace {

using Json = nlohmann::json;

constexpr std::size_t max_path_size = 4096;

Result<std::shared_ptr<TrayHandle>> tray_argument(Invocation const& call, Args const& args)
{
    VOSTREL_BRIDGE_TRY(id, args.integer("rid", 0, UINT32_MAX));
    auto resource = call.bridge.resource(call.window, call.document, static_cast<std::uint32_t>(id));
    auto handle = std::dynamic_pointer_cast<TrayHandle>(resource);
    if (!handle)
        return command_error("no tray icon with the id " + std::to_string(id));
    return handle;
}

// The document's handle for the icon `id`, with its resource id.
std::optional<std::pair<std::uint32_t, std::shared_ptr<TrayHandle>>> tray_named(Invocation const& call, std::string const& id)
{
    for (auto& [rid, resource] : call.bridge.resources_of(call.window, call.document)) {
        if (auto handle = std::dynamic_pointer_cast<TrayHandle>(resource); handle && handle->id() == id)
            return std::pair { rid, handle };
    }
    return std::nullopt;
}

// The image of the argument `icon`, as the panel gets it; none for null.
Result<std::optional<TrayImage>> image_of(Invocation const& call, Args const& args)
{
    if (args.value("icon").is_null())
        return std::optional<TrayImage> {};
    VOSTREL_BRIDGE_TRY(image, image_argument(call, args, "icon"));
    if (image->width() > max_tray_image_side || image->height() > max_tray_image_side)
        return command_error("a tray icon's image may be at most " + std::to_string(max_tray_image_side) + " x " + std::to_string(max_tray_image_side)
            + " pixels, not " + std::to_string(image->width()) + " x " + std::to_string(image->height()));
    return std::optional<TrayImage>(TrayImage { image->width(), image->height(), image->rgba() });
}

// The menu of the argument `menu`; none for null.
Result<std::shared_ptr<Menu>> menu_of(Invocation const& call, Args const& args)
{
    if (args.value("menu").is_null())
        return std::shared_ptr<Menu> {};
    VOSTREL_BRIDGE_TRY(id, args.integer("menu", 0, UINT32_MAX));
    auto handle = std::dynamic_pointer_cast<MenuHandle>(call.bridge.resource(call.window, call.document, static_cast<std::uint32_t>(id)));
    if (!handle)
        return command_error("no menu with the id " + std::to_string(id));
    if (!handle->is_menu())
        return command_error("a tray icon takes a menu or a submenu, and " + std::to_string(id) + " is " + std::string(kind_text(handle->kind())));
    return handle->menu();
}

Result<std::string> tray_id_argument(Args const& args)
{
    VOSTREL_BRIDGE_TRY(id, args.text("id", max_tray_id_size));
    if (id.empty())
        return args.invalid("`id` must not be empty");
    return id;
}

std::string_view button_name(TrayIconEvent::Button button)
{
    switch (button) {
    case TrayIconEvent::Button::Left: return "left";
    case TrayIconEvent::Button::Right: return "right";
    case TrayIconEvent::Button::Middle: return "middle";
    }
    return "left";
}

Answer new_tray(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "id", "tooltip", "title", "icon", "icon_as_template", "menu", "show_menu_on_left_click", "visible" }));
    std::size_t held = 0;
    for (auto const& [rid, resource] : call.bridge.resources_of(call.window, call.document))
        held += std::dynamic_pointer_cast<TrayHandle>(resource) != nullptr;
    if (held >= max_tray_icons_per_document)
        return command_error("this page has " + std::to_string(max_tray_icons_per_document) + " tray icons already");

    TrayIconAttributes attributes;
    if (args.has("id")) {
        VOSTREL_BRIDGE_TRY(id, tray_id_argument(args));
        attributes.id = std::move(id);
    } else {
        // A fresh identifier: the first of "tray-1", "tray-2", ... that no
        // icon has.
        for (std::size_t n = 1; attributes.id.empty(); ++n) {
            auto candidate = "tray-" + std::to_string(n);
            if (!call.core.has_tray_icon(candidate))
                attributes.id = std::move(candidate);
        }
    }
    VOSTREL_BRIDGE_TRY(tooltip, args.optional_text("tooltip", max_menu_text_size));
    VOSTREL_BRIDGE_TRY(title, args.optional_text("title", max_menu_text_size));
    VOSTREL_BRIDGE_TRY(icon, image_of(call, args));
    VOSTREL_BRIDGE_TRY(as_template, args.optional_boolean("icon_as_template"));
    VOSTREL_BRIDGE_TRY(menu, menu_of(call, args));
    VOSTREL_BRIDGE_TRY(on_left_click, args.optional_boolean("show_menu_on_left_click"));
    VOSTREL_BRIDGE_TRY(visible, args.optional_boolean("visible"));
    attributes.tooltip = std::move(tooltip);
    attributes.title = std::move(title);
    attributes.icon = std::move(icon);
    attributes.icon_is_template = as_template.value_or(false);
    attributes.menu = std::move(menu);
    attributes.menu_on_left_click = on_left_click.value_or(true);
    attributes.visible = visible.value_or(true);
    if (call.callback) {
        attributes.on_tray_icon_event = [weak = call.bridge.weak_from_this(), window = call.window, document = call.document,
                                            callback = *call.callback](AppHandle const&, TrayIconEvent const& event) {
            auto bridge = weak.lock();
            if (!bridge)
                return;
            Json heard { { "id", event.id }, { "button", button_name(event.button) }, { "position", position_json(event.position) } };
            bridge->send_to_page(window, PageEvent { document, callback, heard.dump(-1, ' ', false, Json::error_handler_t::replace) });
        };
    }
    auto id = attributes.id;
    VOSTREL_TRY_VOID(call.core.create_tray_icon(std::move(attributes)));
    // From here the handle owns the icon: should the page hold no more
    // handles, the icon goes at once with it.
    auto handle = std::make_shared<TrayHandle>(call.core.weak_from_this(), id);
    VOSTREL_BRIDGE_TRY(rid, call.bridge.add_resource(call.window, call.document, std::move(handle)));
    return Json { { "rid", rid }, { "id", id } };
}

Answer get_by_id(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "id" }));
    VOSTREL_BRIDGE_TRY(id, tray_id_argument(args));
    auto found = tray_named(call, id);
    return found ? Json(found->first) : Json(nullptr);
}

Answer remove_by_id(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "id" }));
    VOSTREL_BRIDGE_TRY(id, tray_id_argument(args));
    auto found = tray_named(call, id);
    if (!found)
        return command_error("this page has no tray icon with the identifier `" + id + "`");
    found->second.reset();
    (void)call.bridge.close_resource(call.window, call.document, found->first);
    return Json(nullptr);
}

// Changes the icon of the handle in "rid" with `change`.
template<typename Change>
Answer change(Invocation const& call, Args const& args, Change const& change)
{
    VOSTREL_BRIDGE_TRY(handle, tray_argument(call, args));
    TrayIcon icon(call.core.shared_from_this(), handle->id());
    VOSTREL_TRY_VOID(change(icon));
    return Json(nullptr);
}

Answer set_icon(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "icon" }));
    if (!args.has("icon"))
        return args.invalid("`icon` is missing (null takes it away)");
    VOSTREL_BRIDGE_TRY(image, image_of(call, args));
    return change(call, args, [&](TrayIcon const& icon) { return icon.set_icon(std::move(image)); });
}

Answer set_icon_as_template(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "icon_as_template" }));
    VOSTREL_BRIDGE_TRY(as_template, args.boolean("icon_as_template"));
    return change(call, args, [&](TrayIcon const& icon) { return icon.set_icon_as_template(as_template); });
}

Answer set_menu(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "menu" }));
    if (!args.has("menu"))
        return args.invalid("`menu` is missing (null takes it away)");
    VOSTREL_BRIDGE_TRY(menu, menu_of(call, args));
    return change(call, args, [&](TrayIcon const& icon) { return icon.set_menu(std::move(menu)); });
}

Answer set_show_menu_on_left_click(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "show_menu_on_left_click" }));
    VOSTREL_BRIDGE_TRY(on, args.boolean("show_menu_on_left_click"));
    return change(call, args, [&](TrayIcon const& icon) { return icon.set_menu_on_left_click(on); });
}

Answer set_temp_dir_path(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "path" }));
    VOSTREL_BRIDGE_TRY(handle, tray_argument(call, args));
    if (!args.has("path"))
        return args.invalid("`path` is missing");
    VOSTREL_BRIDGE_TRY(path, args.optional_text("path", max_path_size));
    if (path && !path->starts_with('/'))
        return args.invalid("`path` must be an absolute path");
    return Json(nullptr);
}

Answer set_title(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "title" }));
    if (!args.has("title"))
        return args.invalid("`title` is missing (null takes it away)");
    VOSTREL_BRIDGE_TRY(title, args.optional_text("title", max_menu_text_size));
    return change(call, args, [&](TrayIcon const& icon) { return icon.set_title(std::move(title)); });
}

Answer set_tooltip(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "tooltip" }));
    if (!args.has("tooltip"))
        return args.invalid("`tooltip` is missing (null takes it away)");
    VOSTREL_BRIDGE_TRY(tooltip, args.optional_text("tooltip", max_menu_text_size));
    return change(call, args, [&](TrayIcon const& icon) { return icon.set_tooltip(std::move(tooltip)); });
}

Answer set_visible(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "visible" }));
    VOSTREL_BRIDGE_TRY(visible, args.boolean("visible"));
    return change(call, args, [&](TrayIcon const& icon) { return icon.set_visible(visible); });
}

Answer rect(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid" }));
    VOSTREL_BRIDGE_TRY(handle, tray_argument(call, args));
    return Json(nullptr);
}

constexpr std::array handlers {
    CommandHandler { "get_by_id", answer_now<get_by_id> },
    CommandHandler { "new", answer_now<new_tray> },
    CommandHandler { "rect", answer_now<rect> },
    CommandHandler { "remove_by_id", answer_now<remove_by_id> },
    CommandHandler { "set_icon", answer_now<set_icon> },
    CommandHandler { "set_icon_as_template", answer_now<set_icon_as_template> },
    CommandHandler { "set_menu", answer_now<set_menu> },
    CommandHandler { "set_show_menu_on_left_click", answer_now<set_show_menu_on_left_click> },
    CommandHandler { "set_temp_dir_path", answer_now<set_temp_dir_path> },
    CommandHandler { "set_title", answer_now<set_title> },
    CommandHandler { "set_tooltip", answer_now<set_tooltip> },
    CommandHandler { "set_visible", answer_now<set_visible> },
};

}

std::span<CommandHandler const> tray_handlers()
{
    return handlers;
}

}
