// Images, window settings and window-centre fields shared by the multi-pass pieces.
//
// Images are column-major H x W doubles; pixel (r, c) is 1-based, so element (r - 1) + H (c - 1).
// A field holds one displacement per window of an R x C grid, column-major, at the window
// centres xi (R rows, 1-based, increasing) and yi (C columns, increasing), as the analysis
// reports them; u is along rows, v along columns. The analysis's displacement of a window is
// where the first image's content reappears in the second: im2(x + d) ~ im1(x).
//
// A reported centre lies one pixel past the middle of the pixels the window correlated, along
// each axis and for every window size: the displacement belongs at (xi - 1, yi - 1). Whatever
// places a field in the image (the predictor, the deformation) uses that middle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavlo {

struct ColumnView {
  std::span<const double> data; // rows x cols, column-major
  int rows = 0;
  int cols = 0;
};

struct ColumnImage {
  std::vector<double> data;
  int rows = 0;
  int cols = 0;

  ColumnView view() const { return {data, rows, cols}; }
};

// One pass's window settings in the analysis's terms: window extent along rows and columns,
// overlap fractions, and the displacement limits (both 0: a third of the window extents).
struct WindowSettings {
  double rows = 32;
  double cols = 32;
  double overlapRows = 0.5;
  double overlapCols = 0.5;
  double maxU = 0;
  double maxV = 0;

  bool operator==(const WindowSettings&) const = default;
};

inline constexpr double kReportedCentreOffset = 1; // px, reported centre minus middle

struct GridField {
  std::vector<double> xi, yi; // window-centre rows and columns
  std::vector<double> u, v;   // xi.size() x yi.size(), column-major; NaN: no displacement

  std::size_t nx() const { return xi.size(); }
  std::size_t ny() const { return yi.size(); }
  std::size_t windows() const { return xi.size() * yi.size(); }
};

// Per-window status codes as the validation stage defines them; the pass loop only carries
// the last pass's codes through to its result.
using WindowStatus = std::uint8_t;

struct FilledField {
  GridField field; // no NaN left
  std::vector<WindowStatus> status;
  // The statuses before replacement, where they differ: an outlier keeps its test's code. Empty
  // when nothing was replaced.
  std::vector<WindowStatus> tested;
};

} // namespace tavlo
