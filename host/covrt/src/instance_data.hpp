// The data behind a coverage record, shared by the registration, logging and serialization
// sources of the library.
#pragma once

#include <vector>

#include "covrt/covrt.hpp"

struct covrtInstanceData {
  // Indexed by file number; an element whose `file` is -1 was never registered.
  std::vector<covrt::FileCoverage> files;
  int32_t releasedFiles = 0;
};

namespace covrt::detail {

inline int32_t registeredFileCount(const covrtInstanceData& d) {
  int32_t n = 0;
  for (const FileCoverage& f : d.files) {
    n += f.file >= 0 ? 1 : 0;
  }
  return n;
}

} // namespace covrt::detail
