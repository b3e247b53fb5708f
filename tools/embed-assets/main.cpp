// vostrel-embed-assets: the build step that turns the web assets and the
// first PNG application icon into C++ source.
//
//   vostrel-embed-assets --config-dir DIR --output FILE
//
// DIR is the folder holding the configuration record (config/). The tool reads
// the record's own `web_assets_dir` and `icon_files`, relative to DIR, and
// writes FILE: a translation unit defining `vostrel::config::asset_table()`
// (every regular file under the assets folder, brotli-compressed, keyed by
// "/" and its path relative to the folder) and
// `vostrel::config::default_window_icon()` (the first ".png" of `icon_files`
// decoded to 32 x 32 RGBA, rows top to bottom).
//
// Any failure - a missing folder, an unreadable file, an icon that is not a
// 32 x 32 PNG - prints one line "vostrel-embed-assets: ..." to standard error,
// leaves FILE untouched and exits with status 1, which fails the build.

#include "base/result.h"
#include "config/config.h"

#include <brotli/encode.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vostrel::Error;
using vostrel::ErrorKind;
using vostrel::Result;

struct Asset {
    std::string key;
    fs::path file;
    std::size_t size { 0 };
    std::vector<std::uint8_t> brotli;
};

Error io_error(std::string message)
{
    return { ErrorKind::Io, std::move(message) };
}

Result<std::string> read_file(fs::path const& path)
{
    std::error_code error;
    auto size = fs::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    if (error || !in)
        return io_error("cannot read " + path.string());
    std::string bytes(size, '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size)))
        return io_error("cannot read " + path.string());
    return bytes;
}

Result<std::vector<std::uint8_t>> compress(std::string_view bytes, fs::path const& file)
{
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
    std::size_t out_size = out.size();
    // Quality 11 with the default 4 MiB window: the files are tiny and built
    // once, so the slowest, smallest setting costs nothing.
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
            reinterpret_cast<std::uint8_t const*>(bytes.data()), &out_size, out.data()))
        return Error { ErrorKind::Generic, "brotli could not compress " + file.string() };
    out.resize(out_size);
    return out;
}

// Every regular file under `root`, keyed by "/" and its relative path with
// "/" separators, sorted by key so the generated source is the same on every
// machine.
Result<std::vector<Asset>> collect_assets(fs::path const& root)
{
    std::error_code error;
    if (!fs::is_directory(root, error))
        return io_error("the web assets folder " + root.string() + " does not exist");
    std::vector<Asset> assets;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_regular_file(error))
            continue;
        auto relative = it->path().lexically_relative(root).generic_string();
        auto bytes = read_file(it->path());
        if (!bytes)
            return bytes.release_error();
        auto brotli = compress(*bytes, it->path());
        if (!brotli)
            return brotli.release_error();
        assets.push_back({ "/" + relative, it->path(), bytes->size(), brotli.release_value() });
    }
    if (error)
        return io_error("cannot list " + root.string() + ": " + error.message());
    std::sort(assets.begin(), assets.end(), [](Asset const& a, Asset const& b) { return a.key < b.key; });
    return assets;
}

fs::path first_png_icon(fs::path const& config_dir)
{
    for (auto name : vostrel::config::icon_files) {
        if (name.ends_with(".png"))
            return config_dir / fs::path(std::string(name));
    }
    return {};
}

// Decodes `file` to RGBA, 8 bits a channel, rows top to bottom. libpng's
// simplified reader converts every PNG colour type and bit depth to that one
// layout.
Result<std::vector<std::uint8_t>> decode_window_icon(fs::path const& file)
{
    auto constexpr width = vostrel::config::default_window_icon_width;
    auto constexpr height = vostrel::config::default_window_icon_height;
    if (file.empty())
        return Error { ErrorKind::Config, "icon_files names no .png file for the default window icon" };

    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return Error { ErrorKind::Config, "cannot decode " + file.string() + " as PNG: " + image.message };
    if (image.width != width || image.height != height) {
        auto message = file.string() + " is " + std::to_string(image.width) + " x " + std::to_string(image.height)
            + " pixels; the default window icon must be " + std::to_string(width) + " x " + std::to_string(height);
        png_image_free(&image);
        return Error { ErrorKind::Config, std::move(message) };
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // Row stride 0: rows packed one after another, the first row first.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return Error { ErrorKind::Config, "cannot decode " + file.string() + " as PNG: " + image.message };
    if (pixels.size() != width * height * 4)
        return Error { ErrorKind::Config, file.string() + " did not decode to " + std::to_string(width * height * 4) + " bytes" };
    return pixels;
}

// A C++ string literal for `text`: printable ASCII as is, everything else as
// three-digit octal escapes (which, unlike \x, cannot swallow the next
// character).
std::string string_literal(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '?') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        }
    }
    return out + "\"";
}

