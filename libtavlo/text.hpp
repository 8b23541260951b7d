// Small text helpers shared by the readers of lists and options.
#pragma once

#include <string>

namespace tavlo {

// Without leading and trailing spaces, tabs and line ends.
inline std::string trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos)
    return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

} // namespace tavlo
