// The field in the user's terms: window positions and vectors in one documented convention
// (docs/conventions.md), in physical units when they are given.
//
//   x  horizontal, the image column; y  vertical, the image row (downward by default);
//   0-based pixel centres: the centre of the top-left pixel is (0, 0), that of pixel (row r,
//   column c) is (x, y) = (c, r), as numpy and OpenCV index images;
//   u  along x, v  along y;
//   with YAxis::Up, y is measured upward from the centre of the bottom-left pixel
//   (y = imageRows - 1 - row) and v changes sign with it.
//
// Positions are the true centres of the windows that were correlated. A window the analysis
// reports at the 1-based centre xi (yi) with extent N starts at xi - (N/2 + 1/2) and covers N
// rows, so its middle is the 1-based row xi - 1 for every extent: 0-based, xi - 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "libtavlo/derive/units.hpp"

namespace tavlo {

// The analysis's own results for R x C windows (R along the image rows, C along the columns),
// which nothing here changes: xi (R) the reported 1-based row and yi (C) the reported 1-based
// column of each window centre; iu (along rows) and iv (along columns), R x C column-major, NaN
// where a window was rejected. mask is empty or R x C column-major, 0 marking a window that is
// not valid for another reason (validation).
struct AnalysisView {
  std::span<const double> xi, yi, iu, iv;
  std::span<const std::uint8_t> mask;

  std::size_t rows() const { return xi.size(); }
  std::size_t cols() const { return yi.size(); }
};

// The 0-based coordinate of the true centre of the window the analysis reports at `reported`.
constexpr double trueCentre(double reported) {
  return reported - 2.0;
}

enum class YAxis { Down, Up };

struct GridOptions {
  Units units;
  YAxis yAxis = YAxis::Down;
  // Height in pixels of the image the windows lie on; needed for YAxis::Up only.
  std::size_t imageRows = 0;
};

// Grids of rows x cols windows, row-major: element (r, c) at r * cols + c, r counting window
// rows from the top of the image and c window columns from the left (in both y directions).
struct UserField {
  std::size_t rows = 0, cols = 0;
  std::vector<double> x, y;        // positions, in units.positionUnit()
  std::vector<double> u, v;        // vectors, in units.vectorUnit(); NaN where not valid
  std::vector<std::uint8_t> valid; // 1 for a measured window the mask keeps, else 0
  Units units;
  YAxis yAxis = YAxis::Down;
  std::size_t imageRows = 0;

  std::size_t index(std::size_t r, std::size_t c) const { return r * cols + c; }
};

// Throws std::invalid_argument when the arrays' sizes disagree or YAxis::Up lacks imageRows.
// The vectors are the analysis's values snapped to its thousandth-pixel quantum (so that
// 1.2409999999999997 becomes 1.241) and then scaled.
UserField toUserGrid(const AnalysisView& raw, const GridOptions& options);

// Key/value pairs that every output writes beside the numbers: the convention, the units and
// what the vectors are.
std::vector<std::pair<std::string, std::string>> conventionMetadata(const UserField& f);

} // namespace tavlo
