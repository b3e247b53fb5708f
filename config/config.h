#pragma once

// The configuration record: every fixed value Vostrel desktop is built with.
// It is compiled in; the running program reads no configuration file and no
// environment variable of its own. Read-only, safe to read from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vostrel::config {

// Identity and package information. `version` is the VOSTREL_VERSION build
// setting, "0.1.0" unless a test build names another; it is linked in from a
// small library of its own (config/app_version.cpp.in), so that test builds
// at another version link without compiling the rest again.
inline constexpr std::string_view display_name = "Vostrel";
extern std::string_view const version;
inline constexpr std::string_view app_id = "com.vostrel.desktop";
inline constexpr std::string_view package_name = "vostrel-desktop";
inline constexpr std::string_view package_description = "Vostrel for macOS and Windows";
inline constexpr std::string_view package_authors = "";

// The hosted application's origin when the build names no other.
inline constexpr std::string_view default_app_origin = "https://app.vostrel.com";
inline constexpr std::string_view default_app_host = "app.vostrel.com";

// Web content. `app_url()` is the VOSTREL_APP_URL build setting, exactly as
// configured. It is linked in from a small library of its own
// (vostrel_app_url), so that the end-to-end tests can link a build of the
// program against a local stand-in of the hosted application.
std::string_view app_url();
// The launcher page gives its reachability check 15 seconds; a test build
// may be given a shorter limit (milliseconds), in the same library as its
// base URL. Nothing in the program users run.
std::optional<unsigned> launch_check_limit_ms();
// "VostrelDesktop/" and `version`; from the same library as `version`.
extern std::string_view const user_agent_token;
inline constexpr std::string_view web_assets_dir = "../dist";

// Windows and icons. No window or tray icon is declared: the program builds
// both itself.
inline constexpr std::size_t declared_window_count = 0;
inline constexpr bool declared_tray = false;
inline constexpr std::array<std::string_view, 5> icon_files {
    "icons/32x32.png",
    "icons/128x128.png",
    "icons/128x128@2x.png",
    "icons/icon.icns",
    "icons/icon.ico",
};

// Page environment and security settings of the shell.
inline constexpr bool page_api_global = false;
inline constexpr bool private_window_api = false;
inline constexpr std::string_view const* content_security_policy = nullptr;
inline constexpr std::string_view const* dev_content_security_policy = nullptr;
inline constexpr bool freeze_page_prototypes = false;
// Without a policy nothing is rewritten, so nothing needs exempting.
inline constexpr std::string_view const* skip_policy_rewrite = nullptr;
// The shell's protocol for reading local files: off, and no path allowed.
inline constexpr bool file_protocol = false;
inline constexpr std::array<std::string_view, 0> file_protocol_scope {};
inline constexpr std::string_view const* isolation_page = nullptr;
// Empty: every capability file of the project applies.
inline constexpr std::array<std::string_view, 0> capability_list {};
inline constexpr bool extra_response_headers = false;

// Packaging.
inline constexpr bool bundle_active = true;
// The bundle: a self-contained directory with the executable at its top and
// this marker file beside it, holding `app_id` and a line feed. The updater
// replaces only a directory that holds it, and every update package carries
// it in its top directory. (The build's install step writes the same file;
// see the top-level CMakeLists.txt.)
inline constexpr std::string_view bundle_marker_file = "vostrel-desktop.bundle";

// Plug-in settings.
inline constexpr std::array<std::string_view, 1> deep_link_schemes { "vostrel-desktop" };
// The updater's settings come from the build settings VOSTREL_UPDATE_ENDPOINT,
// VOSTREL_UPDATE_PUBLIC_KEY and VOSTREL_TEST_CA_FILE (see the top-level
// CMakeLists.txt for their defaults), through a small library of their own
// (config/update_settings.cpp.in). A build with another app_url still asks
// the default application origin for updates:
// "https://app.vostrel.com/downloads/desktop/latest.json".
// An empty endpoint counts as none (a test build told no update server).
extern std::array<std::string_view, 1> const update_endpoints;
// Base64 of the minisign public-key file of the product's release key.
extern std::string_view const update_public_key;
// Empty: the updater's HTTP client trusts the system's certificate store
// alone. A test build may name a PEM file of certificate authorities it
// trusts besides (the local update server's).
extern std::string_view const update_test_ca_file;
inline constexpr std::string_view windows_install_mode = "passive";
// A signature must name the release it was made for (`version:VERSION` in
// its trusted comment, as scripts/release.sh signs): otherwise whoever
// controls the update server could offer an old signed package as a new
// version.
inline constexpr bool update_require_signed_version = true;

// The 32 x 32 RGBA default window icon, decoded from icons/32x32.png when the
// program is built: rows top to bottom, four bytes a pixel.
inline constexpr std::size_t default_window_icon_width = 32;
inline constexpr std::size_t default_window_icon_height = 32;
std::span<std::uint8_t const> default_window_icon();

}
