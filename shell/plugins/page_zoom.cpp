#include "shell/plugins/page_zoom.h"

#include "shell/app.h"
#include "shell/plugins/no_settings.h"
#include "shell/plugins/window_state_file.h"
#include "shell/window.h"
#include "shell/zoom.h"

#include <cmath>
#include <fstream>
#include <iterator>

namespace vostrel::shell::plugins {

namespace {

// A real file holds some twenty bytes.
constexpr std::size_t max_file_size = 64 * 1024;

std::optional<double> read_file(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (text.size() > max_file_size)
            return std::nullopt;
    }
    return parse_page_zoom(text);
}

}

std::optional<double> parse_page_zoom(std::string_view text)
{
    if (text.size() > max_file_size)
        return std::nullopt;
    // No exceptions; nlohmann's reader rejects invalid UTF-8 by itself.
    auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    auto found = json.find("zoom_level");
    if (found == json.end() || !found->is_number())
        return std::nullopt;
    double level = found->get<double>();
    if (!std::isfinite(level) || level < min_zoom_level || level > max_zoom_level)
        return std::nullopt;
    return level;
}

std::string serialize_page_zoom(double level)
{
    nlohmann::ordered_json json;
    json["zoom_level"] = level;
    return json.dump();
}

Result<void> PageZoom::initialize(AppHandle const& app, nlohmann::json const& settings)
{
    VOSTREL_TRY_VOID(expect_no_settings(plugin_name, settings));
    m_path = window_state_path(app.context().config.identifier, page_zoom_file_name);
    if (m_path) {
        if (auto level = read_file(*m_path))
            m_saved = m_level = *level;
    }
    return {};
}

void PageZoom::on_window_created(AppHandle const&, Window const& window)
{
    m_labels.insert(window.label());
    if (m_level != 1.0)
        (void)window.set_zoom_level(m_level);
}

void PageZoom::read_back(Window const& window)
{
    if (auto level = window.zoom_level())
        m_level = clamp_zoom_level(*level);
}

void PageZoom::on_window_event(AppHandle const&, Window const& window, WindowEvent const& event)
{
    if (std::holds_alternative<WindowCloseRequested>(event)) {
        read_back(window);
        save();
    } else if (std::holds_alternative<WindowDestroyed>(event)) {
        m_labels.erase(window.label());
    }
}

void PageZoom::on_exit(AppHandle const& app)
{
    for (auto const& label : m_labels) {
        if (auto window = app.get_window(label))
            read_back(*window);
    }
    save();
}

void PageZoom::save()
{
    // Levels a step apart differ by far more than this.
    if (!m_path || std::abs(m_level - m_saved) < 1e-6)
        return;
    if (write_window_state_file(*m_path, serialize_page_zoom(m_level)))
        m_saved = m_level;
}

}
