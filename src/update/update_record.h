#pragma once

// The result of an update check that found a newer release: everything the
// download, verification and installation need. A plain value; safe to move
// to another thread.

#include "base/http/client.h"
#include "base/url/url.h"
#include "base/version/rfc3339.h"
#include "src/update/settings.h"

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vostrel::update {

struct UpdateRecord {
    // The running version, as text.
    std::string current_version;
    // The release's version, written back from the parsed semantic version
    // (so a leading "v" is gone).
    std::string version;
    // From the chosen platform entry, or the top-level members of a flat
    // manifest.
    URL download_url;
    // The update signature: Base64 of a minisign signature file.
    std::string signature;
    // The manifest's `pub_date` and `notes`, when present.
    std::optional<DateTime> date;
    std::optional<std::string> body;
    // The whole manifest, as read.
    nlohmann::json raw_json;

    // Copied from the updater settings. `transfer.timeout` is not copied:
    // the download has none unless a caller sets one here.
    TransferSettings transfer;
    bool insecure_transport { false };
    bool require_signed_version { false };
    // Base64 of the updater's minisign public-key file.
    std::string public_key;
    std::filesystem::path install_location;
};

}
