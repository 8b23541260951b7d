// Results that write a given field as the batch's outputs show one (statsField's layout: xi the
// y of each window row, yi the x of each column, u and v), for tests of reading outputs back.
#pragma once

#include <cmath>
#include <vector>

#include "libtavlo/field.hpp"
#include "libtavlo/results.hpp"

namespace tavlo::testing {

// u and v reported where both hold a value; f's further layers follow status.
inline Results writtenResults(const Field& f) {
  Field withSamples = f;
  std::vector<double> n(f.windows());
  for (std::size_t k = 0; k < n.size(); ++k)
    n[k] = std::isnan(f.iu()[k]) || std::isnan(f.iv()[k]) ? 0 : 1;
  withSamples.addLayer({"n", "n", "", n});
  return statsResults(withSamples, {}, 0);
}

} // namespace tavlo::testing
