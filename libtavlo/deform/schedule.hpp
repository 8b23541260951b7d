// The window schedule of a multi-pass analysis: one window setting per pass.
#pragma once

#include <stdexcept>
#include <string_view>
#include <vector>

#include "libtavlo/deform/types.hpp"

namespace tavlo {

// A schedule that cannot work, with a message for the person who wrote it.
class ScheduleError : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

// Limits a schedule is held to. The analysis correlates 480 x 640 frames: a window with a
// centre in the frame is at most 320 rows by 426 columns; its search margin, a quarter of the
// window height, must be a whole number of pixels along both axes, so the height is a multiple
// of 4 and the width even.
struct ScheduleLimits {
  int maxPasses = 16;
  int maxRows = 320;
  int maxCols = 426;
};

struct PassSchedule {
  std::vector<WindowSettings> passes;
};

// Parses a comma-separated list of windows, each "N" (N x N) or "RxC" (R rows by C columns),
// e.g. "64,32,32". `passes` = 0 runs the listed windows; a larger count repeats the last one
// ("32" with 3 passes is 32,32,32); a smaller one is an error. Overlaps and displacement limits
// come from `base`. Throws ScheduleError.
PassSchedule parseSchedule(std::string_view windows, int passes, const WindowSettings& base = {},
                           const ScheduleLimits& limits = {});

// At least one pass and no more than the limit; every window a whole, positive size within
// the limits, height a multiple of 4 and width even; overlaps in [0, 1); limits not negative;
// no window taller or wider than the one of the pass before. Throws ScheduleError.
void checkSchedule(const PassSchedule& schedule, const ScheduleLimits& limits = {});

} // namespace tavlo
