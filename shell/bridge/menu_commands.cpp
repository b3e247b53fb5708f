// Commands of the module "menu": menus and their items, from creating them
// to changing their text, state, accelerators and icons, and installing a
// menu as the application's or a window's (shell/bridge/page_menus.h says
// whose they are and how long they live).
//
// A page names its menus and items by the ids of their handles ("rid"):
//
//   menu.new {kind, ...} (+ handler)  -> {"rid", "id"}
//     kind "menu":        id?, items?
//     kind "submenu":     id?, text, enabled?, items?
//     kind "item":        id?, text, enabled?, accelerator?, icon?, and a
//                         handler function for its commands
//     kind "check":       the same, and checked?
//     kind "predefined":  action ("copy", "quit", ...: the standard menu's
//                         native items), id?, text?, accelerator?
//   menu.create_default {}            -> {"rid", "id"}: the standard menu
//   menu.append / prepend {rid, items}, menu.insert {rid, items, position}
//     items: ids of items and submenus, or "separator"
//   menu.remove {rid, item}, menu.remove_at {rid, position} -> the entry
//   menu.items {rid} -> [entry], menu.get {rid, id} -> entry or null
//     an entry: {"kind", "id", "rid"} or {"kind": "separator"}
//   menu.popup {rid, window?, position? {x, y}}
//   menu.set_as_app_menu {rid}, menu.set_as_window_menu {rid, window?}
//   menu.set_as_help_menu / set_as_windows_menu {rid}: accepted; this
//     desktop has no system help or window-list menu, so nothing changes
//   menu.text / set_text {rid, text}, is_enabled / set_enabled {rid,
//   enabled}, set_accelerator {rid, accelerator or null}, is_checked /
//   set_checked {rid, checked}, set_icon {rid, icon: an image's id or null}
//
// Arguments are checked strictly: members of other names, wrong types and
// texts past their limits are refused with the reason.

#include "shell/bridge/commands.h"
#include "shell/bridge/page_menus.h"
#include "shell/core/app_core.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vostrel::shell::bridge {

