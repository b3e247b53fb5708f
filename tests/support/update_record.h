#pragma once

// An update record as an update check leaves it, for the tests and the
// benchmark of the download and installation: from 0.1.0 to 0.2.0, its
// package at `url`, everything else empty (no signature, public key,
// install location or client hook; verification of the version off).

#include "src/update/update_record.h"

namespace vostrel::test {

inline update::UpdateRecord update_record_for(URL url)
{
    return update::UpdateRecord {
        .current_version = "0.1.0",
        .version = "0.2.0",
        .download_url = std::move(url),
        .signature = {},
        .date = {},
        .body = {},
        .raw_json = {},
        .transfer = {},
        .insecure_transport = false,
        .require_signed_version = false,
        .public_key = {},
        .install_location = {},
    };
}

}
