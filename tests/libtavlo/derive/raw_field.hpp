// Analysis-shaped results for the tests: a grid of reported centres like the analysis's
// (24.5, 40.5, ... along both axes) and iu/iv filled, column-major, from a displacement field
// given in the user's y-down pixel coordinates at the true window centres.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "libtavlo/derive/convention.hpp"

namespace tavlo::test {

struct RawField {
  std::vector<double> xi, yi, iu, iv;
  std::vector<std::uint8_t> mask;

  AnalysisView view() const { return {xi, yi, iu, iv, mask}; }
  std::size_t at(std::size_t r, std::size_t c) const { return r + xi.size() * c; }
};

// (u, v) of a point (x, y): x the 0-based column, y the 0-based row, u along x, v along y down.
using PixelField = std::function<std::pair<double, double>(double x, double y)>;

inline RawField rawField(std::size_t rows, std::size_t cols, const PixelField& f,
                         double step = 16.0) {
  RawField raw;
  for (std::size_t r = 0; r < rows; ++r) {
    raw.xi.push_back(24.5 + step * static_cast<double>(r));
  }
  for (std::size_t c = 0; c < cols; ++c) {
    raw.yi.push_back(24.5 + step * static_cast<double>(c));
  }
  raw.iu.resize(rows * cols);
  raw.iv.resize(rows * cols);
  for (std::size_t c = 0; c < cols; ++c) {
    for (std::size_t r = 0; r < rows; ++r) {
      // The true centre of a window reported at (xi, yi) is 0-based (yi - 2, xi - 2).
      const auto [u, v] = f(raw.yi[c] - 2.0, raw.xi[r] - 2.0);
      raw.iu[raw.at(r, c)] = v;
      raw.iv[raw.at(r, c)] = u;
    }
  }
  return raw;
}

} // namespace tavlo::test