namespace {

using Json = nlohmann::json;

DocumentKey key_of(Invocation const& call)
{
    return { call.window, call.document };
}

// The page's handle `id`, of one of `kinds` (`wanted` names them).
Result<std::shared_ptr<MenuHandle>> handle_by_id(Invocation const& call, std::int64_t id, std::initializer_list<MenuKind> kinds, std::string_view wanted)
{
    auto handle = std::dynamic_pointer_cast<MenuHandle>(call.bridge.resource(call.window, call.document, static_cast<std::uint32_t>(id)));
    if (!handle)
        return command_error("no menu or menu item with the id " + std::to_string(id));
    if (std::find(kinds.begin(), kinds.end(), handle->kind()) == kinds.end())
        return command_error("`" + call.command + "` takes " + std::string(wanted) + ", and " + std::to_string(id) + " is "
            + std::string(kind_text(handle->kind())));
    return handle;
}

// The handle in the argument `name`.
Result<std::shared_ptr<MenuHandle>> handle_argument(Invocation const& call, Args const& args, std::string_view name,
    std::initializer_list<MenuKind> kinds, std::string_view wanted)
{
    VOSTREL_BRIDGE_TRY(id, args.integer(name, 0, UINT32_MAX));
    return handle_by_id(call, id, kinds, wanted);
}

constexpr std::initializer_list<MenuKind> menus { MenuKind::Menu, MenuKind::Submenu };
constexpr std::initializer_list<MenuKind> labelled { MenuKind::Submenu, MenuKind::Item, MenuKind::Check, MenuKind::Predefined };
constexpr std::initializer_list<MenuKind> any_item { MenuKind::Item, MenuKind::Check, MenuKind::Predefined };
constexpr std::initializer_list<MenuKind> placeable { MenuKind::Submenu, MenuKind::Item, MenuKind::Check, MenuKind::Predefined };

// An entry as the page reads it, with a handle: the one the page has for
// it, or a new one.
Answer describe(Invocation const& call, MenuEntry const& entry)
{
    if (std::holds_alternative<MenuSeparator>(entry))
        return Json { { "kind", "separator" } };
    std::shared_ptr<MenuNode> node;
    if (auto const* item = std::get_if<std::shared_ptr<MenuItem>>(&entry))
        node = *item;
    else
        node = std::get<std::shared_ptr<Menu>>(entry);
    auto key = key_of(call);
    auto* record = call.bridge.menus().node(key, node.get());
    if (!record)
        return command_error("the menu holds an entry this page did not make");
    auto held = std::dynamic_pointer_cast<MenuHandle>(call.bridge.resource(call.window, call.document, record->rid));
    if (!held || held->node() != node.get()) {
        VOSTREL_BRIDGE_TRY(rid, call.bridge.add_resource(call.window, call.document, std::make_shared<MenuHandle>(record->kind, node)));
        record->rid = rid;
    }
    return Json { { "kind", kind_name(record->kind) }, { "id", record->id }, { "rid", record->rid } };
}

// The entries of the argument `items`: the page's items and submenus, and
// separators.
Result<std::vector<MenuEntry>> entries_argument(Invocation const& call, Args const& args)
{
    auto const& items = args.value("items");
    if (items.is_null())
        return args.invalid("`items` is missing");
    if (!items.is_array())
        return args.invalid("`items` must be an array of ids of items and submenus, or \"separator\"");
    if (items.size() > max_menu_tree_entries)
        return args.invalid("`items` may hold at most " + std::to_string(max_menu_tree_entries) + " entries");
    std::vector<MenuEntry> entries;
    entries.reserve(items.size());
    for (auto const& item : items) {
        if (item.is_string() && item.get<std::string>() == "separator") {
            entries.emplace_back(MenuSeparator {});
            continue;
        }
        std::optional<std::int64_t> id;
        if (item.is_number_unsigned() && item.get<std::uint64_t>() <= UINT32_MAX)
            id = static_cast<std::int64_t>(item.get<std::uint64_t>());
        else if (item.is_number_integer() && item.get<std::int64_t>() >= 0 && item.get<std::int64_t>() <= UINT32_MAX)
            id = item.get<std::int64_t>();
        else if (item.is_number_float() && item.get<double>() >= 0 && item.get<double>() <= UINT32_MAX
            && item.get<double>() == std::floor(item.get<double>()))
            id = static_cast<std::int64_t>(item.get<double>());
        if (!id)
            return args.invalid("`items` must hold ids of items and submenus, or \"separator\"");
        VOSTREL_BRIDGE_TRY(handle, handle_by_id(call, *id, placeable, "items and submenus in `items`"));
        entries.push_back(handle->entry());
    }
    return entries;
}

Result<void> place(Invocation const& call, Menu& into, std::vector<MenuEntry> const& entries, std::size_t position)
{
    if (position > into.size())
        return command_error("position " + std::to_string(position) + " is past the end of a menu of " + std::to_string(into.size()) + " entries");
    VOSTREL_TRY_VOID(call.bridge.menus().check_placement(key_of(call), into, entries));
    // All at once: a menu that is shown is shown anew once, not once an
    // entry.
    return into.insert_all(entries, position);
}

Result<std::optional<Accelerator>> accelerator_argument(Args const& args)
{
    VOSTREL_BRIDGE_TRY(text, args.optional_text("accelerator", max_accelerator_size));
    if (!text)
        return std::optional<Accelerator> {};
    auto accelerator = Accelerator::parse(*text);
    if (!accelerator)
        return args.invalid(accelerator.error().message);
    return std::optional<Accelerator>(accelerator.release_value());
}

// An item's icon from an image the page holds, or none for null.
Result<std::optional<MenuIcon>> icon_argument(Invocation const& call, Args const& args)
{
    if (args.value("icon").is_null())
        return std::optional<MenuIcon> {};
    VOSTREL_BRIDGE_TRY(image, image_argument(call, args, "icon"));
    if (image->width() > max_menu_icon_side || image->height() > max_menu_icon_side)
        return command_error("an item's icon may be at most " + std::to_string(max_menu_icon_side) + " x " + std::to_string(max_menu_icon_side)
            + " pixels, not " + std::to_string(image->width()) + " x " + std::to_string(image->height()));
    VOSTREL_BRIDGE_TRY(icon, MenuIcon::create(image->width(), image->height(), image->rgba()));
    return std::optional<MenuIcon>(std::move(icon));
}

// The window named by the argument "window", or the calling one.
Result<std::string> window_of(Invocation const& call, Args const& args)
{
    VOSTREL_BRIDGE_TRY(label, args.optional_text("window", max_menu_id_size));
    std::string target = label.value_or(call.window);
    if (!call.core.find_window(target))
        return command_error("no window with the label `" + target + "`");
    return target;
}

Answer new_menu(Invocation const& call)
{
    Args args(call);
    VOSTREL_BRIDGE_TRY(kind_text_given, args.string("kind"));
    MenuKind kind;
    if (kind_text_given == "menu")
        kind = MenuKind::Menu;
    else if (kind_text_given == "submenu")
        kind = MenuKind::Submenu;
    else if (kind_text_given == "item")
        kind = MenuKind::Item;
    else if (kind_text_given == "check")
        kind = MenuKind::Check;
    else if (kind_text_given == "predefined")
        kind = MenuKind::Predefined;
    else
        return args.invalid("`kind` must be \"menu\", \"submenu\", \"item\", \"check\" or \"predefined\"");

    switch (kind) {
    case MenuKind::Menu:
        VOSTREL_TRY_VOID(args.only({ "kind", "id", "items" }));
        break;
    case MenuKind::Submenu:
        VOSTREL_TRY_VOID(args.only({ "kind", "id", "text", "enabled", "items" }));
        break;
    case MenuKind::Item:
        VOSTREL_TRY_VOID(args.only({ "kind", "id", "text", "enabled", "accelerator", "icon" }));
        break;
    case MenuKind::Check:
        VOSTREL_TRY_VOID(args.only({ "kind", "id", "text", "enabled", "accelerator", "icon", "checked" }));
        break;
    case MenuKind::Predefined:
        VOSTREL_TRY_VOID(args.only({ "kind", "id", "action", "text", "accelerator" }));
        break;
    }
    bool takes_handler = kind == MenuKind::Item || kind == MenuKind::Check;
    if (call.callback && !takes_handler)
        return args.invalid("only items and check items take a `handler`");

    VOSTREL_BRIDGE_TRY(page_id, args.optional_text("id", max_menu_id_size));
    if (page_id && page_id->empty())
        return args.invalid("`id` must not be empty");
    auto& pages = call.bridge.menus();
    auto key = key_of(call);
    VOSTREL_TRY_VOID(pages.check_room(key, 1));

    std::shared_ptr<MenuNode> node;
    std::string default_id;
    if (kind == MenuKind::Menu || kind == MenuKind::Submenu) {
        std::string title;
        bool enabled = true;
        if (kind == MenuKind::Submenu) {
            VOSTREL_BRIDGE_TRY(text, args.text("text", max_menu_text_size));
            VOSTREL_BRIDGE_TRY(on, args.optional_boolean("enabled"));
            title = std::move(text);
            enabled = on.value_or(true);
        }
        auto menu = Menu::create(pages.new_node_id(), std::move(title), enabled);
        if (!args.value("items").is_null()) {
            VOSTREL_BRIDGE_TRY(entries, entries_argument(call, args));
            VOSTREL_TRY_VOID(place(call, *menu, entries, 0));
        }
        default_id = menu->id();
        node = std::move(menu);
    } else if (kind == MenuKind::Predefined) {
        VOSTREL_BRIDGE_TRY(action_name, args.string("action"));
        auto action = native_action_named(action_name);
        if (!action)
            return args.invalid("`action` must be one of \"about\", \"quit\", \"close_window\", \"undo\", \"redo\", \"cut\", \"copy\", "
                                "\"paste\", \"select_all\", \"full_screen\", \"minimize\", \"maximize\"");
        VOSTREL_BRIDGE_TRY(text, args.optional_text("text", max_menu_text_size));
        auto standard = MenuItem::standard(*action);
        std::optional<Accelerator> accelerator = standard->accelerator();
        if (args.has("accelerator")) {
            VOSTREL_BRIDGE_TRY(given, accelerator_argument(args));
            accelerator = std::move(given);
        }
        auto item = MenuItem::native(*action, text.value_or(standard->label()), std::move(accelerator));
        default_id = item->id();
        node = std::move(item);
    } else {
        VOSTREL_BRIDGE_TRY(text, args.text("text", max_menu_text_size));
        VOSTREL_BRIDGE_TRY(enabled, args.optional_boolean("enabled"));
        VOSTREL_BRIDGE_TRY(accelerator, accelerator_argument(args));
        VOSTREL_BRIDGE_TRY(icon, icon_argument(call, args));
        std::shared_ptr<MenuItem> item;
        if (kind == MenuKind::Check) {
            VOSTREL_BRIDGE_TRY(checked, args.optional_boolean("checked"));
            item = MenuItem::check(pages.new_node_id(), std::move(text), checked.value_or(false), enabled.value_or(true), std::move(accelerator));
        } else {
            item = MenuItem::create(pages.new_node_id(), std::move(text), enabled.value_or(true), std::move(accelerator));
        }
        if (icon)
            item->set_icon(std::move(icon));
        default_id = item->id();
        node = std::move(item);
    }

    VOSTREL_BRIDGE_TRY(rid, call.bridge.add_resource(call.window, call.document, std::make_shared<MenuHandle>(kind, node)));
    std::string id = page_id.value_or(default_id);
    pages.adopt(key, PageMenus::Node { kind, id, node, takes_handler ? call.callback : std::nullopt, rid });
    if (takes_handler)
        call.bridge.follow_menu_events();
    return Json { { "rid", rid }, { "id", id } };
}

Answer create_default(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({}));
    auto menu = standard_menu(call.core.context().config.display_name);
    // Every menu and item of it is the page's, known by its own identifier
    // ("shell.edit", "shell.copy").
    struct Found {
        MenuKind kind;
        std::shared_ptr<MenuNode> node;
        std::string id;
    };
    std::vector<Found> nodes { { MenuKind::Menu, menu, menu->id() } };
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].kind != MenuKind::Menu && nodes[i].kind != MenuKind::Submenu)
            continue;
        auto current = std::static_pointer_cast<Menu>(nodes[i].node);
        for (auto const& entry : current->entries()) {
            if (auto const* item = std::get_if<std::shared_ptr<MenuItem>>(&entry))
                nodes.push_back({ MenuKind::Predefined, *item, (*item)->id() });
            else if (auto const* submenu = std::get_if<std::shared_ptr<Menu>>(&entry))
                nodes.push_back({ MenuKind::Submenu, *submenu, (*submenu)->id() });
        }
    }
    auto& pages = call.bridge.menus();
    auto key = key_of(call);
    VOSTREL_TRY_VOID(pages.check_room(key, nodes.size()));
    VOSTREL_TRY_VOID(pages.check_placement(key, *menu, {}));
    VOSTREL_BRIDGE_TRY(rid, call.bridge.add_resource(call.window, call.document, std::make_shared<MenuHandle>(MenuKind::Menu, menu)));
    for (std::size_t i = 0; i < nodes.size(); ++i)
        pages.adopt(key, PageMenus::Node { nodes[i].kind, nodes[i].id, nodes[i].node, std::nullopt, i == 0 ? rid : 0 });
    return Json { { "rid", rid }, { "id", menu->id() } };
}

