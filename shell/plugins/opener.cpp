#include "shell/plugins/opener.h"

#include "shell/app.h"
#include "shell/plugins/no_settings.h"

namespace vostrel::shell::plugins {

Result<void> Opener::initialize(AppHandle const&, nlohmann::json const& settings)
{
    return expect_no_settings(plugin_name, settings);
}

namespace {

// The URL's scheme is "file", read as a URL parser reads it: leading C0
// controls and spaces skipped, tabs and newlines dropped, letters in any
// case.
bool is_file_url(std::string_view url)
{
    std::size_t at = 0;
    while (at < url.size() && static_cast<unsigned char>(url[at]) <= 0x20)
        ++at;
    std::string scheme;
    for (; at < url.size() && url[at] != ':'; ++at) {
        char c = url[at];
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (scheme.size() > 4)
            return false;
    }
    return at < url.size() && scheme == "file";
}

}

Result<void> Opener::open_url(AppHandle const& app, std::string const& url) const
{
    if (is_file_url(url))
        return Error { ErrorKind::Shell, std::string(file_urls_stay) };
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
