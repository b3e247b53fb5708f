#pragma once

// The generated context: everything the program is built with, handed to the
// shell as one value when the application is built. Built once, on the
// context worker, then only read (from any thread).

#include "shell/assets.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>

namespace vostrel::shell {

namespace bridge {
struct PermissionTable;
}

struct PackageInfo {
    std::string name;        // the product name shown to users ("Vostrel")
    std::string version;     // semantic version text ("0.1.0")
    std::uint64_t version_major { 0 };
    std::uint64_t version_minor { 0 };
    std::uint64_t version_patch { 0 };
    std::string authors;
    std::string description;
    std::string package_name; // "vostrel-desktop"
};

struct ShellConfig {
    std::string identifier;   // reverse-DNS application identifier (app_id)
    std::string display_name;
    // Page environment and security settings.
    bool page_api_global { false };
    bool freeze_page_prototypes { false };
    bool file_protocol { false };
    // Settings of each plug-in, by plug-in name ("deep-link", "updater", ...).
    // A plug-in registered without settings gets null and uses its defaults.
    nlohmann::json plugins = nlohmann::json::object();
};

// Image pixels, rows top to bottom, RGBA 8 bits per channel.
struct Icon {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::span<std::uint8_t const> rgba;
    bool empty() const { return rgba.empty(); }
};

struct Context {
    ShellConfig config;
    PackageInfo package;
    Icon default_window_icon;
    AssetTable const* assets { nullptr };
    // The page-script permission table (shell/bridge/permissions.h); null
    // refuses every page call.
    bridge::PermissionTable const* permissions { nullptr };
};

}
