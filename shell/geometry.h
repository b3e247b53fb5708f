#pragma once

#include <cstdint>

namespace vostrel::shell {

// Sizes and positions. Logical pixels are what window attributes are given
// in; physical (device) pixels are what geometry queries answer, which is
// what the window-state file records.
struct LogicalSize {
    double width { 0 };
    double height { 0 };
    bool operator==(LogicalSize const&) const = default;
};

struct LogicalPosition {
    double x { 0 };
    double y { 0 };
    bool operator==(LogicalPosition const&) const = default;
};

struct PhysicalSize {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    bool operator==(PhysicalSize const&) const = default;
};

struct PhysicalPosition {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    bool operator==(PhysicalPosition const&) const = default;
};

struct PhysicalRect {
    PhysicalPosition position;
    PhysicalSize size;
    bool operator==(PhysicalRect const&) const = default;
};

struct Monitor {
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor { 1.0 };
    // What windows may cover of it: the monitor less its panels and docks.
    // Empty where the platform does not tell: the whole monitor then.
    PhysicalRect work_area;
};

}
