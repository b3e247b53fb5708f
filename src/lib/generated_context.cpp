#include "src/lib/generated_context.h"

#include "config/assets.h"
#include "base/version/semver.h"
#include "config/config.h"
#include "config/grant.h"

namespace vostrel {

template<std::size_t N>
static nlohmann::json text_list(std::array<std::string_view, N> const& items)
{
    auto list = nlohmann::json::array();
    for (auto item : items)
        list.push_back(std::string(item));
    return list;
}

// An empty endpoint is none: a test build that was told no update server
// asks none (and the update task says the updater is unavailable).
template<std::size_t N>
static nlohmann::json endpoint_list(std::array<std::string_view, N> const& endpoints)
{
    auto list = nlohmann::json::array();
    for (auto endpoint : endpoints) {
        if (!endpoint.empty())
            list.push_back(std::string(endpoint));
    }
    return list;
}

Result<shell::Context> generated_context()
{
    shell::Context context;

    // 1. The shell configuration. No window and no tray icon are declared,
    // no content-security policy or extra header applies to local pages.
    auto& shell_config = context.config;
    shell_config.identifier = std::string(config::app_id);
    shell_config.display_name = std::string(config::display_name);
    shell_config.page_api_global = config::page_api_global;
    shell_config.freeze_page_prototypes = config::freeze_page_prototypes;
    shell_config.file_protocol = config::file_protocol;
    shell_config.plugins = nlohmann::json::object();
    shell_config.plugins["deep-link"] = { { "schemes", text_list(config::deep_link_schemes) } };
    shell_config.plugins["updater"] = {
        { "endpoints", endpoint_list(config::update_endpoints) },
        { "pubkey", std::string(config::update_public_key) },
        { "windows_install_mode", std::string(config::windows_install_mode) },
        { "require_signed_version", config::update_require_signed_version },
    };

    // 2. The package information.
    auto version = SemVer::parse(config::version);
    if (!version)
        return Error { ErrorKind::Config, "invalid version `" + std::string(config::version) + "`: " + version.error().message };
    context.package = shell::PackageInfo {
        std::string(config::display_name),
        std::string(config::version),
        version->major,
        version->minor,
        version->patch,
        std::string(config::package_authors),
        std::string(config::package_description),
        std::string(config::package_name),
    };

    // 3. The default window icon, the asset table and the page-script
    // permission table.
    auto icon = config::default_window_icon();
    if (icon.size() != config::default_window_icon_width * config::default_window_icon_height * 4)
        return Error { ErrorKind::Config, "the default window icon is not 32 x 32 RGBA" };
    context.default_window_icon = shell::Icon {
        static_cast<std::uint32_t>(config::default_window_icon_width),
        static_cast<std::uint32_t>(config::default_window_icon_height),
        icon,
    };
    context.assets = &config::asset_table();
    context.permissions = &config::page_permissions();
    return context;
}

}
