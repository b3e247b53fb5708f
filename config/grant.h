#pragma once

// The page-script grant: what the scripts of which pages may call through
// the page-to-native bridge. One grant: in the main window, pages of the
// local asset origin (the launcher page) get the shell's default core set.
// Pages of the hosted application are remote and get nothing; no page gets
// a command of a plug-in (the program uses its plug-ins from native code
// only).
//
// The grant is resolved into the permission table when the program is built
// (config/grant.cpp); the running program adds and removes nothing.

#include "shell/bridge/grant.h"

#include <array>
#include <string_view>

namespace vostrel::config {

inline constexpr std::array<std::string_view, 1> grant_windows { "main" };
inline constexpr std::array<std::string_view, 1> grant_permissions { "core:default" };

inline constexpr std::array<shell::bridge::Grant, 1> page_grants {
    shell::bridge::Grant {
        .identifier = "default",
        .windows = grant_windows,
        .webviews = {},
        .local = true,
        .remote_urls = {},
        .permissions = grant_permissions,
    },
};

// The resolved table; constant data, read from any thread.
shell::bridge::PermissionTable const& page_permissions();

}
