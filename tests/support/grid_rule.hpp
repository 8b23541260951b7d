// The window grid of an image axis, written out from its rule: the first centre
// floor(0.75 N) + 0.5, then a step of ceil((1 - o) N), up to extent - ceil(0.75 N) + 1.
#pragma once

#include <cmath>
#include <vector>

namespace tavlo::test {

inline std::vector<double> ruleCentres(int extent, double n, double o) {
  std::vector<double> c;
  const double d = std::ceil((1 - o) * n);
  for (double x = std::floor(0.75 * n) + 0.5; x <= extent - std::ceil(0.75 * n) + 1; x += d) {
    c.push_back(x);
  }
  return c;
}

} // namespace tavlo::test
