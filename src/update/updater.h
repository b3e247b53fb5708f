#pragma once

// The update check: asks the configured endpoints, in order, whether a
// release newer than the running program exists for this platform.
//
// Threads: Updater::check blocks the calling thread while it waits for the
// network; call it from a worker thread, never from the main thread. An
// Updater is immutable after creation and may be shared between threads.
//
// The check asks every endpoint at most once and keeps nothing between
// checks: no cache, nothing on disk, no retries.

#include "base/result.h"
#include "base/version/semver.h"
#include "src/update/manifest.h"
#include "src/update/settings.h"
#include "src/update/update_record.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::update {

// The most a manifest body may hold. A larger body ends the check with
// "the update manifest is larger than 4 MiB", so a server that never stops
// sending cannot exhaust the program's memory.
inline constexpr std::size_t manifest_size_limit = 4 * 1024 * 1024;

class Updater {
public:
    // Fails (ErrorKind::Config) with "Updater does not have any endpoints
    // set." for an empty endpoint list, with "Failed to determine updater
    // package extract path." when the install location cannot be derived
    // from `executable`, or, when the install location (the directory that
    // holds the executable) holds no bundle marker naming the app id, with
    // "the install location {} is not a Vostrel bundle (no
    // vostrel-desktop.bundle naming com.vostrel.desktop)" (see
    // src/update/bundle.h).
    static Result<Updater> create(UpdaterSettings settings, SemVer current_version, std::filesystem::path const& executable);
    // As above for the running executable; fails (ErrorKind::Config) with the
    // operating system's text if its path cannot be found.
    static Result<Updater> create_for_running_program(UpdaterSettings settings, SemVer current_version);
    // As create(), without asking whether the install location is a bundle:
    // for `vostrel-tool manifest`, which reads a manifest away from any
    // installation and installs nothing. Its records must not be installed.
    static Result<Updater> create_without_bundle(UpdaterSettings settings, SemVer current_version, std::filesystem::path const& executable);

    // No update (nullopt), the record of a newer release, or an error:
    // ErrorKind::Config for a templated URL that does not parse or an HTTP
    // client that cannot be built (proxy URL), ErrorKind::Network for
    // transport, body and decoding failures and for "Could not fetch a valid
    // release JSON from the remote", ErrorKind::Manifest for manifest faults
    // and a missing platform entry.
    Result<std::optional<UpdateRecord>> check() const;

    // The URL asked for `endpoint` after templating; fails (ErrorKind::Config)
    // with the URL parser's text.
    Result<URL> templated_url(URL const& endpoint) const;

    UpdaterSettings const& settings() const { return m_settings; }
    SemVer const& current_version() const { return m_current_version; }
    // "linux" unless the settings override it.
    std::string const& target() const { return m_target; }
    std::string const& arch() const { return m_arch; }
    std::filesystem::path const& install_location() const { return m_install_location; }

    // Whether `offered` qualifies as an update: ranked strictly above the
    // current version by compare_for_update, or, with the downgrade switch,
    // different from it in any part.
    bool qualifies(SemVer const& offered) const;

    // The platform entry for this program from `manifest`: the overridden
    // target's key, else the first of "{target}-{arch}-{bundle}" and
    // "{target}-{arch}" found. Fails (ErrorKind::Manifest) with "the platform
    // `{}` was not found in the response `platforms` object" or "None of the
    // fallback platforms `[...]` were found in the response `platforms`
    // object".
    Result<PlatformEntry> choose_platform(Manifest const& manifest) const;

    // The record for a qualifying release.
    UpdateRecord make_record(Manifest const& manifest, PlatformEntry const& entry, nlohmann::json raw_json) const;

private:
    Updater(UpdaterSettings settings, SemVer current_version, std::filesystem::path install_location);

    UpdaterSettings m_settings;
    SemVer m_current_version;
    std::string m_target;
    std::string m_arch;
    std::filesystem::path m_install_location;
};

}
