#pragma once

// Images pages hold through the bridge (module "image"): RGBA pixels, 8 bits
// a channel, rows top to bottom. Thread-safe.

#include "base/result.h"
#include "shell/bridge/bridge.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vostrel::shell::bridge {

// At most 4096 pixels a side and 16 MiB of pixels an image.
inline constexpr std::uint32_t max_image_side = 4096;
inline constexpr std::size_t max_image_bytes = 16 * 1024 * 1024;
// Image files read from a path: at most 16 MiB.
inline constexpr std::size_t max_image_file_size = 16 * 1024 * 1024;

class Image final : public Resource {
public:
    Image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba)
        : m_width(width)
        , m_height(height)
        , m_rgba(std::move(rgba))
    {
    }
    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    std::vector<std::uint8_t> const& rgba() const { return m_rgba; }
    std::size_t size_in_bytes() const override { return m_rgba.size(); }

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::vector<std::uint8_t> m_rgba;
};

// Checks the size against the pixels and the limits.
Result<Image> make_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba);
// Decodes a PNG file's bytes.
Result<Image> decode_png(std::span<std::uint8_t const> bytes);
// Reads and decodes an image file: a regular file of at most 16 MiB. Blocks.
Result<Image> read_image_file(std::string const& path);

}
