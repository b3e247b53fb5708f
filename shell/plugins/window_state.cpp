#include "shell/plugins/window_state.h"

#include "shell/plugins/no_settings.h"

namespace vostrel::shell::plugins {

Result<void> WindowState::initialize(AppHandle const&, nlohmann::json const& settings)
{
    return expect_no_settings(plugin_name, settings);
}

}
