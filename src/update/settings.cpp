#include "src/update/settings.h"

#include "config/config.h"

#include <system_error>

namespace vostrel::update {

std::string_view build_arch()
{
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
#    error "unknown processor architecture: add its name here"
#endif
}

http::ClientSettings http_client_settings(TransferSettings const& transfer)
{
    http::ClientSettings settings;
    settings.user_agent = std::string(user_agent);
    settings.headers = transfer.headers;
    settings.timeout = transfer.timeout;
    settings.stall_timeout = transfer.stall_timeout;
    settings.no_proxy = transfer.no_proxy;
    settings.proxy = transfer.proxy;
    settings.accept_invalid_certificates = transfer.accept_invalid_certificates;
    settings.accept_invalid_hostnames = transfer.accept_invalid_hostnames;
    settings.adjust = transfer.adjust_client;
    return settings;
}

Result<UpdaterSettings> updater_settings_from_config()
{
    UpdaterSettings settings;
    for (auto endpoint : config::update_endpoints) {
        auto url = URL::parse(endpoint);
        if (!url.ok())
            return Error { ErrorKind::Config, url.error().message };
        settings.endpoints.push_back(url.release_value());
    }
    settings.public_key = std::string(config::update_public_key);
    settings.windows_install_mode = std::string(config::windows_install_mode);
    settings.require_signed_version = config::update_require_signed_version;
    return settings;
}

Result<std::filesystem::path> install_location_for(std::filesystem::path const& executable)
{
    Error const no_location { ErrorKind::Config, "Failed to determine updater package extract path." };
    // A path has a parent when it has a component to take away; the parent
    // of a single relative name would be the empty path, which names no
    // directory.
    auto parent_of = [](std::filesystem::path const& path) -> std::optional<std::filesystem::path> {
        if (!path.has_relative_path())
            return std::nullopt;
        auto parent = path.parent_path();
        if (parent.empty())
            return std::nullopt;
        return parent;
    };
    auto directory = parent_of(executable);
    if (!directory)
        return no_location;
    if (directory->string().find("Contents/MacOS") == std::string::npos)
        return *directory;
    auto contents = parent_of(*directory);
    if (!contents)
        return no_location;
    auto bundle = parent_of(*contents);
    if (!bundle)
        return no_location;
    return *bundle;
}

Result<std::filesystem::path> running_executable_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return Error { ErrorKind::Config, error.message() };
    return path;
}

}
