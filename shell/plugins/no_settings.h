#pragma once

// The settings check of the plug-ins that take no settings: null or an empty
// object; anything else fails the initialisation, so that a setting meant
// for them is not silently ignored.

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vostrel::shell::plugins {

inline Result<void> expect_no_settings(std::string_view plugin, nlohmann::json const& settings)
{
    if (settings.is_null() || (settings.is_object() && settings.empty()))
        return {};
    return Error { ErrorKind::Config, "the " + std::string(plugin) + " plug-in takes no settings" };
}

}
