#pragma once

// Embedded web assets and how the local asset origin answers requests.
// The table lives in the program's constant data; every function here is
// thread-safe and is called off the main thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vostrel::shell {

// The local asset origin: pages served from here are the program's own.
// Its host is a name under the reserved ".invalid" domain, which never
// resolves: the navigation policy keeps http and https URLs on this host in
// the window, and with a name such as "localhost" that would keep every
// local service's pages (http://localhost:8080/...) there too.
inline constexpr std::string_view asset_scheme = "vostrel-asset";
inline constexpr std::string_view asset_host = "vostrel-desktop.invalid";
// "vostrel-asset://vostrel-desktop.invalid"
std::string asset_origin();

struct AssetEntry {
    std::string_view key;                 // "/index.html"
    std::span<std::uint8_t const> brotli; // RFC 7932 stream
};

class AssetTable {
public:
    constexpr explicit AssetTable(std::span<AssetEntry const> entries)
        : m_entries(entries)
    {
    }

    // The decompressed bytes of an entry; nothing when the key is absent or
    // its stream cannot be decompressed. Decompresses afresh on every call.
    std::optional<std::string> get(std::string_view key) const;
    std::span<AssetEntry const> entries() const { return m_entries; }

private:
    std::span<AssetEntry const> m_entries;
};

struct AssetResponse {
    int status { 200 };
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers a request for the local asset origin. `path` is the request URI's
// path (with or without query and fragment, still percent-encoded).
AssetResponse serve_asset(AssetTable const&, std::string_view path);

}
