#include "shell/plugins/updater.h"

namespace vostrel::shell::plugins {

Result<UpdaterConfig> read_updater_config(nlohmann::json const& settings)
{
    UpdaterConfig config;
    if (settings.is_null())
        return config;
    if (!settings.is_object())
        return Error { ErrorKind::Config, "the updater settings must be an object" };

    auto wrong_type = [](std::string const& key, char const* type) {
        return Error { ErrorKind::Config, "the updater setting `" + key + "` must be " + type };
    };
    for (auto const& [key, value] : settings.items()) {
        if (key == "endpoints") {
            if (!value.is_array())
                return wrong_type(key, "a list of URLs");
            for (auto const& endpoint : value) {
                if (!endpoint.is_string())
                    return wrong_type(key, "a list of URLs");
                auto url = URL::parse(endpoint.get<std::string>());
                if (!url)
                    return Error { ErrorKind::Config, url.error().message };
                config.endpoints.push_back(url.release_value());
            }
        } else if (key == "pubkey" || key == "windows_install_mode") {
            if (!value.is_string())
                return wrong_type(key, "a text");
            (key == "pubkey" ? config.public_key : config.windows_install_mode) = value.get<std::string>();
        } else {
            bool* flag = key == "insecure_transport"    ? &config.insecure_transport
                : key == "accept_invalid_certificates" ? &config.accept_invalid_certificates
                : key == "accept_invalid_hostnames"    ? &config.accept_invalid_hostnames
                : key == "require_signed_version"      ? &config.require_signed_version
                : key == "allow_downgrades"            ? &config.allow_downgrades
                                                       : nullptr;
            if (!flag)
                return Error { ErrorKind::Config, "unknown updater setting `" + key + "`" };
            if (!value.is_boolean())
                return wrong_type(key, "true or false");
            *flag = value.get<bool>();
        }
    }

    if (!config.insecure_transport) {
        for (auto const& endpoint : config.endpoints) {
            if (endpoint.scheme() != "https")
                return Error { ErrorKind::Config, "The configured updater endpoint must use a secure protocol like `https`." };
        }
    }
    return config;
}

Result<void> Updater::initialize(AppHandle const&, nlohmann::json const& settings)
{
    auto config = read_updater_config(settings);
    if (!config)
        return config.release_error();
    m_config = config.release_value();
    return {};
}

}
