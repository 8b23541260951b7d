// Quality figures of a measured window, computed from the two images.
//
// Correlation coefficient (corr). For window (i, j) with template T = im1 over its rows
// r0 .. r0 + nrow - 1 and columns c0 .. c0 + ncol - 1 (see field_view.hpp) and its measured
// displacement (u, v), B(r, c) = im2(r + u, c + v) is sampled by bicubic convolution (Keys'
// kernel with a = -1/2, separable: rows first, then columns; taps beyond the image edge repeat
// the edge pixel). corr is the zero-normalised cross-correlation
//     sum (T - mean T)(B - mean B) / sqrt(sum (T - mean T)^2 * sum (B - mean B)^2)
// over the template pixels whose displaced position lies inside image 2 (1 <= r + u <= rows,
// 1 <= c + v <= columns), two-pass (means first). It is NaN when u or v is NaN or infinite, when
// fewer than half of the template's pixels land inside image 2, or when T or B is constant over
// them. At a whole-pixel displacement the kernel's weights are exactly 0, 1, 0, 0, so B holds
// im2's own pixel values and a pure translation gives 1 to rounding. corr is unchanged by a gain
// and offset of either image.
//
// Peak ratio. The normalised cross-correlation (the same coefficient as corr, at every
// whole-pixel shift) of the template over its search region in image 2: the window grown by the
// search margin on every side and clipped to the image, the positions where the template lies
// wholly inside that region. best is the surface's highest value. A local maximum is a position
// whose value is at least that of each of its (up to 8) neighbours; second is the highest local
// maximum outside the 3 x 3 neighbourhood of best. peak ratio = best / second; +Inf when there
// is no such maximum or second <= 0; 0 when best <= 0 (no positive correlation anywhere, which
// includes a constant template or region, whose surface is 0); NaN when every value is NaN.
// The surface is computed in single precision (cv::matchTemplate, TM_CCOEFF_NORMED); a ratio
// needs no more.
#pragma once

#include <span>
#include <vector>

#include "libtavlo/validation/field_view.hpp"

namespace tavlo {

// corr of one window whose first pixel is (r0, c0), 1-based. A window that does not lie inside
// im1 is std::invalid_argument.
double windowCorrelation(const ImageView& im1, const ImageView& im2, int r0, int c0, int nrow,
                         int ncol, double u, double v);

// corr of every window of the field, in field order. The images must be the same size and
// every window inside them (std::invalid_argument otherwise). threads >= 1 share the windows
// out by grid column; the result does not depend on their number.
std::vector<double> correlationField(const FieldView& field, const ImageView& im1,
                                     const ImageView& im2, int threads = 1);

// The peak ratio of a column-major correlation surface of rows x cols values, as defined above.
double peakRatio(std::span<const double> surface, int rows, int cols);

// Rows and columns by which a window grows into its search region.
struct SearchMargin {
  int rows = 0;
  int cols = 0;
};

// The analysis's own margin: a quarter of the window's row extent, on both axes.
inline SearchMargin analysisSearchMargin(int nrow) {
  return {nrow / 4, nrow / 4};
}

// Peak ratio of every window of the grid, in field order (independent of the measured
// displacements). Same checks and threads as correlationField; a negative margin is
// std::invalid_argument.
std::vector<double> peakRatioField(const WindowGrid& grid, const ImageView& im1,
                                   const ImageView& im2, SearchMargin margin, int threads = 1);

} // namespace tavlo