Answer append(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "items" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", menus, "a menu or a submenu"));
    VOSTREL_BRIDGE_TRY(entries, entries_argument(call, args));
    auto menu = handle->menu();
    VOSTREL_TRY_VOID(place(call, *menu, entries, menu->size()));
    return Json(nullptr);
}

Answer prepend(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "items" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", menus, "a menu or a submenu"));
    VOSTREL_BRIDGE_TRY(entries, entries_argument(call, args));
    VOSTREL_TRY_VOID(place(call, *handle->menu(), entries, 0));
    return Json(nullptr);
}

Answer insert(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "items", "position" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", menus, "a menu or a submenu"));
    VOSTREL_BRIDGE_TRY(entries, entries_argument(call, args));
    VOSTREL_BRIDGE_TRY(position, args.integer("position", 0, UINT32_MAX));
    VOSTREL_TRY_VOID(place(call, *handle->menu(), entries, static_cast<std::size_t>(position)));
    return Json(nullptr);
}

Answer remove(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "item" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", menus, "a menu or a submenu"));
    VOSTREL_BRIDGE_TRY(item, handle_argument(call, args, "item", placeable, "an item or a submenu as `item`"));
    if (!handle->menu()->remove(item->entry()))
        return command_error("the menu " + args.value("rid").dump() + " does not hold " + args.value("item").dump());
    return Json(nullptr);
}