void write_bytes(std::ostringstream& out, std::string_view name, std::span<std::uint8_t const> bytes)
{
    out << "alignas(16) constexpr std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << (i % 16 == 0 ? "\n    " : " ");
        char hex[6];
        std::snprintf(hex, sizeof hex, "0x%02x,", bytes[i]);
        out << hex;
    }
    out << "\n};\n";
}

std::string generate(std::vector<Asset> const& assets, fs::path const& icon, std::vector<std::uint8_t> const& pixels)
{
    std::ostringstream out;
    out << "// Generated by vostrel-embed-assets when the program is built; do not edit.\n"
           "// The web assets, brotli-compressed, and the default window icon decoded from\n"
           "// "
        << icon.filename().string()
        << ".\n\n"
           "#include \"config/assets.h\"\n"
           "#include \"config/config.h\"\n\n"
           "#include <cstdint>\n\n"
           "namespace vostrel::config {\n\n"
           "namespace {\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "// " << assets[i].key << ": " << assets[i].size << " bytes, " << assets[i].brotli.size()
            << " compressed.\n";
        write_bytes(out, "asset_" + std::to_string(i), assets[i].brotli);
        out << "\n";
    }
    if (assets.empty()) {
        out << "constexpr std::span<shell::AssetEntry const> entries {};\n\n";
    } else {
        out << "constexpr shell::AssetEntry entries[] = {\n";
        for (std::size_t i = 0; i < assets.size(); ++i)
            out << "    { " << string_literal(assets[i].key) << ", asset_" << i << " },\n";
        out << "};\n\n";
    }
    out << "constexpr shell::AssetTable table { entries };\n\n"
           "// RGBA, rows top to bottom.\n";
    write_bytes(out, "window_icon", pixels);
    out << "static_assert(sizeof window_icon == default_window_icon_width * default_window_icon_height * 4);\n\n"
           "}\n\n"
           "shell::AssetTable const& asset_table()\n{\n    return table;\n}\n\n"
           "std::span<std::uint8_t const> default_window_icon()\n{\n    return window_icon;\n}\n\n"
           "}\n";
    return out.str();
}

// Writes beside the target and renames, so that a failed run never leaves a
// half-written source for the next build to compile.
Result<void> write_file(fs::path const& path, std::string const& text)
{
    auto temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out)
            return io_error("cannot write " + temporary.string());
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error)
        return io_error("cannot write " + path.string() + ": " + error.message());
    return {};
}

Result<void> embed(fs::path const& config_dir, fs::path const& output)
{
    auto assets = collect_assets((config_dir / std::string(vostrel::config::web_assets_dir)).lexically_normal());
    if (!assets)
        return assets.release_error();
    auto icon = first_png_icon(config_dir);
    auto pixels = decode_window_icon(icon);
    if (!pixels)
        return pixels.release_error();
    return write_file(output, generate(*assets, icon, *pixels));
}

}

int main(int argc, char** argv)
{
    fs::path config_dir;
    fs::path output;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view option = argv[i];
        if (option == "--config-dir")
            config_dir = argv[i + 1];
        else if (option == "--output")
            output = argv[i + 1];
    }
    if (argc != 5 || config_dir.empty() || output.empty()) {
        std::fputs("usage: vostrel-embed-assets --config-dir DIR --output FILE\n", stderr);
        return 2;
    }
    auto result = embed(config_dir, output);
    if (!result) {
        std::fprintf(stderr, "vostrel-embed-assets: %s\n", result.error().message.c_str());
        return 1;
    }
    return 0;
}
