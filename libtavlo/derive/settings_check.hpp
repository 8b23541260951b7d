// The window settings checked in the user's terms before the analysis sees them. The conditions
// are exactly those under which the analysis runs on its 480 x 640 frames and does what the
// settings say:
//   height (rows): a multiple of 4 from 4 to 320. The search region reaches height / 4 beyond the
//     window on every side, so that margin must be whole; the first window centre lies at
//     floor(3/4 height) + 1/2 and the last no further than ceil(3/4 height) - 1 from the far
//     edge, which leaves room for one window up to 320 rows;
//   width (columns): even, from 4 to 426. Centres are half-integers and a window starts half
//     its width before its centre, so only an even width starts on a whole pixel; a width of 2
//     starts the first window at column 0, and 428 leaves no room for a centre on 640 columns;
//   overlaps: a fraction in [0, 1) (1 puts every window in one place and the analysis finds no
//     window at all; a negative overlap is not a share of a window);
//   displacement limits: both 0 (a third of the window extents) or both positive (a limit of 0
//     or below rejects every window that moves at all along that axis);
//   the image: at least one window in each direction.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "libtavlo/derive/setting_names.hpp"

namespace tavlo {

struct WindowSettings {
  double height = 32, width = 32;              // --window HxW: rows x columns
  double overlapRows = 0.5, overlapCols = 0.5; // --overlap
  double maxDispRows = 0, maxDispCols = 0;     // --max-disp, along rows x along columns
  std::size_t imageRows = 480, imageCols = 640;
};

inline constexpr double kLargestWindowHeight = 320;
inline constexpr double kLargestWindowWidth = 426;

// nullopt when the analysis can use the settings; otherwise one line per problem, each naming
// the option, the value, what is expected and why. The program exits with status 2 on it.
std::optional<std::string> checkAnalysisSettings(const WindowSettings& s,
                                                 const SettingNames& names = {});

} // namespace tavlo
