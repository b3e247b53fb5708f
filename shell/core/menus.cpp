// The application menu, the tray icons and the one list of menu-command
// handlers: the core keeps the models, listens to their changes and hands
// the backend a fresh description after each.

#include "shell/core/app_core.h"

namespace vostrel::shell {

namespace {

Error shell_error(std::string message)
{
    return Error { ErrorKind::Shell, std::move(message) };
}

Error not_on_main_thread()
{
    return shell_error("menus and tray icons can only be changed on the main thread");
}

Result<void> check_image(std::optional<TrayImage> const& image)
{
    if (!image)
        return {};
    if (image->width == 0 || image->height == 0 || image->rgba.size() != std::size_t(image->width) * image->height * 4)
        return shell_error("a tray icon's image must have " + std::to_string(image->width) + " x " + std::to_string(image->height)
            + " RGBA pixels, but has " + std::to_string(image->rgba.size()) + " bytes");
    return {};
}

TrayIconView view_of(TrayIconAttributes const& attributes)
{
    TrayIconView view;
    view.id = attributes.id;
    view.tooltip = attributes.tooltip;
    view.title = attributes.title;
    view.icon = attributes.icon;
    view.icon_is_template = attributes.icon_is_template;
    if (attributes.menu)
        view.menu = view_of(*attributes.menu);
    view.menu_on_left_click = attributes.menu_on_left_click;
    view.visible = attributes.visible;
    return view;
}

}

Result<void> AppCore::install_standard_menu()
{
    auto installed = set_menu(standard_menu(m_context.config.display_name));
    if (!installed)
        return installed.release_error();
    return {};
}

void AppCore::render_menu()
{
    if (!m_backend)
        return;
    std::optional<MenuView> view;
    if (m_menu)
        view = view_of(*m_menu);
    // A change the backend cannot show leaves the menu it shows; nobody
    // could act on a message.
    (void)m_backend->set_application_menu(view);
}

Result<std::shared_ptr<Menu>> AppCore::set_menu(std::shared_ptr<Menu> menu)
{
    if (!is_main_thread())
        return not_on_main_thread();
    if (!m_backend)
        return shell_error("the application has ended");
    std::optional<MenuView> view;
    if (menu)
        view = view_of(*menu);
    VOSTREL_TRY_VOID(m_backend->set_application_menu(view));
    if (m_menu)
        m_menu->unlisten(m_menu_listener);
    auto replaced = std::exchange(m_menu, std::move(menu));
    m_menu_listener = 0;
    if (m_menu) {
        m_menu_listener = m_menu->listen([weak = weak_from_this()] {
            if (auto core = weak.lock())
                core->render_menu();
        });
    }
    return replaced;
}

std::shared_ptr<Menu> AppCore::window_menu(std::string_view label) const
{
    auto found = m_window_menus.find(label);
    return found == m_window_menus.end() ? nullptr : found->second.menu;
}

Result<void> AppCore::check_window_menu_call(std::string const& label) const
{
    if (!is_main_thread())
        return not_on_main_thread();
    if (!m_backend)
        return shell_error("the application has ended");
    if (!m_backend->window(label))
        return shell_error("no window with the label `" + label + "`");
    return {};
}

Result<void> AppCore::set_window_menu(std::string const& label, std::shared_ptr<Menu> menu)
{
    VOSTREL_TRY_VOID(check_window_menu_call(label));
    std::optional<MenuView> view;
    if (menu)
        view = view_of(*menu);
    VOSTREL_TRY_VOID(m_backend->set_window_menu(label, view));
    forget_window_menu(label);
    if (menu) {
        auto listener = menu->listen([weak = weak_from_this(), label] {
            if (auto core = weak.lock())
                core->render_window_menu(label);
        });
        m_window_menus.emplace(label, WindowMenuRecord { std::move(menu), listener });
    }
    return {};
}

void AppCore::render_window_menu(std::string const& label)
{
    auto found = m_window_menus.find(label);
    if (found == m_window_menus.end() || !m_backend)
        return;
    (void)m_backend->set_window_menu(label, view_of(*found->second.menu));
}

void AppCore::forget_window_menu(std::string const& label)
{
    auto found = m_window_menus.find(label);
    if (found == m_window_menus.end())
        return;
    found->second.menu->unlisten(found->second.listener);
    m_window_menus.erase(found);
}

Result<void> AppCore::popup_menu(std::string const& label, Menu const& menu, std::optional<LogicalPosition> position)
{
    VOSTREL_TRY_VOID(check_window_menu_call(label));
    return m_backend->popup_menu(label, view_of(menu), position);
}

void AppCore::add_menu_event_handler(MenuEventHandler handler)
{
    std::lock_guard lock(m_menu_handlers_mutex);
    m_menu_handlers.push_back(std::make_shared<MenuEventHandler>(std::move(handler)));
}

void AppCore::on_menu_event(std::string const& id)
{
    std::vector<std::shared_ptr<MenuEventHandler>> handlers;
    {
        std::lock_guard lock(m_menu_handlers_mutex);
        handlers = m_menu_handlers;
    }
    // A copy of the list: a handler that registers another one does not
    // hear this command through it.
    auto app = handle();
    MenuEvent event { id };
    for (auto const& handler : handlers)
        (*handler)(app, event);
}

void AppCore::on_tray_icon_event(TrayIconEvent const& event)
{
    auto found = m_trays.find(event.id);
    if (found == m_trays.end() || !found->second.attributes.on_tray_icon_event)
        return;
    auto handler = found->second.attributes.on_tray_icon_event;
    handler(handle(), event);
}

void AppCore::on_quit_requested()
{
    request_exit(0);
}

Result<TrayIcon> AppCore::create_tray_icon(TrayIconAttributes attributes)
{
    if (!is_main_thread())
        return not_on_main_thread();
    if (!m_backend)
        return shell_error("the application has ended");
    if (attributes.id.empty())
        return shell_error("a tray icon needs an identifier");
    if (m_trays.contains(attributes.id))
        return shell_error("a tray icon with the identifier `" + attributes.id + "` already exists");
    VOSTREL_TRY_VOID(check_image(attributes.icon));
    VOSTREL_TRY_VOID(m_backend->create_tray_icon(view_of(attributes)));

    if (attributes.on_menu_event)
        add_menu_event_handler(attributes.on_menu_event);
    auto id = attributes.id;
    TrayRecord record { std::move(attributes), 0 };
    if (record.attributes.menu) {
        record.menu_listener = record.attributes.menu->listen([weak = weak_from_this(), id] {
            if (auto core = weak.lock())
                core->render_tray_icon(id);
        });
    }
    m_trays.emplace(id, std::move(record));
    return TrayIcon(shared_from_this(), id);
}

void AppCore::render_tray_icon(std::string const& id)
{
    auto found = m_trays.find(id);
    if (found == m_trays.end() || !m_backend)
        return;
    (void)m_backend->update_tray_icon(view_of(found->second.attributes));
}

Result<void> AppCore::change_tray_icon(std::string const& id, std::function<void(TrayIconAttributes&)> const& change)
{
    if (!is_main_thread())
        return not_on_main_thread();
    auto found = m_trays.find(id);
    if (found == m_trays.end() || !m_backend)
        return shell_error("no tray icon with the identifier `" + id + "`");
    auto& record = found->second;
    auto changed = record.attributes;
    change(changed);
    VOSTREL_TRY_VOID(check_image(changed.icon));
    VOSTREL_TRY_VOID(m_backend->update_tray_icon(view_of(changed)));
    if (changed.menu != record.attributes.menu) {
        if (record.attributes.menu)
            record.attributes.menu->unlisten(record.menu_listener);
        record.menu_listener = 0;
        if (changed.menu) {
            record.menu_listener = changed.menu->listen([weak = weak_from_this(), id] {
                if (auto core = weak.lock())
                    core->render_tray_icon(id);
            });
        }
    }
    record.attributes = std::move(changed);
    return {};
}

bool AppCore::remove_tray_icon(std::string_view id)
{
    if (!is_main_thread())
        return false;
    auto found = m_trays.find(id);
    if (found == m_trays.end())
        return false;
    if (found->second.attributes.menu)
        found->second.attributes.menu->unlisten(found->second.menu_listener);
    if (m_backend)
        m_backend->remove_tray_icon(found->first);
    m_trays.erase(found);
    return true;
}

void AppCore::tear_down_menus()
{
    if (m_menu)
        m_menu->unlisten(m_menu_listener);
    m_menu.reset();
    for (auto& [id, record] : m_trays) {
        if (record.attributes.menu)
            record.attributes.menu->unlisten(record.menu_listener);
    }
    m_trays.clear();
    for (auto& [label, record] : m_window_menus)
        record.menu->unlisten(record.listener);
    m_window_menus.clear();
    std::lock_guard lock(m_menu_handlers_mutex);
    m_menu_handlers.clear();
}

}

// The application handle's menu and tray requests.
namespace vostrel::shell {

std::shared_ptr<Menu> AppHandle::standard_menu() const
{
    return shell::standard_menu(m_core->context().config.display_name);
}

std::shared_ptr<Menu> AppHandle::menu() const
{
    return m_core->is_main_thread() ? m_core->menu() : nullptr;
}

Result<std::shared_ptr<Menu>> AppHandle::set_menu(std::shared_ptr<Menu> menu) const
{
    return m_core->set_menu(std::move(menu));
}

void AppHandle::on_menu_event(MenuEventHandler handler) const
{
    m_core->add_menu_event_handler(std::move(handler));
}

Result<TrayIcon> AppHandle::create_tray_icon(TrayIconAttributes attributes) const
{
    return m_core->create_tray_icon(std::move(attributes));
}

std::optional<TrayIcon> AppHandle::tray_by_id(std::string_view id) const
{
    if (!m_core->is_main_thread() || !m_core->has_tray_icon(id))
        return std::nullopt;
    return TrayIcon(m_core, std::string(id));
}

bool AppHandle::remove_tray_by_id(std::string_view id) const
{
    return m_core->remove_tray_icon(id);
}

}
