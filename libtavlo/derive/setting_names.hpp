// How the checks of the window settings name them: the program's options or the Python
// package's arguments.
#pragma once

#include <string>

namespace tavlo {

// A window or overlap as name, separator, value ("--window 31", "window=31"); the limits as
// "--max-disp: 5x0".
struct SettingNames {
  std::string window = "--window", overlap = "--overlap", maxDisp = "--max-disp";
  std::string separator = " ";
};

} // namespace tavlo
