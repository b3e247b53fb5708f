#include "shell/plugins/deep_link.h"

#include "shell/app.h"

namespace vostrel::shell::plugins {

static bool is_scheme(std::string const& text)
{
    auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !is_alpha(text[0]))
        return false;
    for (char c : text) {
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

Result<void> DeepLink::initialize(AppHandle const&, nlohmann::json const& settings)
{
    if (settings.is_null())
        return {};
    auto shape_error = Error { ErrorKind::Config, "the deep-link settings must be an object with a list of schemes in `schemes`" };
    if (!settings.is_object())
        return shape_error;
    for (auto const& [key, value] : settings.items()) {
        if (key != "schemes")
            return Error { ErrorKind::Config, "unknown deep-link setting `" + key + "`" };
        if (!value.is_array())
            return shape_error;
        for (auto const& scheme : value) {
            if (!scheme.is_string() || !is_scheme(scheme.get<std::string>()))
                return Error { ErrorKind::Config, "invalid deep-link scheme " + scheme.dump() };
            m_schemes.push_back(scheme.get<std::string>());
        }
    }
    return {};
}

void DeepLink::on_open_urls(AppHandle const& app, std::vector<std::string> const& urls)
{
    app.emit(new_url_event, nlohmann::json(urls));
    std::lock_guard lock(m_mutex);
    m_current = urls;
}

Result<std::optional<std::vector<URL>>> DeepLink::current() const
{
    std::optional<std::vector<std::string>> texts;
    {
        std::lock_guard lock(m_mutex);
        texts = m_current;
    }
    if (!texts)
        return std::optional<std::vector<URL>> {};
    std::vector<URL> links;
    for (auto const& text : *texts) {
        auto parsed = URL::parse(text);
        if (!parsed)
            return parsed.release_error();
        links.push_back(parsed.release_value());
    }
    return std::optional<std::vector<URL>> { std::move(links) };
}

Result<std::optional<std::vector<URL>>> current_links(AppHandle const& app)
{
    auto* receiver = app.plugin<DeepLink>();
    if (!receiver)
        return Error { ErrorKind::Shell, "the deep-link receiver is not registered" };
    return receiver->current();
}

}
