// The settings of one analysis call.
#pragma once

#include <utility>
#include <vector>

namespace tavlo {

// The seven scalars of the analysis, by their names there.
struct Parameters {
  double nx_pixel = 32;
  double ny_pixel = 32;
  double overlap_x = 0.5;
  double overlap_y = 0.5;
  double iu_max = 0;
  double iv_max = 0;
  double i_mode = 0;

  std::vector<std::pair<const char*, double>> named() const {
    return {{"nx_pixel", nx_pixel},   {"ny_pixel", ny_pixel}, {"overlap_x", overlap_x},
            {"overlap_y", overlap_y}, {"iu_max", iu_max},     {"iv_max", iv_max},
            {"i_mode", i_mode}};
  }
};

} // namespace tavlo
