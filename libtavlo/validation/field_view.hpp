// Non-owning views of what the validation unit reads: the window grid, a displacement field on
// it, and column-major images.
//
// Layout (the analysis's own): a field of R x C windows, R along image rows and C along image
// columns, column-major, window (i, j) at index i + j * R. Window centres are 1-based image
// positions: xr[i] along rows and yc[j] along columns. Window (i, j) covers the nrow x ncol
// pixels whose first row is xr[i] - (nrow / 2 + 1/2) and first column yc[j] - (ncol / 2 + 1/2)
// (1-based): for 32 x 32 windows the centre 24.5 labels rows 8 to 39. u is the displacement
// along rows and v along columns, in pixels: the pattern at im1(r, c) is found at
// im2(r + u, c + v). NaN marks a window the analysis rejected.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>

namespace tavlo {

struct WindowGrid {
  std::span<const double> xr; // R centres along rows
  std::span<const double> yc; // C centres along columns
  int nrow = 0;               // window extent along rows
  int ncol = 0;               // window extent along columns

  std::size_t rows() const { return xr.size(); }
  std::size_t cols() const { return yc.size(); }
  std::size_t size() const { return rows() * cols(); }
  std::size_t index(std::size_t i, std::size_t j) const { return i + j * rows(); }
  // 1-based first image row of the windows of grid row i, and first column of grid column j.
  double firstRow(std::size_t i) const { return xr[i] - (nrow * 0.5 + 0.5); }
  double firstCol(std::size_t j) const { return yc[j] - (ncol * 0.5 + 0.5); }

  // Calls f(ii, jj, k) for each of the (up to 8) windows of the 3 x 3 neighbourhood of (i, j),
  // the window itself excluded, k its index; column by column.
  template <typename F> void forEachNeighbour(std::size_t i, std::size_t j, F&& f) const {
    for (std::size_t jj = j > 0 ? j - 1 : 0; jj <= j + 1 && jj < cols(); ++jj) {
      for (std::size_t ii = i > 0 ? i - 1 : 0; ii <= i + 1 && ii < rows(); ++ii) {
        if (ii != i || jj != j) {
          f(ii, jj, index(ii, jj));
        }
      }
    }
  }
};

struct FieldView {
  WindowGrid grid;
  std::span<const double> u; // grid.size() values, NaN = rejected
  std::span<const double> v;
};

// A column-major image of rows x cols doubles; pixel (r, c), 1-based, is data[(r-1) + (c-1)*rows].
struct ImageView {
  std::span<const double> data;
  int rows = 0;
  int cols = 0;

  double at(int r, int c) const {
    return data[static_cast<std::size_t>(r - 1) +
                static_cast<std::size_t>(c - 1) * static_cast<std::size_t>(rows)];
  }
};

// Throw std::invalid_argument when the spans do not match the stated sizes, a centre is not
// finite, or a window extent is below 1. checkImage also requires rows, cols >= 1.
void checkField(const FieldView& field);
void checkImage(const ImageView& image, const char* name);

// Throws std::invalid_argument unless every window starts on a whole pixel and lies inside an
// image of rows x cols.
void checkWindowsInside(const WindowGrid& grid, int rows, int cols);

} // namespace tavlo
