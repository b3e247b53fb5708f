#pragma once

// The updater component, plug-in "updater": holds the updater's settings
// from the configuration, checked when the application is built.
//
// Settings: null (no endpoints: the update task then reports the updater
// unavailable), or an object with these members, all optional:
//   "endpoints": [text, ...]   absolute URL templates, asked in order
//   "pubkey": text             Base64 of a minisign public-key file
//   "windows_install_mode": text
//   "insecure_transport", "accept_invalid_certificates",
//   "accept_invalid_hostnames", "require_signed_version",
//   "allow_downgrades": true or false (all false unless given)
// Any other member, or a member of another type, fails the initialisation.
//
// The update task (src/lib/update_task.h) reads these settings, checked
// once here, when it creates the updater.

#include "base/result.h"
#include "base/url/url.h"
#include "shell/plugin.h"

#include <atomic>
#include <string>
#include <vector>

namespace vostrel::shell::plugins {

struct UpdaterConfig {
    std::vector<URL> endpoints;
    std::string public_key;
    std::string windows_install_mode;
    bool insecure_transport { false };
    bool accept_invalid_certificates { false };
    bool accept_invalid_hostnames { false };
    bool require_signed_version { false };
    bool allow_downgrades { false };
};

// Reads the settings. An endpoint that is not a valid absolute URL fails
// with the URL parser's text; unless `insecure_transport` is on, an endpoint
// whose scheme is not exactly "https" fails with "The configured updater
// endpoint must use a secure protocol like `https`.".
Result<UpdaterConfig> read_updater_config(nlohmann::json const& settings);

class Updater final : public Plugin {
public:
    static constexpr std::string_view plugin_name = "updater";
    std::string_view name() const override { return plugin_name; }

    Result<void> initialize(AppHandle const&, nlohmann::json const& settings) override;

    // Read-only after initialisation; any thread.
    UpdaterConfig const& config() const { return m_config; }

    // True for the first caller only: the update task runs at most once per
    // launch. Thread-safe.
    bool claim_update_task() { return !m_update_task_claimed.exchange(true); }

private:
    UpdaterConfig m_config;
    std::atomic<bool> m_update_task_claimed { false };
};

}