Answer remove_at(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "position" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", menus, "a menu or a submenu"));
    VOSTREL_BRIDGE_TRY(position, args.integer("position", 0, UINT32_MAX));
    auto menu = handle->menu();
    if (static_cast<std::size_t>(position) >= menu->size())
        return command_error("no entry at position " + std::to_string(position) + " of a menu of " + std::to_string(menu->size()) + " entries");
    // Described first: the page gets a handle for what it takes out.
    auto entry = menu->entries()[static_cast<std::size_t>(position)];
    VOSTREL_BRIDGE_TRY(described, describe(call, entry));
    (void)menu->remove_at(static_cast<std::size_t>(position));
    return described;
}

Answer items(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", menus, "a menu or a submenu"));
    auto menu = handle->menu();
    Json entries = Json::array();
    // A copy: handing out handles changes nothing in the menu, but the list
    // is the page's answer as the menu was asked.
    auto listed = menu->entries();
    for (auto const& entry : listed) {
        VOSTREL_BRIDGE_TRY(described, describe(call, entry));
        entries.push_back(std::move(described));
    }
    return entries;
}

Answer get(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "id" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", menus, "a menu or a submenu"));
    VOSTREL_BRIDGE_TRY(wanted, args.text("id", max_menu_id_size));
    auto key = key_of(call);
    // Depth first, in menu order, without recursion.
    std::vector<std::pair<std::shared_ptr<Menu>, std::size_t>> stack { { handle->menu(), 0 } };
    while (!stack.empty()) {
        auto& [menu, next] = stack.back();
        if (next == menu->size()) {
            stack.pop_back();
            continue;
        }
        auto entry = menu->entries()[next++];
        if (std::holds_alternative<MenuSeparator>(entry))
            continue;
        std::shared_ptr<MenuNode> node;
        if (auto const* item = std::get_if<std::shared_ptr<MenuItem>>(&entry))
            node = *item;
        else
            node = std::get<std::shared_ptr<Menu>>(entry);
        if (auto* record = call.bridge.menus().node(key, node.get()); record && record->id == wanted)
            return describe(call, entry);
        if (auto const* submenu = std::get_if<std::shared_ptr<Menu>>(&entry))
            stack.emplace_back(*submenu, 0);
    }
    return Json(nullptr);
}

