#include "shell/assets.h"

#include "base/url/percent_encoding.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace vostrel::shell {

namespace {

// The launcher page: where the bare origin and "/" lead, and what a request
// for any missing file is answered with.
constexpr std::string_view launcher_key = "/index.html";

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// The key a request path names: query and fragment cut off, percent-decoded,
// then "/" and the path without its own leading "/". The bare origin (an empty
// path) and "/" name the launcher page.
std::string key_for(std::string_view path)
{
    path = path.substr(0, path.find_first_of("?#"));
    auto decoded = vostrel::percent_decode(path);
    std::string_view rest = decoded;
    if (rest.starts_with('/'))
        rest.remove_prefix(1);
    if (rest.empty())
        return std::string(launcher_key);
    return "/" + std::string(rest);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

// The type a file's first bytes show, if they show one: the formats a web page
// embeds whose signatures are unambiguous, and HTML by its doctype or root
// element (after an optional UTF-8 byte order mark and white space).
std::optional<std::string_view> type_from_signature(std::string_view body)
{
    using namespace std::string_view_literals;
    if (body.starts_with("\x89PNG\r\n\x1a\n"sv))
        return "image/png";
    if (body.starts_with("\xff\xd8\xff"sv))
        return "image/jpeg";
    if (body.starts_with("GIF87a"sv) || body.starts_with("GIF89a"sv))
        return "image/gif";
    if (body.size() >= 12 && body.starts_with("RIFF"sv) && body.substr(8, 4) == "WEBP"sv)
        return "image/webp";
    if (body.starts_with("wOF2"sv))
        return "font/woff2";

    auto text = body;
    if (text.starts_with("\xef\xbb\xbf"sv))
        text.remove_prefix(3);
    text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\n\r\f")));
    if (starts_with_ignoring_case(text, "<!doctype html") || starts_with_ignoring_case(text, "<html"))
        return "text/html";
    return std::nullopt;
}

std::string_view type_from_extension(std::string_view key)
{
    struct Type {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr std::array types {
        Type { ".html", "text/html" },
        Type { ".htm", "text/html" },
        Type { ".css", "text/css" },
        Type { ".js", "text/javascript" },
        Type { ".mjs", "text/javascript" },
        Type { ".json", "application/json" },
        Type { ".svg", "image/svg+xml" },
        Type { ".png", "image/png" },
        Type { ".jpg", "image/jpeg" },
        Type { ".jpeg", "image/jpeg" },
        Type { ".gif", "image/gif" },
        Type { ".webp", "image/webp" },
        Type { ".ico", "image/vnd.microsoft.icon" },
        Type { ".woff2", "font/woff2" },
        Type { ".txt", "text/plain" },
        Type { ".wasm", "application/wasm" },
    };
    auto name = key.substr(key.rfind('/') + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    auto extension = name.substr(dot);
    for (auto const& entry : types) {
        if (starts_with_ignoring_case(extension, entry.extension) && extension.size() == entry.extension.size())
            return entry.type;
    }
    return "application/octet-stream";
}

}

std::string asset_origin()
{
    return std::string(asset_scheme) + "://" + std::string(asset_host);
}

std::optional<std::string> AssetTable::get(std::string_view key) const
{
    auto entry = std::find_if(m_entries.begin(), m_entries.end(), [&](AssetEntry const& e) { return e.key == key; });
    if (entry == m_entries.end())
        return std::nullopt;

    // Streaming decompression: the stream's own framing says where it ends,
    // so a truncated or corrupt entry fails here instead of yielding part of
    // a file. Nothing is kept between calls.
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder)
        return std::nullopt;
    std::string out;
    std::size_t available_in = entry->brotli.size();
    std::uint8_t const* next_in = entry->brotli.data();
    std::array<std::uint8_t, 16384> buffer;
    while (true) {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<char const*>(buffer.data()), buffer.size() - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            break;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            continue;
        // An error, or input that ends before the stream does.
        return std::nullopt;
    }
    // Bytes after the end of the stream mean the entry is not what the build
    // wrote.
    if (available_in != 0)
        return std::nullopt;
    return out;
}

AssetResponse serve_asset(AssetTable const& table, std::string_view path)
{
    auto key = key_for(path);
    std::optional<std::string> body;
    std::string served_key;
    auto try_key = [&](std::string candidate) {
        if (body)
            return;
        body = table.get(candidate);
        if (body)
            served_key = std::move(candidate);
    };
    try_key(key);
    // "/guide" may mean "/guide.html" or "/guide/index.html"; "/guide/"
    // means "/guide/index.html".
    if (key.ends_with('/')) {
        try_key(key + "index.html");
    } else {
        try_key(key + ".html");
        try_key(key + "/index.html");
    }
    // Any other path gets the launcher page, so the window never shows an
    // error page of its own.
    try_key(std::string(launcher_key));

    AssetResponse response;
    if (!body) {
        // Even the launcher page is missing or corrupt: nothing embedded can
        // stand in, so say so plainly.
        response.status = 404;
        response.content_type = "text/plain";
        response.body = "not found";
        return response;
    }
    response.status = 200;
    response.content_type = std::string(type_from_signature(*body).value_or(type_from_extension(served_key)));
    response.body = std::move(*body);
    return response;
}

}
