#include "shell/plugins/opener.h"

#include "shell/app.h"
#include "shell/plugins/no_settings.h"

namespace vostrel::shell::plugins {

Result<void> Opener::initialize(AppHandle const&, nlohmann::json const& settings)
{
    return expect_no_settings(plugin_name, settings);
}

Result<void> Opener::open_url(AppHandle const& app, std::string const& url) const
{
    return app.open_with_default_handler(url);
}

Result<void> open_url(AppHandle const& app, std::string const& url)
{
    auto* opener = app.plugin<Opener>();
    if (!opener)
        return Error { ErrorKind::Shell, "the opener is not registered" };
    return opener->open_url(app, url);
}

}
