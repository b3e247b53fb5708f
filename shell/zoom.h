#pragma once

// Page zoom: the webview's zoom level (1 is 100 %), from 50 % to 300 %,
// changed by steps as browsers change it: 50, 67, 75, 80, 90, 100, 110,
// 125, 150, 175, 200, 250 and 300 %. Pure; any thread.

#include <array>

namespace vostrel::shell {

inline constexpr double min_zoom_level = 0.5;
inline constexpr double max_zoom_level = 3.0;
inline constexpr std::array<double, 13> zoom_steps { 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0 };

enum class ZoomDirection {
    In,
    Out,
};

// The next step above (In) or below (Out) `level`; a level between steps
// goes to the nearest one in that direction, and the ends stay where they
// are.
double next_zoom_level(double level, ZoomDirection);

// `level` within 50 % and 300 %; 1 for a level that is not a finite number.
double clamp_zoom_level(double level);

}