Answer popup(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "window", "position" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", menus, "a menu or a submenu"));
    VOSTREL_BRIDGE_TRY(window, window_of(call, args));
    std::optional<LogicalPosition> position;
    auto const& given = args.value("position");
    if (!given.is_null()) {
        auto invalid = [&] { return args.invalid("`position` must be an object with the numbers `x` and `y`, from -1000000 to 1000000"); };
        if (!given.is_object() || given.size() != 2 || !given.contains("x") || !given.contains("y") || !given["x"].is_number()
            || !given["y"].is_number())
            return invalid();
        double x = given["x"].get<double>();
        double y = given["y"].get<double>();
        if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e6 || std::abs(y) > 1e6)
            return invalid();
        position = LogicalPosition { x, y };
    }
    VOSTREL_TRY_VOID(call.core.popup_menu(window, *handle->menu(), position));
    return Json(nullptr);
}

Answer set_as_app_menu(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", { MenuKind::Menu }, "a menu"));
    VOSTREL_TRY_VOID(call.bridge.menus().install_app_menu(key_of(call), handle->menu()));
    return Json(nullptr);
}

Answer set_as_window_menu(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "window" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", { MenuKind::Menu }, "a menu"));
    VOSTREL_BRIDGE_TRY(window, window_of(call, args));
    VOSTREL_TRY_VOID(call.bridge.menus().install_window_menu(key_of(call), window, handle->menu()));
    return Json(nullptr);
}

