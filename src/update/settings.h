#pragma once

// The updater's settings: its section of the configuration record and the
// values derived from the running program. Plain values; read-only once
// built, safe to share between threads.

#include "base/http/client.h"
#include "base/result.h"
#include "base/url/url.h"
#include "base/version/semver.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::update {

// The updater's own User-Agent product token.
inline constexpr std::string_view user_agent = "vostrel-updater/0.1.0";

// The operating-system name in platform keys and endpoint templates.
inline constexpr std::string_view default_target = "linux";
// The only package form of this program.
inline constexpr std::string_view bundle_kind = "app";
// The processor architecture this program is built for, e.g. "x86_64".
std::string_view build_arch();

// How long a check or a download may go without progress (less than 1 KiB
// arriving) before it ends with "... no progress for 60 seconds (less than 1
// KiB arrived)".
inline constexpr std::chrono::milliseconds default_stall_timeout = std::chrono::seconds(60);

// The most an update package may hold. A larger body ends the download with
// "the update package is larger than 1 GiB", so that a server that never
// stops sending fills neither memory nor the disk. (A package of this
// program is tens of MiB.)
inline constexpr std::uint64_t default_package_size_limit = std::uint64_t(1) << 30;

// How requests of the check and of the download are made.
struct TransferSettings {
    // Extra request headers; the check and the download add `Accept` only
    // when these carry none.
    http::Headers headers;
    // For the whole request; none unless set.
    std::optional<std::chrono::milliseconds> timeout;
    // For a request that makes no progress; tests shorten it.
    std::chrono::milliseconds stall_timeout { default_stall_timeout };
    // For the download's body; tests lower it.
    std::uint64_t package_size_limit { default_package_size_limit };
    std::optional<std::string> proxy;
    bool no_proxy { false };
    bool accept_invalid_certificates { false };
    bool accept_invalid_hostnames { false };
    // Adjusts the HTTP client before it is built. Tests use it to trust a
    // test certificate authority; production never sets it.
    http::ClientHook adjust_client;
};

// The HTTP client settings for these transfer settings, with the updater's
// User-Agent.
http::ClientSettings http_client_settings(TransferSettings const& transfer);

struct UpdaterSettings {
    // Parsed as absolute URLs when the settings are loaded; asked in order.
    std::vector<URL> endpoints;
    // Base64 of a minisign public-key file; used by the verification.
    std::string public_key;
    // Installer option of another operating system; no effect here.
    std::string windows_install_mode;

    // Five switches; the two certificate switches are in `transfer`. This
    // program turns on only the signed-version switch
    // (config::update_require_signed_version).
    bool insecure_transport { false };
    bool require_signed_version { false };
    bool allow_downgrades { false };

    // Replaces the target in platform keys and templates; this program never
    // sets it.
    std::optional<std::string> target;

    // Extra headers, timeout, proxy, no-proxy flag, the two certificate
    // switches and the client-adjusting hook.
    TransferSettings transfer;
};

// The settings of this program's configuration record. Fails
// (ErrorKind::Config) with the URL parser's text if an endpoint is not a
// valid absolute URL.
Result<UpdaterSettings> updater_settings_from_config();

// The install location for the executable at `executable`: its parent
// directory, or, when that directory's path contains "Contents/MacOS", the
// directory two levels further up. Fails (ErrorKind::Config) with "Failed to
// determine updater package extract path." when those parents do not exist
// in the path text.
Result<std::filesystem::path> install_location_for(std::filesystem::path const& executable);

// The path of the running executable (/proc/self/exe); fails
// (ErrorKind::Config) with the operating system's error text.
Result<std::filesystem::path> running_executable_path();

}
