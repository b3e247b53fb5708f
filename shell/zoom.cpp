#include "shell/zoom.h"

#include <algorithm>
#include <cmath>

namespace vostrel::shell {

namespace {

// Levels closer than this count as the same step: a level read back from
// a file or from the webview may differ in the last digits.
constexpr double same_level = 0.001;

}

double clamp_zoom_level(double level)
{
    if (!std::isfinite(level))
        return 1.0;
    return std::clamp(level, min_zoom_level, max_zoom_level);
}

double next_zoom_level(double level, ZoomDirection direction)
{
    level = clamp_zoom_level(level);
    if (direction == ZoomDirection::In) {
        for (double step : zoom_steps) {
            if (step > level + same_level)
                return step;
        }
        return max_zoom_level;
    }
    for (auto step = zoom_steps.rbegin(); step != zoom_steps.rend(); ++step) {
        if (*step < level - same_level)
            return *step;
    }
    return min_zoom_level;
}

}