// A system's help menu and window-list menu (with their search field and
// list of windows) have no counterpart on this desktop: the submenu stays
// as it is, where the page placed it.
Answer set_as_help_menu(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", { MenuKind::Submenu }, "a submenu"));
    return Json(nullptr);
}

Answer set_as_windows_menu(Invocation const& call)
{
    return set_as_help_menu(call);
}

Answer text(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", labelled, "an item or a submenu"));
    if (auto menu = handle->menu())
        return Json(menu->title());
    return Json(handle->item()->label());
}

Answer set_text(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "text" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", labelled, "an item or a submenu"));
    VOSTREL_BRIDGE_TRY(text, args.text("text", max_menu_text_size));
    if (auto menu = handle->menu())
        menu->set_title(std::move(text));
    else
        handle->item()->set_label(std::move(text));
    return Json(nullptr);
}

Answer is_enabled(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", labelled, "an item or a submenu"));
    if (auto menu = handle->menu())
        return Json(menu->enabled());
    return Json(handle->item()->enabled());
}

Answer set_enabled(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "enabled" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", labelled, "an item or a submenu"));
    VOSTREL_BRIDGE_TRY(enabled, args.boolean("enabled"));
    if (auto menu = handle->menu())
        menu->set_enabled(enabled);
    else
        handle->item()->set_enabled(enabled);
    return Json(nullptr);
}

Answer set_accelerator(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "accelerator" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", any_item, "an item"));
    if (!args.has("accelerator"))
        return args.invalid("`accelerator` is missing (null takes it away)");
    VOSTREL_BRIDGE_TRY(accelerator, accelerator_argument(args));
    handle->item()->set_accelerator(std::move(accelerator));
    return Json(nullptr);
}

Answer is_checked(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", { MenuKind::Check }, "a check item"));
    return Json(handle->item()->checked());
}

Answer set_checked(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "checked" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", { MenuKind::Check }, "a check item"));
    VOSTREL_BRIDGE_TRY(checked, args.boolean("checked"));
    handle->item()->set_checked(checked);
    return Json(nullptr);
}

Answer set_icon(Invocation const& call)
{
    Args args(call);
    VOSTREL_TRY_VOID(args.only({ "rid", "icon" }));
    VOSTREL_BRIDGE_TRY(handle, handle_argument(call, args, "rid", { MenuKind::Item, MenuKind::Check }, "an item or a check item"));
    if (!args.has("icon"))
        return args.invalid("`icon` is missing (null takes it away)");
    VOSTREL_BRIDGE_TRY(icon, icon_argument(call, args));
    handle->item()->set_icon(std::move(icon));
    return Json(nullptr);
}

constexpr std::array handlers {
    CommandHandler { "append", answer_now<append> },
    CommandHandler { "create_default", answer_now<create_default> },
    CommandHandler { "get", answer_now<get> },
    CommandHandler { "insert", answer_now<insert> },
    CommandHandler { "is_checked", answer_now<is_checked> },
    CommandHandler { "is_enabled", answer_now<is_enabled> },
    CommandHandler { "items", answer_now<items> },
    CommandHandler { "new", answer_now<new_menu> },
    CommandHandler { "popup", answer_now<popup> },
    CommandHandler { "prepend", answer_now<prepend> },
    CommandHandler { "remove", answer_now<remove> },
    CommandHandler { "remove_at", answer_now<remove_at> },
    CommandHandler { "set_accelerator", answer_now<set_accelerator> },
    CommandHandler { "set_as_app_menu", answer_now<set_as_app_menu> },
    CommandHandler { "set_as_help_menu", answer_now<set_as_help_menu> },
    CommandHandler { "set_as_window_menu", answer_now<set_as_window_menu> },
    CommandHandler { "set_as_windows_menu", answer_now<set_as_windows_menu> },
    CommandHandler { "set_checked", answer_now<set_checked> },
    CommandHandler { "set_enabled", answer_now<set_enabled> },
    CommandHandler { "set_icon", answer_now<set_icon> },
    CommandHandler { "set_text", answer_now<set_text> },
    CommandHandler { "text", answer_now<text> },
};

}

std::span<CommandHandler const> menu_handlers()
{
    return handlers;
}

}
